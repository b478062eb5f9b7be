#!/usr/bin/env bash
# The Windows DLL's tests. tests/win32/CMakeLists.txt registers each step
# with ctest; "all" runs them in order.
#   run.sh build   NATIVE_BUILD  cross-build the DLL and the Win32 test
#                                programs into NATIVE_BUILD/win32
#   run.sh exports NATIVE_BUILD  the DLL imports nothing, exports exactly
#                                create_editableiso and setmemfuns, has an
#                                entry point, and its .eh_frame section
#                                lies between the runtime's own markers
#   run.sh wine    NATIVE_BUILD TWIN
#                                make source images with genisoimage, run
#                                the runtime checks and the test host under
#                                wine (also ending the process with the DLL
#                                loaded), run the Linux twin (TWIN) on the same
#                                images and compare the outputs byte for byte
#   run.sh all     NATIVE_BUILD TWIN
set -euo pipefail

step=${1:?usage: run.sh build|exports|wine|all NATIVE_BUILD [TWIN]}
native=$(cd "${2:?usage: run.sh build|exports|wine|all NATIVE_BUILD [TWIN]}" && pwd)
twin=${3:-}
src=$(cd "$(dirname "$0")/../.." && pwd)
w=$native/win32
dll=$w/editableiso.dll

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

build() {
  cmake -S "$src/win32" -B "$w" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEDITABLEISO_WERROR=ON -DEDITABLEISO_WIN32_TESTS=ON >/dev/null
  cmake --build "$w" -j"$(nproc)"
}

