#!/usr/bin/env bash
# cpack makes three Debian packages: libeditableiso1 (the library, its
# SONAME libeditableiso.so.1), libeditableiso-dev (header, .so link, CMake
# and pkg-config files) and editiso (the tool, the nbdkit plugin, both man
# pages compressed). Their dependencies come from dpkg-shlibdeps, lintian
# finds nothing but the tags explained below, and, as root on a machine
# without them, dpkg installs them: the installed editiso edits and serves
# an image, and a pkg-config consumer builds and runs without
# LD_LIBRARY_PATH. The packages are purged again at exit.
#   deb.sh BUILD_DIR TMPDIR
set -uo pipefail
build=$(cd "$1" && pwd)
for t in cpack dpkg-deb dpkg-shlibdeps readelf; do
  command -v "$t" >/dev/null || { echo "$t is needed (scripts/setup.sh)"; exit 77; }
done
installed=/usr/bin/editiso
source "$(dirname "$0")/../serve/lib.sh" "$installed" "$2" # $w, start_nbd, ok, fail
fails=0
bad() { echo "FAIL: $*"; fails=1; }
(cd "$w" && cpack --config "$build/CPackConfig.cmake" -B "$w" > "$w/cpack.log" 2>&1) || { cat "$w/cpack.log"; fail "cpack"; }
lib=$(ls "$w"/libeditableiso1_*.deb) dev=$(ls "$w"/libeditableiso-dev_*.deb) tool=$(ls "$w"/editiso_*.deb)
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)

# Each package holds its part.
holds() { # DEB FILE...
  local deb=$1; shift
  dpkg-deb -c "$deb" | awk '{ print $6 }' > "$w/list"
  for f in "$@"; do
    grep -qxF "./usr/$f" "$w/list" && ok "$(basename "$deb") holds /usr/$f" || bad "$(basename "$deb") lacks /usr/$f"
  done
}
holds "$lib" "lib/$ma/libeditableiso.so.1" "share/doc/libeditableiso1/changelog.gz"
holds "$dev" include/editableiso.h "lib/$ma/libeditableiso.so" "lib/$ma/cmake/editableiso/editableisoConfig.cmake" \
  "lib/$ma/pkgconfig/editableiso.pc"
holds "$tool" bin/editiso share/man/man1/editiso.1.gz share/man/man1/nbdkit-editiso-plugin.1.gz \
  "lib/$ma/nbdkit/plugins/nbdkit-editiso-plugin.so" lib/systemd/system/editiso-http.service \
  "lib/systemd/system/editiso-http@.service"
dpkg-deb -x "$lib" "$w/x"
soname=$(readelf -d "$w"/x/usr/lib/"$ma"/libeditableiso.so.1 | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libeditableiso.so.1 ] && ok "SONAME $soname" || bad "SONAME '$soname'"
dpkg-deb --ctrl-tarfile "$lib" | tar -xO ./shlibs > "$w/shlibs" 2>/dev/null
grep -q '^libeditableiso 1 libeditableiso1 ' "$w/shlibs" && ok "shlibs: $(cat "$w/shlibs")" || bad "shlibs: $(cat "$w/shlibs")"

# Dependencies: the library's package and the C library found by
# dpkg-shlibdeps, nbdkit recommended for the plugin.
depends=$(dpkg-deb -f "$tool" Depends) recommends=$(dpkg-deb -f "$tool" Recommends)
case "$depends" in *libeditableiso1*libc6*) ok "editiso Depends: $depends" ;; *) bad "editiso Depends: $depends" ;; esac
[ "$recommends" = nbdkit ] && ok "editiso Recommends: nbdkit" || bad "editiso Recommends: $recommends"
case "$(dpkg-deb -f "$dev" Depends)" in libeditableiso1*) ok "libeditableiso-dev depends on libeditableiso1" ;;
  *) bad "libeditableiso-dev Depends: $(dpkg-deb -f "$dev" Depends)" ;; esac

# lintian: only the tags explained here.
#   bogus-mail-host, bogus-mail-host-in-debian-changelog: the project has no
#     mail address; a packager sets -DEDITABLEISO_DEB_MAINTAINER.
#   no-copyright-file: the project states no licence yet.
#   maintscript-calls-ldconfig: cpack's generated postinst and postrm call
#     ldconfig besides the package's ldconfig trigger; harmless.
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$lib" "$dev" "$tool" 2>/dev/null | awk '{ print $1, $2, $3 }' | sort -u > "$w/lintian"
  grep -vE ' (bogus-mail-host|bogus-mail-host-in-debian-changelog|no-copyright-file|maintscript-calls-ldconfig)$' \
    "$w/lintian" > "$w/unexplained"
  [ -s "$w/unexplained" ] && bad "lintian: $(tr '\n' ';' < "$w/unexplained")" \
    || ok "lintian: only the explained tags ($(awk '{ print $3 }' "$w/lintian" | sort -u | tr '\n' ' '))"
