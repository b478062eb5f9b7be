#!/usr/bin/env bash
# A real boot: an isolinux image mastered with a boot info table, edited so
# that isolinux.bin and ldlinux.c32 move, boots in qemu up to isolinux's
# configuration, which prints a marker. As a control,
# the same edited image with the table's block number put back to the
# source's value must fail with isolinux's checksum error.
#   boot.sh GROW TMPDIR
set -euo pipefail
grow=$1
. "$(dirname "$0")/../boot/lib.sh"
need isoinfo qemu-system-x86_64
workdir_at boot "$2"
isolinux_source EDITED-IMAGE-BOOTED
"$grow" "$w/src.iso" "$w/edited.iso" 150

before=$(extent "$w/src.iso" 'ISOLINUX.BIN;1') after=$(extent "$w/edited.iso" 'ISOLINUX.BIN;1')
echo "isolinux.bin: block $before in the source, $after in the edited image"
[ -n "$before" ] && [ -n "$after" ] && [ "$after" -gt "$before" ] || { echo "FAIL: the boot loader did not move"; exit 1; }

# isolinux says the marker once it has loaded ldlinux.c32 and read its
# configuration through the edited directories.
boot_cd "$w/edited.iso" 'EDITED-IMAGE-BOOTED' "$w/edited.log" \
  || { echo "FAIL: the edited image did not boot"; cat "$w/edited.log"; exit 1; }
echo "ok   the edited image boots"

# The control: a stale boot info table (block number of the source).
cp "$w/edited.iso" "$w/stale.iso"
put_le32 "$w/stale.iso" $((after * 2048 + 12)) "$before"
boot_cd "$w/stale.iso" 'Image checksum error' "$w/stale.log" \
  || { echo "FAIL: the control with a stale table did not fail as expected"; cat "$w/stale.log"; exit 1; }
echo "ok   a stale boot info table fails with isolinux's checksum error"
