#!/usr/bin/env bash
# editiso info on the test sources: each line it must print, as a table of
# image and line (a fixed string).
#   info.sh EDITISO TMPDIR
set -uo pipefail
editiso=$(realpath "$1")
. "$(dirname "$0")/fixture.sh"
workdir info "$2"
cd "$w"
boot=$(isoinfo -l -i src.iso | awk '/ISOLINUX.BIN;1/ { gsub(/\[|\]/, ""); print $(NF-2) }')
cases=(
  "src.iso|volume id:     DEBLIKE"
  "src.iso|volume size:   $(isoinfo -d -i src.iso | awk '/^Volume size is:/ { print $4 }') blocks of 2048 bytes"
  "src.iso|descriptors:   primary, boot record (El Torito), terminator"
  "src.iso|boot entry 1:  BIOS (x86), bootable, no emulation, sector $boot, 4 x 512 bytes, /isolinux/isolinux.bin, boot info table"
  "src.iso|rock ridge:    yes"
  "src.iso|joliet:        no"
  "src.iso|hybrid:        none"
  "src.iso|editable:      yes"
  "joliet.iso|descriptors:   primary, boot record (El Torito), supplementary (Joliet), terminator"
  "joliet.iso|joliet:        yes"
  "twoboot.iso|boot entry 2:  BIOS (x86), bootable, no emulation"
  "twoboot.iso|/install/initrd.gz"
  "plain.iso|descriptors:   primary, terminator"
  "plain.iso|editable:      yes"
  "udf.iso|udf:           yes"
  "udf.iso|editable:      no: a UDF bridge"
  "files/numbers.txt|editable:      no: not an ISO 9660 image"
)
fails=0
for c in "${cases[@]}"; do
  img=${c%%|*} line=${c#*|}
  "$editiso" info "$img" > out.txt 2>&1
  if grep -qF -- "$line" out.txt; then
    echo "ok   editiso info $img: $line"
  else
    echo "FAIL: editiso info $img does not say '$line':"; cat out.txt; fails=1
  fi
done
# The status: 0 for an image the library edits, 1 for one it refuses.
for c in src.iso:0 plain.iso:0 joliet.iso:0 udf.iso:1 files/numbers.txt:1 nosuch.iso:1; do
  "$editiso" info "${c%:*}" >/dev/null 2>&1
  rc=$?
  [ $rc = "${c##*:}" ] && echo "ok   editiso info ${c%:*}: status $rc" || { echo "FAIL: editiso info ${c%:*}: status $rc"; fails=1; }
done
# An isohybrid MBR, as isohybrid (syslinux-utils) or xorriso writes it.
if command -v xorriso >/dev/null && [ -f /usr/lib/ISOLINUX/isohdpfx.bin ]; then
  xorriso -as mkisofs -quiet -o hybrid.iso -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin \
    -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 \
    -boot-info-table tree 2>/dev/null
  if "$editiso" info hybrid.iso | grep -q '^hybrid:        MBR with 1 partition'; then
    echo "ok   editiso info hybrid.iso: the isohybrid MBR"
  else
    echo "FAIL: editiso info hybrid.iso:"; "$editiso" info hybrid.iso; fails=1
  fi
fi
exit $fails
