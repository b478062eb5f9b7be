#!/usr/bin/env bash
# The steps of the hybrid image tests, one ctest test each.
#   run.sh setup   DIR LAYOUT EDIT        master the source (memtest, memtest32:
#                                         Debian's memtest86+ images), edit it (EDIT:
#                                         hybrid_edit), blank a copy's El Torito
#   run.sh boot    DIR LAYOUT FW MEDIA    the edited image shows the added marker
#   run.sh check   DIR LAYOUT             check.sh on the source and the edited image
#   run.sh control DIR LAYOUT STALE FIELD WHAT
#                                         the edited image with FIELD put back to
#                                         its source value (STALE: hybrid_stale)
#                                         fails WHAT (check, or FW:MEDIA)
# FW: bios or ovmf; MEDIA: cd, disk, or blank (a disk whose El Torito boot
# record is blanked, so that only the partition tables lead to the EFI image).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
step=$1 dir=$2/$3 layout=$3
shift 3
src=$dir/source.iso ed=$dir/edited.iso

# boot IMAGE FW MEDIA LOG SECONDS: 0 when the added file's marker shows
# (memtest86+, which shows nothing on the serial console: when its screen
# does, waited for two and a half times as long).
boot() {
  local media=$3 giveup='No bootable device'
  [ "$2" = ovmf ] && giveup='Shell>'
  [ "$media" = blank ] && media=disk
  if [ -n "$memtest" ]; then
    python3 "$here/screen.py" "$2" "$media" "$1" "$4" $(($5 * 5 / 2))
    return
  fi
  bash "$here/../boot/qemuboot.sh" "$2" "$media" "$1" HYBRID-MARKER-ADDED "$4" "$5" "$giveup"
}
# Debian's memtest86+ images (package memtest86+), x64 and ia32.
memtest=
case $layout in
  memtest) memtest=/usr/lib/memtest86+/memtest86+x64.iso ;;
  memtest32) memtest=/usr/lib/memtest86+/memtest86+ia32.iso ;;
esac
image() { [ "$2" = blank ] && echo "$dir/$1-blank.iso" || echo "$dir/$1.iso"; }

case $step in
  setup)
    rm -rf "$dir" && mkdir -p "$dir"
    if [ -n "$memtest" ]; then
      [ -f $memtest ] || { echo "$memtest is needed (package memtest86+)"; exit 77; }
      cp $memtest "$src"
    else
      bash "$here/build.sh" "$layout" "$src" || exit
    fi
    "$1" "$src" "$ed" 150 || exit 1
    cp "$ed" "$dir/edited-blank.iso" && bash "$here/blank.sh" "$dir/edited-blank.iso" ;;
  boot)
    log=$dir/boot-$1-$2.log
    boot "$(image edited "$2")" "$1" "$2" "$log" 60
    rc=$?
    [ $rc = 1 ] && { echo "FAIL: no HYBRID-MARKER-ADDED on the console (memtest: no memtest86+ screen)"; tail -c 2000 "$log"; }
    exit $rc ;;
  check)
    bash "$here/check.sh" "$src" "$ed" ;;
  control)
    stale=$1 fieldname=$2 what=$3 name=stale-${2/:/}-${3/:/-}
    "$stale" "$src" "$ed" "$dir/$name.iso" "$fieldname" || exit 1
    if [ "$what" = check ]; then
      bash "$here/check.sh" "$src" "$dir/$name.iso"
      rc=$?
    else
      fw=${what%%:*} media=${what#*:}
      [ "$media" = blank ] && { mv "$dir/$name.iso" "$dir/$name-blank.iso"; bash "$here/blank.sh" "$dir/$name-blank.iso" || exit 1; }
      # A boot that works shows the marker within a second under SeaBIOS and
      # within ten under OVMF; a broken one often hangs, so the wait is bounded.
      limit=30
      [ "$fw" = bios ] && limit=10
      boot "$(image "$name" "$media")" "$fw" "$media" "$dir/$name.log" $limit
      rc=$?
      [ $rc = 1 ] && ! [ -s "$dir/$name.log" ] && { echo "FAIL: the firmware printed nothing"; exit 1; }
    fi
    rm -f "$dir/$name.iso" "$dir/$name-blank.iso"
    case $rc in
      0) echo "FAIL: the image with a stale $fieldname passes $what"; exit 1 ;;
      77) exit 77 ;;
      *) echo "ok   the image with a stale $fieldname fails $what" ;;
    esac ;;
  *) echo "unknown step $step"; exit 2 ;;
esac
