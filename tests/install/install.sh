#!/usr/bin/env bash
# The installed tree: `cmake --install` into a prefix under the build
# directory puts every piece in place, and a tiny host builds against it
# with each of find_package(editableiso) and pkg-config, and runs on an
# image (its block count must be the one isoinfo reads).
#   install.sh BUILD_DIR TMPDIR
set -euo pipefail
build=$(cd "$1" && pwd)
for t in genisoimage isoinfo pkg-config c++; do
  command -v "$t" >/dev/null || { echo "$t is needed (scripts/setup.sh)"; exit 77; }
done
w=$(mktemp -d "$2/install.XXXXXX")
trap 'rm -rf "$w"' EXIT
prefix=$w/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name libeditableiso.so | head -1)")
libdir=${libdir#./}
fails=0
for f in include/editableiso.h "$libdir/libeditableiso.so" "$libdir/libeditableiso.so.1" bin/editiso \
         share/man/man1/editiso.1.gz share/man/man1/nbdkit-editiso-plugin.1.gz \
         "$libdir/cmake/editableiso/editableisoConfig.cmake" "$libdir/pkgconfig/editableiso.pc"; do
  if [ -e "$prefix/$f" ]; then echo "ok   installed $f"; else echo "FAIL: $f is not installed"; fails=1; fi
done
# The plugin under the libraries' directory, as GNUInstallDirs places them.
if [ -e "$prefix/$libdir/nbdkit/plugins/nbdkit-editiso-plugin.so" ]; then
  echo "ok   installed the nbdkit plugin in $libdir/nbdkit/plugins"
else
  echo "FAIL: the nbdkit plugin is not in $libdir/nbdkit/plugins"; fails=1
fi
# A tree configured without a build type is an optimised one; a type given stays.
srcdir=$(cd "$(dirname "$0")/../.." && pwd)
for given in "" Debug; do
  rm -rf "$w/cfg"
  cmake -S "$srcdir" -B "$w/cfg" ${given:+-DCMAKE_BUILD_TYPE=$given} >/dev/null 2>&1
  got=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$w/cfg/CMakeCache.txt")
  [ "$got" = "${given:-Release}" ] && echo "ok   configured with '${given}': build type $got" \
    || { echo "FAIL: configured with '${given}': build type '$got'"; fails=1; }
done
rm -rf "$w/cfg"
# The installed editiso runs from its place (the library found beside it).
"$prefix/bin/editiso" --help >/dev/null && echo "ok   the installed editiso runs" \
  || { echo "FAIL: the installed editiso does not run"; fails=1; }

mkdir -p "$w/tree/isolinux"
cp /usr/lib/ISOLINUX/isolinux.bin "$w/tree/isolinux/"
genisoimage -quiet -o "$w/src.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot \
  -boot-load-size 4 "$w/tree"
want="$(isoinfo -d -i "$w/src.iso" | awk '/^Volume size is:/ { print $4 }') blocks"

cmake -S "$(dirname "$0")/consumer" -B "$w/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$w/cmake-build" >/dev/null
got=$(LD_LIBRARY_PATH="$prefix/$libdir" "$w/cmake-build/consumer" "$w/src.iso")
[ "$got" = "$want" ] && echo "ok   find_package(editableiso): the consumer reads $got" \
  || { echo "FAIL: find_package consumer said '$got', isoinfo '$want'"; fails=1; }

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -o "$w/pc-consumer" "$(dirname "$0")/consumer/main.cpp" \
  $(pkg-config --cflags --libs editableiso)
got=$(LD_LIBRARY_PATH="$prefix/$libdir" "$w/pc-consumer" "$w/src.iso")
[ "$got" = "$want" ] && echo "ok   pkg-config: the consumer reads $got" \
  || { echo "FAIL: pkg-config consumer said '$got', isoinfo '$want'"; fails=1; }
exit $fails
