#!/usr/bin/env bash
# cpack makes a Debian package holding every installed piece under /usr.
#   deb.sh BUILD_DIR TMPDIR
set -euo pipefail
build=$(cd "$1" && pwd)
for t in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$t" >/dev/null || { echo "$t is needed (scripts/setup.sh)"; exit 77; }
done
w=$(mktemp -d "$2/deb.XXXXXX")
trap 'rm -rf "$w"' EXIT
(cd "$w" && cpack --config "$build/CPackConfig.cmake" -B "$w" >/dev/null)
deb=$(ls "$w"/*.deb)
dpkg-deb -c "$deb" | awk '{ print $6 }' > "$w/list"
fails=0
for f in ./usr/include/editableiso.h ./usr/bin/editiso ./usr/share/man/man1/editiso.1; do
  grep -qxF "$f" "$w/list" && echo "ok   $(basename "$deb") holds $f" || { echo "FAIL: no $f"; fails=1; }
done
for f in libeditableiso.so cmake/editableiso/editableisoConfig.cmake pkgconfig/editableiso.pc \
         nbdkit/plugins/nbdkit-editiso-plugin.so; do
  grep -q "^\./usr/lib/.*$f\$" "$w/list" && echo "ok   $(basename "$deb") holds $f" || { echo "FAIL: no $f under /usr/lib"; fails=1; }
done
dpkg-deb -f "$deb" Package Depends
exit $fails
