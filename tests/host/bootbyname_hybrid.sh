#!/usr/bin/env bash
# Real boots of distribution-like hybrid images (tests/hybrid/build.sh)
# whose boot configurations were replaced by name: GRUB's grub.cfg in a
# grub-mkrescue image under BIOS and UEFI, and in a Debian-like image
# isolinux.cfg under BIOS and grub.cfg under UEFI. Each edited image must
# boot to the replacement's marker; the sources boot to the original one.
#   bootbyname_hybrid.sh BYNAME TMPDIR
set -uo pipefail
byname=$1 here=$(dirname "$0")
. "$here/../boot/lib.sh"
workdir_at bootbyname_hybrid "$2"
cat > "$w/grub.cfg" <<'CFG'
serial --unit=0 --speed=115200
terminal_output serial
echo "REPLACED-GRUB-CONFIG"
sleep 30
CFG
printf 'say REPLACED-ISOLINUX-CONFIG\nprompt 1\ntimeout 0\ndefault local\nlabel local\n  localboot 0x80\n' \
  > "$w/isolinux.cfg"

status=0
boot() { # FIRMWARE IMAGE MARKER
  if bash "$here/../boot/qemuboot.sh" "$1" cd "$2" "$3" "$2.$1.log" 90; then
    echo "ok   $(basename "$2") under $1 boots to $3"
  else
    r=$?; [ $r -eq 77 ] && exit 77
    echo "FAIL: $(basename "$2") under $1 did not boot to $3"; cat "$2.$1.log"; return 1
  fi
}

for layout in mkrescue debian; do
  bash "$here/../hybrid/build.sh" $layout "$w/$layout.iso" || exit $?
  ops=("replace:/boot/grub/grub.cfg=$w/grub.cfg")
  [ $layout = debian ] && ops+=("replace:/isolinux/isolinux.cfg=$w/isolinux.cfg")
  "$byname" "$w/$layout.iso" "$w/$layout-edited.iso" "${ops[@]}" || exit 1
done
boot bios "$w/mkrescue.iso" HYBRID-MARKER-ORIGINAL || status=1
boot bios "$w/mkrescue-edited.iso" REPLACED-GRUB-CONFIG &
boot ovmf "$w/mkrescue-edited.iso" REPLACED-GRUB-CONFIG &
boot bios "$w/debian-edited.iso" REPLACED-ISOLINUX-CONFIG &
boot ovmf "$w/debian-edited.iso" REPLACED-GRUB-CONFIG &
for j in $(jobs -p); do wait "$j" || status=1; done
exit $status
