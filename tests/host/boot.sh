#!/usr/bin/env bash
# A real boot: an isolinux image mastered with a boot info table, edited so
# that isolinux.bin and ldlinux.c32 move, boots in qemu up to isolinux's
# configuration, which prints a marker. As a control,
# the same edited image with the table's block number put back to the
# source's value must fail with isolinux's checksum error.
#   boot.sh GROW TMPDIR
set -euo pipefail
grow=$1
for t in genisoimage isoinfo qemu-system-x86_64; do
  command -v "$t" >/dev/null || { echo "$t is needed"; exit 77; }
done
[ -f /usr/lib/ISOLINUX/isolinux.bin ] && [ -f /usr/lib/syslinux/modules/bios/ldlinux.c32 ] \
  || { echo "isolinux and syslinux-common are needed"; exit 77; }
w=$(mktemp -d "$2/boot.XXXXXX")
trap 'rm -rf "$w"' EXIT
mkdir -p "$w/tree/isolinux"
cp /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 "$w/tree/isolinux/"
printf 'say EDITED-IMAGE-BOOTED\nprompt 0\ntimeout 1\ndefault local\nlabel local\n  localboot 0x80\n' \
  > "$w/tree/isolinux/isolinux.cfg"
genisoimage -quiet -o "$w/src.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
  -no-emul-boot -boot-load-size 4 -boot-info-table "$w/tree"
"$grow" "$w/src.iso" "$w/edited.iso" 150

extent() { isoinfo -l -i "$1" | awk '/ISOLINUX.BIN;1/ { gsub(/\[|\]/, ""); print $(NF-2) }'; }
before=$(extent "$w/src.iso") after=$(extent "$w/edited.iso")
echo "isolinux.bin: block $before in the source, $after in the edited image"
[ -n "$before" ] && [ -n "$after" ] && [ "$after" -gt "$before" ] || { echo "FAIL: the boot loader did not move"; exit 1; }

# boot IMAGE LOG MARKER: true once the console shows MARKER.
boot() {
  bash "$(dirname "$0")/../boot/qemuboot.sh" bios cd "$1" "$3" "$2" 90
}

# isolinux says the marker once it has loaded ldlinux.c32 and read its
# configuration through the edited directories.
boot "$w/edited.iso" "$w/edited.log" 'EDITED-IMAGE-BOOTED' \
  || { echo "FAIL: the edited image did not boot"; cat "$w/edited.log"; exit 1; }
echo "ok   the edited image boots"

# The control: a stale boot info table (block number of the source).
cp "$w/edited.iso" "$w/stale.iso"
printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((before & 255)) $((before >> 8 & 255)) $((before >> 16 & 255)) $((before >> 24 & 255)))" \
  | dd of="$w/stale.iso" bs=1 seek=$((after * 2048 + 12)) conv=notrunc status=none
boot "$w/stale.iso" "$w/stale.log" 'Image checksum error' \
  || { echo "FAIL: the control with a stale table did not fail as expected"; cat "$w/stale.log"; exit 1; }
echo "ok   a stale boot info table fails with isolinux's checksum error"
