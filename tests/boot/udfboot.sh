#!/usr/bin/env bash
# A real boot that reads a bridge's UDF tree: a Windows-like image (pycdlib,
# a README-only ISO 9660 tree, El Torito BIOS with load size 8 and UEFI with
# a FAT image) whose UEFI image holds a GRUB with the udf module and not
# iso9660; its configuration finds the UDF tree by a file only that tree
# holds and prints /autounattend.xml. editiso adds that file; OVMF boots the
# edited image to the file's marker. As the control, the source boots as
# far as the tree and shows no marker.
#   udfboot.sh EDITISO TMPDIR
set -euo pipefail
editiso=$1
. "$(dirname "$0")/lib.sh"
need qemu-system-x86_64 grub-mkimage mkfs.vfat mmd mcopy udfinfo
[ -f /usr/lib/grub/x86_64-efi/udf.mod ] || { echo "GRUB's x86_64-efi udf module is needed"; exit 77; }
workdir_at udfboot "$2"

cat > "$w/embed.cfg" <<'CFG'
serial --unit=0 --speed=115200
terminal_output serial
search --no-floppy --set=root --file /sources/install.wim
echo "UDF-TREE-FOUND ($root)"
cat ($root)/autounattend.xml
echo UDF-BOOT-END
sleep 30
CFG
grub-mkimage -O x86_64-efi -p /boot/grub -c "$w/embed.cfg" -o "$w/bootx64.efi" \
  udf part_msdos search search_fs_file normal configfile echo cat serial terminal test sleep
mkfs.vfat -C -n EFISYS "$w/efisys.bin" 2048 >/dev/null
mmd -i "$w/efisys.bin" ::/EFI ::/EFI/BOOT
mcopy -i "$w/efisys.bin" "$w/bootx64.efi" ::/EFI/BOOT/BOOTX64.EFI
head -c 4096 /dev/zero | tr '\0' '\364' > "$w/etfsboot.com" # hlt: a BIOS image that is no loader

/usr/bin/python3 - "$w" <<'PY'
import io, sys
import pycdlib
w = sys.argv[1]
iso = pycdlib.PyCdlib()
iso.new(interchange_level=3, vol_ident='WINBOOT', udf='2.60')
readme = b'This disc holds a UDF file system.\n'
iso.add_fp(io.BytesIO(readme), len(readme), '/README.TXT;1')
for d in ('/boot', '/efi', '/efi/microsoft', '/efi/microsoft/boot', '/sources'):
    iso.add_directory(udf_path=d)
boot = open(w + '/etfsboot.com', 'rb').read()
fat = open(w + '/efisys.bin', 'rb').read()
iso.add_fp(io.BytesIO(boot), len(boot), iso_path='/ETFSBOOT.COM;1', udf_path='/boot/etfsboot.com')
iso.add_fp(io.BytesIO(fat), len(fat), iso_path='/EFISYS.BIN;1', udf_path='/efi/microsoft/boot/efisys.bin')
wim = b'install data\n' * 1000
iso.add_fp(io.BytesIO(wim), len(wim), udf_path='/sources/install.wim')
iso.add_eltorito('/ETFSBOOT.COM;1', bootcatfile='/BOOT.CAT;1', boot_load_size=8)
iso.add_eltorito('/EFISYS.BIN;1', bootcatfile='/BOOT.CAT;1', efi=True, platform_id=0xef)
iso.rm_hard_link(iso_path='/ETFSBOOT.COM;1')
iso.rm_hard_link(iso_path='/EFISYS.BIN;1')
iso.write(w + '/win.iso')
iso.close()
PY
printf '<unattend marker="UDF-ANSWER-MARKER-7"/>\n' > "$w/answer.xml"
(cd "$w" && "$editiso" write win.iso -o out.iso --add /autounattend.xml=answer.xml)
udfinfo "$w/out.iso" | grep -qx 'numfiles=5' || { echo "FAIL: udfinfo does not count the added file"; exit 1; }

rc=0
"$isolinux_qemuboot" ovmf cd "$w/out.iso" UDF-ANSWER-MARKER-7 "$w/edited.log" 240 UDF-BOOT-END || rc=$?
[ $rc -ne 77 ] || exit 77
if [ $rc -ne 0 ]; then
  echo "FAIL: the edited image did not show the added file's marker"; tail -c 2000 "$w/edited.log"; exit 1
fi
echo "ok   OVMF booted the edited image; GRUB's udf module read /autounattend.xml"
rc=0
"$isolinux_qemuboot" ovmf cd "$w/win.iso" UDF-ANSWER-MARKER-7 "$w/source.log" 240 UDF-BOOT-END || rc=$?
grep -aq UDF-TREE-FOUND "$w/source.log" || { echo "FAIL: the source did not boot as far as its UDF tree"; tail -c 2000 "$w/source.log"; exit 1; }
[ $rc -ne 0 ] || { echo "FAIL: the source shows the marker"; exit 1; }
echo "ok   the source boots to its UDF tree and shows no marker"
