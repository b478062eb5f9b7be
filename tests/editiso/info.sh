#!/usr/bin/env bash
# editiso info on the test sources: each line it must print, as a table of
# image and line (a fixed string).
#   info.sh EDITISO TMPDIR
set -uo pipefail
craft=$(realpath "$(dirname "$0")/../host/craft.py")
. "$(dirname "$0")/fixture.sh"
workin info "$1" "$2"
boot=$(isoinfo -l -i src.iso | awk '/ISOLINUX.BIN;1/ { gsub(/\[|\]/, ""); print $(NF-2) }')
cases=(
  "src.iso|volume id:     DEBLIKE"
  "src.iso|volume size:   $(isoinfo -d -i src.iso | awk '/^Volume size is:/ { print $4 }') blocks of 2048 bytes"
  "src.iso|boot catalog:  sector "
  "src.iso|boot entry 1:  BIOS (x86), bootable, no emulation, sector $boot, 4 x 512 bytes, /isolinux/isolinux.bin, boot info table"
  "src.iso|rock ridge:    yes"
  "src.iso|joliet:        no"
  "src.iso|hybrid:        none"
  "src.iso|editable:      yes"
  "joliet.iso|joliet:        yes"
  "twoboot.iso|boot entry 2:  BIOS (x86), bootable, no emulation"
  "twoboot.iso|/install/initrd.gz"
  "plain.iso|editable:      yes"
  "udf.iso|editable:      yes"
  "udf.iso|udf:           UDF 1.02, 11 files, 8 directories, kept with every edit by name"
  "src.iso|udf:           no"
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
for c in src.iso:0 plain.iso:0 joliet.iso:0 udf.iso:0 files/numbers.txt:1 nosuch.iso:1; do
  "$editiso" info "${c%:*}" >/dev/null 2>&1
  rc=$?
  [ $rc = "${c##*:}" ] && echo "ok   editiso info ${c%:*}: status $rc" || { echo "FAIL: editiso info ${c%:*}: status $rc"; fails=1; }
done
# An isohybrid MBR, as isohybrid (syslinux-utils) or xorriso writes it.
if command -v xorriso >/dev/null && [ -f /usr/lib/ISOLINUX/isohdpfx.bin ]; then
  xorriso -as mkisofs -quiet -o hybrid.iso -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin \
    -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 \
    -boot-info-table tree 2>/dev/null
  if "$editiso" info hybrid.iso | grep -q '^hybrid:        MBR (maintained: follows the edit)'; then
    echo "ok   editiso info hybrid.iso: the isohybrid MBR"
  else
    echo "FAIL: editiso info hybrid.iso:"; "$editiso" info hybrid.iso; fails=1
  fi
  # MBR entry 2 made a UEFI partition past the image's end: the library
  # keeps the system area without following the edit, and info and write
  # say so (write still writes); the unpatched image is the control.
  /usr/bin/python3 -c '
import struct, sys
b = bytearray(open("hybrid.iso", "rb").read())
b[462:478] = bytes([0, 0, 0, 0, 0xEF, 0, 0, 0]) + struct.pack("<II", 50000000, 100)
open("stale.iso", "wb").write(b)'
  for c in "stale.iso|1" "hybrid.iso|0"; do
    img=${c%|*} want=${c#*|}
    "$editiso" info "$img" > out.txt 2>&1
    shown=$(grep -c '^system area:   kept as is, .*MBR entry 2 (type 0xef)' out.txt)
    order=$(grep -A1 '^hybrid:' out.txt | tail -1 | grep -c '^system area:')
    "$editiso" write "$img" -o out.iso -q 2> err.txt
    rc=$?
    warned=$(grep -c '^editiso: warning: the system area is kept as is, .*MBR entry 2' err.txt)
    if [ "$shown" = "$want" ] && [ "$order" = "$want" ] && [ "$warned" = "$want" ] && [ "$rc" = 0 ] &&
       [ "$(wc -l < err.txt)" = "$want" ]; then
      echo "ok   editiso info/write $img: system area line and warning: $want"
    else
      echo "FAIL: editiso info/write $img: line $shown, after hybrid $order, warning $warned (want $want), status $rc:"
      cat out.txt err.txt; fails=1
    fi
  done
fi
# Crafted sources (tests/host/craft.py over src.iso): every refusal names
# its reason in one line, and none takes more than a few seconds (the two
# hostile ones hung the tool's own reader once).
cp -r tree two && mkdir -p two/second
genisoimage -quiet -R -J -o crafted.iso -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot \
  -boot-load-size 4 two 2>/dev/null
crafted=(
  "rootloop|editable:      no: directory loop at block "
  "dirtwice|editable:      no: the directory at block "
  "celoop|editable:      yes"
  "bootpast|editable:      no: boot catalog entry 1: image past the volume"
  "catalog|editable:      no: the boot catalog has no valid validation entry"
  "optpath|editable:      no: the primary volume descriptor records optional path tables"
  "ptpast|editable:      no: the type L path table at block "
  "ptsysarea|editable:      no: the type L path table at block 5 lies in the system area"
  "catsysarea|editable:      no: the boot catalog at block 5 lies in the system area"
  "truncated|editable:      no: the source ("
  "noeltorito|editable:      no: the boot record at sector 17 is not El Torito's"
  "notiso|editable:      no: not an ISO 9660 image"
)
for c in "${crafted[@]}"; do
  kind=${c%%|*} line=${c#*|}
  /usr/bin/python3 "$craft" crafted.iso "$kind.iso" "$kind"
  for cmd in "info $kind.iso" "ls $kind.iso /" "write $kind.iso -o out.iso --add /x.txt=files/ks.cfg"; do
    start=$(date +%s%N)
    timeout 10 "$editiso" $cmd > out.txt 2> err.txt
    rc=$? ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ "$rc" = 124 ] || [ "$ms" -gt 3000 ]; then
      echo "FAIL: editiso $cmd took $ms ms (status $rc)"; fails=1
    elif [ "${cmd%% *}" = info ] && ! grep -qF -- "$line" out.txt; then
      echo "FAIL: editiso $cmd does not say '$line':"; cat out.txt; fails=1
    elif [ "${cmd%% *}" = info ] && grep -q 'does not recognise' out.txt; then
      echo "FAIL: editiso $cmd names no reason:"; cat out.txt; fails=1
    elif [ "${cmd%% *}" != info ] && [ "$rc" != 0 ] && [ "$(wc -l < err.txt)" != 1 ]; then
      echo "FAIL: editiso $cmd: status $rc and not one line: $(cat err.txt)"; fails=1
    else
      echo "ok   editiso $cmd: status $rc in $ms ms: $(head -c 160 err.txt out.txt | tr '\n' ' ')"
    fi
  done
done
# The servers: the refused source refused at start in one line, the
# accepted hostile one served as write writes it.
for kind in rootloop celoop; do
  for proto in http nbd; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    timeout 20 "$editiso" serve $proto "$kind.iso" --listen 127.0.0.1:$port > srv.txt 2> srverr.txt &
    pid=$!
    if [ "$kind" = rootloop ]; then
      wait $pid; rc=$?
      if [ "$rc" = 1 ] && grep -q 'directory loop at block' srverr.txt && [ "$(wc -l < srverr.txt)" = 1 ]; then
        echo "ok   editiso serve $proto $kind.iso: refused at start: $(cat srverr.txt)"
      else
        echo "FAIL: editiso serve $proto $kind.iso: status $rc, said: $(cat srverr.txt)"; fails=1
      fi
      continue
    fi
    "$editiso" write "$kind.iso" -o want.iso -q
    rm -f got.iso
    for _ in $(seq 50); do
      if [ $proto = http ]; then curl -sf -o got.iso "http://127.0.0.1:$port/" && break
      else command -v nbdcopy >/dev/null && timeout 10 nbdcopy "nbd://127.0.0.1:$port" got.iso 2>/dev/null && break
      fi
      sleep 0.1
    done
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    if [ $proto = nbd ] && ! command -v nbdcopy >/dev/null; then
      echo "skip editiso serve nbd: no nbdcopy"
    elif cmp -s got.iso want.iso; then
      echo "ok   editiso serve $proto $kind.iso: served as written"
    else
      echo "FAIL: editiso serve $proto $kind.iso: not served as written: $(cat srverr.txt)"; fails=1
    fi
  done
done
exit $fails
