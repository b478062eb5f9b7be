#!/usr/bin/env bash
# A real boot of an image edited by name: an isolinux image with Rock Ridge
# and a boot info table whose isolinux.cfg is replaced by one printing
# another marker, and whose isolinux.bin is replaced by a fresh copy (no
# table in it: the library writes the table for the new place), boots in
# qemu to the new configuration's marker. As controls, the source boots to
# its own marker, the new loader's table is checked field by field, and
# the edited image with another block in that table fails with isolinux's
# checksum error.
#   bootbyname.sh BYNAME TMPDIR
set -euo pipefail
byname=$1
. "$(dirname "$0")/../boot/lib.sh"
need isoinfo qemu-system-x86_64
workdir_at bootbyname "$2"
isolinux_source SOURCE-CONFIG-BOOTED -R
isolinux_cfg REPLACED-CONFIG-BOOTED > "$w/new.cfg"
# The new configuration is longer than a block, so it cannot take the old
# one's place: its contents move to the end of the image.
printf '# %04000d\n' 0 >> "$w/new.cfg"
cp "$isolinux_bin" "$w/fresh.bin"
"$byname" "$w/src.iso" "$w/edited.iso" "replace:/isolinux/isolinux.cfg=$w/new.cfg" \
  "replace:/isolinux/isolinux.bin=$w/fresh.bin"

before=$(extent "$w/src.iso" 'ISOLINUX.BIN;1') after=$(extent "$w/edited.iso" 'ISOLINUX.BIN;1')
echo "isolinux.bin: block $before in the source, $after in the edited image"
[ -n "$before" ] && [ -n "$after" ] && [ "$after" -ne "$before" ] || { echo "FAIL: the boot loader was not replaced"; exit 1; }
isoinfo -R -i "$w/edited.iso" -x /isolinux/isolinux.cfg | cmp - "$w/new.cfg" \
  || { echo "FAIL: isolinux.cfg is not the new one"; exit 1; }

boot_cd "$w/src.iso" SOURCE-CONFIG-BOOTED "$w/src.log" \
  || { echo "FAIL: the source did not boot"; cat "$w/src.log"; exit 1; }
echo "ok   the source boots to its own configuration"
boot_cd "$w/edited.iso" REPLACED-CONFIG-BOOTED "$w/edited.log" \
  || { echo "FAIL: the edited image did not boot to the new configuration"; cat "$w/edited.log"; exit 1; }
echo "ok   the edited image boots the new loader to the replaced configuration"

# The catalog names the new loader, and the table the library wrote into
# it holds the primary
# descriptor's block, the loader's own block and length, and the checksum
# of the loader's bytes from 64 on.
python3 - "$w/edited.iso" "$after" "$w/fresh.bin" <<'PY' || { echo "FAIL: the new loader's boot info table is wrong"; exit 1; }
import struct, sys
iso, lb, fresh = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], 'rb').read()
with open(iso, 'rb') as f:
    f.seek(lb * 2048)
    got = f.read(len(fresh))
    f.seek(17 * 2048 + 0x47)  # the El Torito boot record's catalog pointer
    cat = struct.unpack('<I', f.read(4))[0]
    f.seek(cat * 2048 + 32 + 8)  # the default entry's Load RBA
    load = struct.unpack('<I', f.read(4))[0]
print('catalog names block', load)
if load != lb:
    sys.exit(1)
pvd, where, length, csum = struct.unpack('<4I', got[8:24])
body = fresh[64:] + b'\0' * (-len(fresh[64:]) % 4)
want = sum(struct.unpack('<%dI' % (len(body) // 4), body)) & 0xffffffff
print('table', pvd, where, length, hex(csum), 'want', 16, lb, len(fresh), hex(want))
sys.exit(0 if (pvd, where, length, csum) == (16, lb, len(fresh), want) and got[24:] == fresh[24:] else 1)
PY
echo "ok   the new loader carries a boot info table for its own place"

# The control: the table naming another block (the new configuration's),
# which isolinux then reads itself from, fails with its checksum error.
cp "$w/edited.iso" "$w/stale.iso"
wrong=$(extent "$w/edited.iso" 'ISOLINUX.CFG;1')
put_le32 "$w/stale.iso" $((after * 2048 + 12)) "$wrong"
boot_cd "$w/stale.iso" 'Image checksum error' "$w/stale.log" \
  || { echo "FAIL: the control with a wrong table did not fail as expected"; cat "$w/stale.log"; exit 1; }
echo "ok   the new loader with another block in its table fails with isolinux's checksum error"