exports() {
  [ -f "$dll" ] || fail "no $dll"
  local dump entry names
  dump=$(i686-w64-mingw32-objdump -p "$dll")
  if grep -q "DLL Name" <<<"$dump"; then
    grep "DLL Name" <<<"$dump" >&2
    fail "the DLL imports from other DLLs"
  fi
  echo "ok   no DLL Name in the import table"

  entry=$(awk '$1 == "AddressOfEntryPoint" { print $2 }' <<<"$dump")
  [ -n "$entry" ] && [ $((16#$entry)) -ne 0 ] || fail "entry point is '${entry:-missing}'"
  echo "ok   entry point at RVA $entry"

  names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/^\t\[/ { print $NF }' | sort | xargs)
  [ "$names" = "create_editableiso setmemfuns" ] || fail "exports are '$names'"
  grep -Eq $'^\tExport Address Table[ \t]+0+2$' <<<"$dump" || fail "the export address table does not hold exactly 2 entries"
  echo "ok   exactly two exports: $names"

  # The linker map (written next to the DLL) lists .eh_frame's inputs in order.
  local frames
  frames=$(awk '/^\.eh_frame/ { on = 1; next } on && /^\.[a-z]/ { exit } on && $1 == ".eh_frame" { print $NF }' "$w/editableiso.map")
  [ -n "$frames" ] || fail "no .eh_frame inputs in the link map"
  head -n1 <<<"$frames" | grep -q 'ehframe_begin' || fail "the first .eh_frame input is $(head -n1 <<<"$frames")"
  tail -n1 <<<"$frames" | grep -q 'ehframe_end' || fail "the last .eh_frame input is $(tail -n1 <<<"$frames")"
  echo "ok   .eh_frame opens with ehframe_begin and ends with ehframe_end ($(wc -l <<<"$frames") inputs)"
}

# Five bootable source images: isolinux with a boot info table; a
# no-emulation boot image with an enhanced volume descriptor; level 2
# names, a source directory of several sectors and a deep tree, with Rock
# Ridge (a name in a continuation area, a symbolic link) and Joliet; a
# hybrid by xorriso (isohybrid MBR, GPT and APM naming an EFI image, which
# the edits by name replace); the first tree by xorriso with a partition
# offset of 16 (the partition's trees at block 32 follow the edits). And a
# data volume without El Torito: a cloud-init seed with Rock Ridge and Joliet.
images() {
  local t=$1/trees
  rm -rf "$t" && mkdir -p "$t"/1/isolinux "$t"/1/docs/a/b "$t"/2/boot "$t"/2/data \
    "$t"/3/boot "$t"/3/many "$t"/3/a/b/c/d/e/f "$t"/4/isolinux "$t"/4/boot/grub \
    "$t"/6/docs/a/b
  cp /usr/lib/ISOLINUX/isolinux.bin "$t"/1/isolinux/
  printf 'default local\nlabel local\n  localboot 0\n' > "$t"/1/isolinux/isolinux.cfg
  echo "The source image's own file." > "$t"/1/docs/readme.txt
  seq 1 3000 > "$t"/1/docs/a/b/numbers.txt
  head -c 2048 /dev/zero | tr '\0' 'b' > "$t"/2/boot/boot.img
  for i in $(seq 1 40); do seq 1 $((i * 50)) > "$t"/2/data/file$i.txt; done
  head -c 4096 /dev/zero | tr '\0' 'L' > "$t"/3/boot/loader.bin
  for i in $(seq 1 150); do echo "entry $i" > "$t"/3/many/entry_with_long_name_$i.txt; done
  echo deep > "$t"/3/a/b/c/d/e/f/deep.txt
  echo long > "$t/3/A name of 230 bytes, $(printf 'n%.0s' $(seq 1 208))"
  ln -s a/b/c/d/e/f/deep.txt "$t"/3/link
  head -c 1000000 /dev/zero | tr '\0' 'x' > "$t"/3/a/big.bin
  cp /usr/lib/ISOLINUX/isolinux.bin "$t"/4/isolinux/
  head -c 1474560 /dev/zero > "$t"/4/boot/grub/efi.img
  printf '#cloud-config\nhostname: seed\n' > "$t"/6/user-data
  echo 'instance-id: iid-local01' > "$t"/6/meta-data
  seq 1 3000 > "$t"/6/docs/a/b/numbers.txt

  genisoimage -quiet -o "$1"/src-1.iso -V ONE -b isolinux/isolinux.bin -c isolinux/boot.cat \
    -no-emul-boot -boot-load-size 4 -boot-info-table "$t"/1
  genisoimage -quiet -o "$1"/src-2.iso -V TWO -iso-level 4 -b boot/boot.img -c boot/boot.cat \
    -no-emul-boot "$t"/2
  genisoimage -quiet -o "$1"/src-3.iso -V THREE -iso-level 2 -R -J -b boot/loader.bin -c boot/boot.cat \
    -no-emul-boot -boot-load-size 4 "$t"/3
  xorriso -report_about WARNING -as mkisofs -o "$1"/src-4.iso -V FOUR -r -J \
    -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -b isolinux/isolinux.bin -c isolinux/boot.cat \
    -no-emul-boot -boot-load-size 4 -boot-info-table -eltorito-alt-boot -e boot/grub/efi.img \
    -no-emul-boot -isohybrid-gpt-basdat -isohybrid-apm-hfsplus "$t"/4 2>/dev/null
  xorriso -report_about WARNING -as mkisofs -o "$1"/src-5.iso -V FIVE -r -J -partition_offset 16 \
    -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 "$t"/1 2>/dev/null
  genisoimage -quiet -o "$1"/src-6.iso -V cidata -R -J "$t"/6
}

# An edited image that an independent reader lists, with the added files
# at their sizes: the comparison below is then between two real images.
readable() {
  local iso=$1 log=$2 n listing
  n=$(awk '$1 == "lbcnt" { print $2 }' "$log")
  [ -n "$n" ] && [ "$(stat -c %s "$iso")" -eq $((n * 2048)) ] || fail "$iso is not $n blocks long"
  listing=$(isoinfo -l -i "$iso")
  grep -q 'S6.DAT;1' <<<"$listing" || fail "isoinfo does not list /ADDED/S6.DAT;1 in $iso"
  [ "$(isoinfo -i "$iso" -x '/ADDED/S6.DAT;1' | wc -c)" -eq 300001 ] || fail "/ADDED/S6.DAT;1 in $iso"
  [ "$(isoinfo -i "$iso" -x '/ADDED/SUB/DEEP/INNER.TXT;1' | wc -c)" -eq 5000 ] || fail "INNER.TXT in $iso"
}

wine_() {
  [ -x "$twin" ] || fail "no Linux twin host '$twin'"
  local t=$w/test
  rm -rf "$t" && mkdir -p "$t"/win "$t"/linux
  images "$t"

  export WINEPREFIX=$w/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  trap 'timeout 60 wineserver -k 2>/dev/null || true' EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the wine prefix $WINEPREFIX"
    timeout 240 wineboot -i >/dev/null 2>&1 || fail "wineboot could not create $WINEPREFIX"
  fi

  (cd "$t" && timeout 120 wine "$w/rtcheck.exe") || fail "rtcheck.exe under wine"
  (cd "$t" && timeout 300 wine "$w/wintest.exe" win src-1.iso src-2.iso src-3.iso src-4.iso src-5.iso src-6.iso) \
    || fail "wintest.exe under wine"
  (cd "$t" && timeout 120 wine "$w/wintest.exe" --exit src-1.iso) \
    || fail "wintest.exe --exit under wine: status $?"
  (cd "$t" && timeout 120 "$twin" linux src-1.iso src-2.iso src-3.iso src-4.iso src-5.iso src-6.iso) || fail "the Linux twin"

  for i in 1 2 3 4 5 6; do
    readable "$t"/linux/edited-$i.iso "$t"/linux/edits-$i.log
    cmp "$t"/win/edited-$i.iso "$t"/linux/edited-$i.iso || fail "edited image $i differs"
    cmp "$t"/win/edits-$i.log "$t"/linux/edits-$i.log || fail "edit log $i differs"
    echo "ok   edited image $i: $(stat -c %s "$t"/win/edited-$i.iso) bytes, the same from the DLL and the Linux library"
    isoinfo -i "$t"/linux/edited-ex-$i.iso -x '/KS.CFG;1' | wc -c | grep -qx 333 || fail "/KS.CFG;1 in edited-ex-$i.iso"
    cmp "$t"/win/edited-ex-$i.iso "$t"/linux/edited-ex-$i.iso || fail "image $i edited by name differs"
    cmp "$t"/win/edits-ex-$i.log "$t"/linux/edits-ex-$i.log || fail "edit log by name $i differs"
    echo "ok   image $i edited by name: $(stat -c %s "$t"/win/edited-ex-$i.iso) bytes, the same from the DLL and the Linux library"
    cmp "$t"/win/edited-sh-$i.iso "$t"/linux/edited-sh-$i.iso || fail "image $i edited by name in a further image differs"
    cmp "$t"/win/edits-sh-$i.log "$t"/linux/edits-sh-$i.log || fail "edit log by name in a further image $i differs"
    cmp "$t"/win/edits-ix-$i.log "$t"/linux/edits-ix-$i.log || fail "inspection log $i differs"
    grep -q '^facts ' "$t"/linux/edits-ix-$i.log && grep -q '^refused ' "$t"/linux/edits-ix-$i.log ||
      fail "inspection log $i holds no facts or no refusal"
    cmp "$t"/linux/edited-sh-$i.iso "$t"/linux/edited-ex-$i.iso || fail "further image $i differs from the image opened on its own"
    cmp "$t"/linux/edits-sh-$i.log "$t"/linux/edits-ex-$i.log || fail "further image $i logged otherwise than the image opened on its own"
    echo "ok   image $i edited by name in a further image: the same from the DLL and the Linux library, and as opened on its own"
    cmp "$t"/win/edited-sx-$i.iso "$t"/linux/edited-sx-$i.iso || fail "sealed further image $i differs"
    cmp "$t"/win/edits-sx-$i.log "$t"/linux/edits-sx-$i.log || fail "edit log of the sealed further image $i differs"
    cmp "$t"/linux/edited-sx-$i.iso "$t"/linux/edited-ex-$i.iso || fail "sealed further image $i differs from the image opened on its own"
    cmp "$t"/linux/edits-sx-$i.log "$t"/linux/edits-ex-$i.log || fail "sealed further image $i logged otherwise than the image opened on its own"
    echo "ok   image $i edited by name in a sealed further image: the same from the DLL and the Linux library, and as opened on its own"
  done
  for e in edited-5 edited-ex-5; do
    python3 "$src/tests/hybrid/partcmp.py" "$t"/linux/$e.iso || fail "the partition trees of $e.iso"
  done
}

case $step in
  build) build ;;
  exports) exports ;;
  wine) wine_ ;;
  all) build && exports && wine_ ;;
  *) fail "unknown step $step" ;;
esac
