#!/usr/bin/env bash
# Masters a look-alike of a distribution's hybrid installer image: bootable
# as a CD (El Torito) and as a disk (MBR, GPT, APM in the system area) under
# BIOS and UEFI. Every boot loader prints HYBRID-MARKER-ORIGINAL on the
# serial console, or HYBRID-MARKER-ADDED once the root holds the files that
# marker.sh writes (MARKER.CFG read by GRUB, MARKER.SLX by isolinux).
#   build.sh LAYOUT OUT.iso [EXTRA]
# LAYOUT: mkrescue (grub-mkrescue defaults), debian, ubuntu, fedora, archiso,
#         isohybrid (BIOS only: isolinux with isohdpfx.bin), grubmbr
#         (memtest86+'s: GRUB's MBR, partition 1 of type 0x00 over the
#         volume, the EFI image appended as MBR partition 2), appended
#         (-append_partition of the EFI image with no isohybrid MBR).
# EXTRA: a directory whose contents are copied into the tree as well.
# Exit 77 when a tool or a boot file is missing.
set -euo pipefail
layout=$1 out=$2 extra=${3:-}
export SOURCE_DATE_EPOCH=1767225600 TZ=UTC LC_ALL=C

grubbios=/usr/lib/grub/i386-pc grubefi=/usr/lib/grub/x86_64-efi
isolinux=/usr/lib/ISOLINUX syslinux=/usr/lib/syslinux/modules/bios
for t in xorriso grub-mkimage grub-mkrescue mkfs.vfat mmd mcopy; do
  command -v "$t" >/dev/null || { echo "$t is needed"; exit 77; }
done
for f in $grubbios/boot_hybrid.img $grubefi/normal.mod $isolinux/isolinux.bin \
         $isolinux/isohdpfx.bin $syslinux/ldlinux.c32; do
  [ -f "$f" ] || { echo "$f is needed"; exit 77; }
done

w=$(mktemp -d "$(dirname "$out")/build.XXXXXX")
trap 'rm -rf "$w"' EXIT
tree=$w/tree
mkdir -p "$tree/boot/grub"

# GRUB's configuration in the tree: the marker, overridden by /MARKER.CFG.
cat > "$tree/boot/grub/grub.cfg" <<'CFG'
serial --unit=0 --speed=115200
terminal_output serial
set marker=ORIGINAL
if [ -f /MARKER.CFG ]; then source /MARKER.CFG; fi
echo "HYBRID-MARKER-${marker}"
sleep 30
CFG
# The configuration built into GRUB's images: find the tree on any device.
printf 'search --no-floppy --set=root --file /boot/grub/grub.cfg\nset prefix=($root)/boot/grub\n' \
  > "$w/embed.cfg"
modules="iso9660 part_msdos part_gpt part_apple search search_fs_file normal configfile
         echo serial terminal test sleep"

# isolinux's configuration: the marker, then /MARKER.SLX if present.
isolinux_tree() { # DIR (relative to the tree)
  mkdir -p "$tree/$1"
  cp $isolinux/isolinux.bin $syslinux/ldlinux.c32 "$tree/$1/"
  printf 'say HYBRID-MARKER-ORIGINAL\ninclude /MARKER.SLX\nprompt 1\ntimeout 0\ndefault local\nlabel local\n  localboot 0x80\n' \
    > "$tree/$1/isolinux.cfg"
}
# GRUB's El Torito image for BIOS, at boot/grub/i386-pc/eltorito.img.
grub_bios() {
  mkdir -p "$tree/boot/grub/i386-pc"
  grub-mkimage -O i386-pc-eltorito -p /boot/grub -c "$w/embed.cfg" \
    -o "$tree/boot/grub/i386-pc/eltorito.img" biosdisk $modules
}
# A FAT image FILE holding GRUB for UEFI as /EFI/BOOT/BOOTX64.EFI.
grub_efi() { # FILE
  grub-mkimage -O x86_64-efi -p /boot/grub -c "$w/embed.cfg" -o "$w/bootx64.efi" fat $modules
  mkfs.vfat -C -i 48594252 -n EFIBOOT "$1" 4096 >/dev/null
  mmd -i "$1" ::/EFI ::/EFI/BOOT
  mcopy -m -i "$1" "$w/bootx64.efi" ::/EFI/BOOT/BOOTX64.EFI
}
# An empty FAT image (the Mac boot image of older Fedora images).
fat_empty() { mkfs.vfat -C -i 4d414342 -n MACBOOT "$1" 1024 >/dev/null; }
# Some content after the boot files, so that the tree has data to move.
printf 'a file of the source tree\n' > "$tree/README.TXT"
[ -z "$extra" ] || cp -r "$extra/." "$tree/"

