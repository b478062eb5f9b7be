#!/usr/bin/env bash
# Boots an image in qemu (TCG, headless, serial console to a file) until the
# console shows a marker or a time limit passes, then kills qemu by its own
# process id.
#   qemuboot.sh FIRMWARE MEDIA IMAGE MARKER LOG [SECONDS [GIVEUP]]
# FIRMWARE: bios (SeaBIOS) or ovmf (UEFI, Debian's ovmf package).
# MEDIA:    cd, disk, or drive:SPEC for a -drive specification of its own
#           (an NBD or HTTP export; IMAGE is then ignored).
# GIVEUP:   a fixed string that shows the boot has failed (the firmware's
#           "no bootable device"), which ends the wait early.
# Exit 0 when MARKER (a fixed string) appeared, 1 when it did not, 77 when
# qemu or the firmware is missing.
set -u
fw=$1 media=$2 image=$3 marker=$4 log=$5 limit=${6:-120} giveup=${7:-}

command -v qemu-system-x86_64 >/dev/null || { echo "qemu-system-x86_64 is needed"; exit 77; }
firmware=()
case $fw in
  bios) ;;
  ovmf)
    ovmf=/usr/share/ovmf/OVMF.fd
    [ -f "$ovmf" ] || { echo "$ovmf is needed (package ovmf)"; exit 77; }
    firmware=(-bios "$ovmf") ;;
  *) echo "unknown firmware $fw"; exit 2 ;;
esac
case $media in
  cd) drive=(-drive "file=$image,format=raw,media=cdrom,readonly=on") ;;
  disk) drive=(-drive "file=$image,format=raw,media=disk,snapshot=on") ;;
  drive:*) drive=(-drive "${media#drive:}") ;;
  *) echo "unknown media $media"; exit 2 ;;
esac

: > "$log"
qemu-system-x86_64 -accel tcg -m 512 -nographic -display none -monitor none -no-reboot \
  -serial "file:$log" -net none "${firmware[@]}" "${drive[@]}" </dev/null >"$log.qemu" 2>&1 &
pid=$!
# seen TEXT: the console shows TEXT, read without the terminal's control
# sequences and carriage returns (SeaBIOS's serial console puts a return
# and a cursor move inside words).
seen() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$log" | grep -aqF -- "$1"; }
found=1
for ((i = 0; i < limit * 5; ++i)); do
  if seen "$marker"; then found=0; break; fi
  kill -0 "$pid" 2>/dev/null || break
  [ -n "$giveup" ] && seen "$giveup" && break
  sleep 0.2
done
seen "$marker" && found=0
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $found