else
  echo "skip lintian (scripts/setup.sh installs it)"
fi

# dpkg -i, and the installed editiso at work; purged at exit.
if [ "$(id -u)" -ne 0 ] || dpkg-query -W libeditableiso1 editiso libeditableiso-dev >/dev/null 2>&1 ||
   [ -e "$installed" ]; then
  echo "skip dpkg -i: not root, or the packages (or an editiso) are installed already"
  exit $fails
fi
exec 9>/tmp/editableiso-setup.lock # one dpkg at a time with scripts/setup.sh
flock -w 600 9 || fail "the setup lock"
purge() { dpkg -P editiso libeditableiso-dev libeditableiso1 >/dev/null 2>&1; }
trap 'cleanup; purge' EXIT
DEBIAN_FRONTEND=noninteractive dpkg -i "$lib" "$dev" "$tool" > "$w/dpkg.log" 2>&1 || { cat "$w/dpkg.log"; fail "dpkg -i"; }
ok "dpkg -i installed $(basename "$lib") $(basename "$dev") $(basename "$tool")"
man -w editiso nbdkit-editiso-plugin >/dev/null 2>&1 && ok "man finds editiso(1) and nbdkit-editiso-plugin(1)" \
  || bad "man does not find the pages"
# The units as systemd reads them (the template through an instance of it),
# with their hardening: a transient user, the system read-only, no new
# privileges.
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify editiso-http.service editiso-http@r1.service > "$w/verify" 2>&1 \
    && ! grep -q . "$w/verify" && ok "systemd-analyze verify: editiso-http.service, editiso-http@r1.service" \
    || bad "systemd-analyze verify: $(cat "$w/verify")"
  for u in editiso-http.service editiso-http@r1.service; do
    systemctl cat "$u" > "$w/unit" 2>/dev/null || cp /usr/lib/systemd/system/"${u/@r1/@}" "$w/unit"
    for want in DynamicUser=yes ProtectSystem=strict NoNewPrivileges=yes CapabilityBoundingSet= \
      "ExecStart=/usr/bin/editiso serve http"; do
      grep -q "^$want" "$w/unit" || bad "$u lacks $want"
    done
  done
  grep -qx 'EnvironmentFile=/etc/default/editiso-http-%i' /usr/lib/systemd/system/editiso-http@.service \
    || bad "the template does not read its instance's arguments"
else
  echo "skip systemd-analyze verify (scripts/setup.sh installs systemd)"
fi

make_source
echo "hello from the package" > "$w/hello.txt"
"$installed" write "$w/src.iso" -o "$w/out.iso" -q --add /hello.txt="$w/hello.txt" 2>&1 &&
  [ "$(isoinfo -R -i "$w/out.iso" -x /hello.txt)" = "hello from the package" ] \
  && ok "the installed editiso writes an edited image (isoinfo -R reads the added file)" \
  || bad "the installed editiso did not write the edit"
if command -v nbdinfo >/dev/null; then
  cd "$w"
  start_nbd "$w/nbd.log" src.iso --add /hello.txt=hello.txt
  size=$(nbdinfo --size "$nbd_url" 2>/dev/null)
  stop "$nbd_pid"
  cd - >/dev/null
  [ "$size" = "$(stat -c %s "$w/out.iso")" ] && ok "the installed editiso serves it over NBD ($size bytes)" \
    || bad "serve nbd: size '$size'"
fi

# A host built with pkg-config against /usr runs as it is.
# shellcheck disable=SC2046
c++ -Wall -Wextra -Werror -o "$w/pc-consumer" "$(dirname "$0")/consumer/main.cpp" \
  $(pkg-config --cflags --libs editableiso) || bad "the pkg-config consumer does not build"
got=$(env -u LD_LIBRARY_PATH "$w/pc-consumer" "$w/src.iso")
want="$(isoinfo -d -i "$w/src.iso" | awk '/^Volume size is:/ { print $4 }') blocks"
[ "$got" = "$want" ] && ok "pkg-config consumer under /usr, without LD_LIBRARY_PATH: $got" \
  || bad "pkg-config consumer said '$got', isoinfo '$want'"
exit $fails