mkisofs=(xorriso -report_about WARNING -as mkisofs -o "$out" -V HYBRID -sysid LINUX)
case $layout in
  mkrescue)
    grub-mkrescue --output="$out" "$tree" -- -report_about WARNING >"$w/log" 2>&1 \
      || { cat "$w/log"; exit 1; } ;;
  debian)
    isolinux_tree isolinux; grub_efi "$tree/boot/grub/efi.img"
    "${mkisofs[@]}" -r -J -joliet-long -cache-inodes -isohybrid-mbr $isolinux/isohdpfx.bin \
      -b isolinux/isolinux.bin -c isolinux/boot.cat -boot-load-size 4 -boot-info-table \
      -no-emul-boot -eltorito-alt-boot -e boot/grub/efi.img -no-emul-boot \
      -isohybrid-gpt-basdat -isohybrid-apm-hfsplus "$tree" ;;
  ubuntu)
    grub_bios; grub_efi "$w/efi.img"
    "${mkisofs[@]}" -r -J -joliet-long --grub2-mbr $grubbios/boot_hybrid.img \
      -partition_offset 16 --mbr-force-bootable \
      -append_partition 2 28732ac11ff8d211ba4b00a0c93ec93b "$w/efi.img" -appended_part_as_gpt \
      -iso_mbr_part_type a2a0d0ebe5b9334487c068b6b72699c7 -c /boot.catalog \
      -b /boot/grub/i386-pc/eltorito.img -no-emul-boot -boot-load-size 4 -boot-info-table \
      --grub2-boot-info -eltorito-alt-boot -e '--interval:appended_partition_2:all::' \
      -no-emul-boot "$tree" ;;
  fedora)
    isolinux_tree isolinux; mkdir -p "$tree/images"
    grub_efi "$tree/images/efiboot.img"; fat_empty "$tree/images/macboot.img"
    "${mkisofs[@]}" -J -joliet-long -r -l -cache-inodes \
      -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 \
      -boot-info-table -eltorito-alt-boot -e images/efiboot.img -no-emul-boot \
      -isohybrid-gpt-basdat -eltorito-alt-boot -e images/macboot.img -no-emul-boot \
      -isohybrid-gpt-hfsplus -isohybrid-mbr $isolinux/isohdpfx.bin "$tree" ;;
  archiso)
    isolinux_tree boot/syslinux; grub_efi "$w/efiboot.img"
    "${mkisofs[@]}" -iso-level 3 -full-iso9660-filenames -joliet -joliet-long -rational-rock \
      -eltorito-boot boot/syslinux/isolinux.bin -eltorito-catalog boot/syslinux/boot.cat \
      -no-emul-boot -boot-load-size 4 -boot-info-table -isohybrid-mbr $isolinux/isohdpfx.bin \
      --mbr-force-bootable -partition_offset 16 \
      -append_partition 2 C12A7328-F81F-11D2-BA4B-00A0C93EC93B "$w/efiboot.img" \
      -appended_part_as_gpt -eltorito-alt-boot -e '--interval:appended_partition_2:all::' \
      -no-emul-boot -isohybrid-gpt-basdat "$tree" ;;
  isohybrid)
    isolinux_tree isolinux
    "${mkisofs[@]}" -r -isohybrid-mbr $isolinux/isohdpfx.bin -b isolinux/isolinux.bin \
      -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table "$tree" ;;
  grubmbr)
    grub_bios; grub_efi "$w/efi.img"
    "${mkisofs[@]}" -r -J -pad --grub2-mbr $grubbios/boot_hybrid.img -c /boot.catalog \
      -b /boot/grub/i386-pc/eltorito.img -no-emul-boot -boot-load-size 4 -boot-info-table \
      --grub2-boot-info -eltorito-alt-boot -e '--interval:appended_partition_2:all::' \
      -no-emul-boot -part_like_isohybrid -iso_mbr_part_type 0x00 \
      -append_partition 2 0xef "$w/efi.img" "$tree" ;;
  appended)
    isolinux_tree isolinux; grub_efi "$w/efi.img"
    "${mkisofs[@]}" -r -J -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot \
      -boot-load-size 4 -boot-info-table -append_partition 2 0xef "$w/efi.img" "$tree" ;;
  *) echo "unknown layout $layout"; exit 2 ;;
esac
