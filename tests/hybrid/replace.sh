#!/usr/bin/env bash
# Replacing a hybrid image's EFI boot image by name (editiso --replace):
# every partition entry that named the old image (the MBR's 0xEF entry, the
# GPT's EFI entry, the APM's EFI entry) names the new contents, which are
# bigger and print their own marker (HYBRID-MARKER-NEWEFI, from the GRUB
# configuration built into them) instead of reading the tree's.
#   replace.sh setup   DIR LAYOUT EDITISO   the new EFI image; replaced.iso (MARKER.CFG
#                                           and 150 directories added, the EFI
#                                           image replaced) and kept.iso (the same
#                                           without the replacement), each also
#                                           with its El Torito record blanked
#   replace.sh boot    DIR LAYOUT           OVMF boots replaced-blank.iso as a disk,
#                                           through the partition tables alone,
#                                           into the new image
#   replace.sh check   DIR LAYOUT [IMAGE]   check.sh on the source and replaced.iso
#                                           (the EFI entry's sector count aside,
#                                           which follows the new image); each
#                                           entry that named the old image in the
#                                           source names the new one, whole
#   replace.sh control DIR LAYOUT STALE FIELD WHAT
#                                           replaced.iso with FIELD left where
#                                           kept.iso has it (the old image's place
#                                           now, or its old size) fails WHAT
#                                           (check, or boot)
# DIR/LAYOUT holds source.iso from run.sh setup. Exit 77 without a tool.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
step=$1 root=$2 dir=$2/$3 layout=$3
shift 3
w=$dir/replace src=$dir/source.iso
case $layout in
  debian) efi=boot/grub/efi.img ;;
  mkrescue) efi=efi.img ;;
  fedora) efi=images/efiboot.img ;;
  *) echo "no EFI image in the tree of $layout"; exit 2 ;;
esac
for t in xorriso grub-mkimage mkfs.vfat mmd mcopy; do
  command -v $t >/dev/null || { echo "$t is needed"; exit 77; }
done
[ -f "$src" ] || { echo "$src is missing (run.sh setup)"; exit 1; }

boot() { # IMAGE LOG SECONDS
  bash "$here/../boot/qemuboot.sh" ovmf disk "$1" HYBRID-MARKER-NEWEFI "$2" "$3" 'Shell>'
}
# report IMAGE: xorriso's El Torito and system area reports.
report() { xorriso -indev "$1" -report_el_torito plain -report_system_area plain 2>/dev/null; }
# efientry REPORT: the number of the El Torito entry of /$efi.
efientry() {
  awk -F' *: *' -v p="/$efi" '$1 == "El Torito img path" { split($2, f, " +"); if (f[2] == p) print f[1] }' "$1"
}
# efifield REPORT K: field K of that entry's "El Torito boot img" line.
efifield() {
  awk -F' *: *' -v n="$(efientry "$1")" -v k="$2" '$1 == "El Torito boot img" { split($2, f, " +"); if (f[1] == n) print f[k] }' "$1"
}
# efilba REPORT: the 2048-byte block of the EFI image.
efilba() { efifield "$1" 8; }
# entries REPORT LBA: "TABLE N START SIZE" of each MBR, GPT and APM entry that
# starts at the image at block LBA (512-byte sectors; APM in 2048-byte blocks).
entries() {
  awk -v s=$(($2 * 4)) -v b="$2" '
    /^MBR partition      :/ { if ($7 == s) print "mbr", $4, $7, $8 }
    /^GPT start and size :/ { if ($7 == s) print "gpt", $6, $7, $8 }
    /^APM start and size :/ { if ($7 == b) print "apm", $6, $7, $8 }' "$1"
}

case $step in
  setup)
    editiso=$1
    rm -rf "$w" && mkdir -p "$w"
    # GRUB for UEFI whose built-in configuration prints the new marker, in a
    # FAT image of 6001 KiB: bigger than the source's, and not a whole
    # number of 2048-byte blocks.
    printf 'serial --unit=0 --speed=115200\nterminal_output serial\necho HYBRID-MARKER-NEWEFI\nsleep 30\n' \
      > "$w/new.cfg"
    grub-mkimage -O x86_64-efi -p /boot/grub -c "$w/new.cfg" -o "$w/bootx64.efi" \
      fat serial terminal echo sleep || exit 1
    mkfs.vfat -C -i 4e455746 -n NEWEFI "$w/new.img" 6001 >/dev/null || exit 1
    mmd -i "$w/new.img" ::/EFI ::/EFI/BOOT && mcopy -i "$w/new.img" "$w/bootx64.efi" ::/EFI/BOOT/BOOTX64.EFI \
      || exit 1
    echo 'set marker=ADDED' > "$w/marker.cfg"
    echo "add /MARKER.CFG=$w/marker.cfg" > "$w/edits"
    for i in $(seq 0 149); do echo "mkdir /ADDED$i" >> "$w/edits"; done
    "$editiso" write -q --date 2026-12-22T00:00:00Z --file-date 2026-12-22T00:00:00Z \
      --edits "$w/edits" -o "$w/kept.iso" "$src" || exit 1
    "$editiso" write -q --date 2026-12-22T00:00:00Z --file-date 2026-12-22T00:00:00Z \
      --edits "$w/edits" --replace "/$efi=$w/new.img" -o "$w/replaced.iso" "$src" || exit 1
    for i in kept replaced; do
      cp "$w/$i.iso" "$w/$i-blank.iso" && bash "$here/blank.sh" "$w/$i-blank.iso" || exit 1
    done ;;
  boot)
    boot "$w/replaced-blank.iso" "$w/boot.log" 60
    rc=$?
    [ $rc = 1 ] && { echo "FAIL: no HYBRID-MARKER-NEWEFI on the console"; tail -c 2000 "$w/boot.log"; }
    exit $rc ;;
  check)
    target=${1:-$w/replaced.iso}
    bad=0 t=$(mktemp -d "$w/check.XXXXXX")
    trap 'rm -rf "$t"' EXIT
    report "$src" > "$t/rsrc"; report "$target" > "$t/rnew"
    was=$(efilba "$t/rsrc") now=$(efilba "$t/rnew")
    bytes=$(stat -c %s "$w/new.img")
    [ -n "$was" ] && [ -n "$now" ] || { echo "FAIL: no El Torito entry of /$efi"; exit 1; }
    # The EFI entry loads the whole new image: its sector count changed.
    n=$(efientry "$t/rnew")
    bash "$here/check.sh" "$src" "$target" \
      | grep -av "^FAIL: El Torito entry $n: platform or sector count changed$" > "$t/said"
    cat "$t/said"
    grep -q '^FAIL' "$t/said" && bad=1
    ldsiz=$(efifield "$t/rnew" 7)
    [ "$ldsiz" = $(( (bytes + 511) / 512 )) ] || { echo "FAIL: the EFI entry loads $ldsiz sectors"; bad=1; }
    cmp -s -n "$bytes" "$w/new.img" <(dd if="$target" bs=2048 skip="$now" status=none) \
      || { echo "FAIL: El Torito's /$efi at $now is not the new image"; bad=1; }
    entries "$t/rsrc" "$was" > "$t/esrc"
    [ -s "$t/esrc" ] || { echo "FAIL: no partition entry names /$efi in the source"; exit 1; }
    while read -r table n start size; do
      unit=512; [ "$table" = apm ] && unit=2048
      need=$(( (bytes + unit - 1) / unit ))
      read -r t2 n2 s2 z2 < <(entries "$t/rnew" "$now" | awk -v t="$table" -v n="$n" '$1 == t && $2 == n')
      if [ -z "${t2:-}" ]; then
        echo "FAIL: $table entry $n ($start+$size in the source) does not start at the new image"
        bad=1
      elif [ "$z2" -lt "$need" ]; then
        echo "FAIL: $table entry $n at $s2 has $z2 units, less than the new image's $need"
        bad=1
      else
        echo "$table entry $n: $start+$size -> $s2+$z2 (the new image: $need units of $unit bytes)"
      fi
      t2=
    done < "$t/esrc"
    [ $bad = 0 ] && echo "ok   every entry of /$efi names the new image"
    exit $bad ;;
  control)
    stale=$1 fieldname=$2 what=$3 name=stale-${2/:/}
    said=$("$stale" "$w/kept.iso" "$w/replaced.iso" "$w/$name.iso" "$fieldname") || exit 1
    echo "$said"
    # A start left as before is the old image's place now: its bytes lie there.
    case $fieldname in
      mbr-start:*|gpt-start:*)
        report "$src" > "$w/$name.report"
        old=$(echo "$said" | awk '{ print $2 }') was=$(efilba "$w/$name.report")
        rm -f "$w/$name.report"
        cmp -s <(dd if="$src" bs=2048 skip="$was" count=32 status=none) \
               <(dd if="$w/replaced.iso" bs=512 skip="$old" count=128 status=none) \
          || { echo "FAIL: sector $old of replaced.iso is not the old EFI image"; exit 1; } ;;
    esac
    if [ "$what" = check ]; then
      bash "$0" check "$root" "$layout" "$w/$name.iso" >/dev/null 2>&1
      rc=$?
    else
      bash "$here/blank.sh" "$w/$name.iso" || exit 1
      boot "$w/$name.iso" "$w/$name.log" 30
      rc=$?
      [ $rc = 1 ] && ! [ -s "$w/$name.log" ] && { echo "FAIL: the firmware printed nothing"; exit 1; }
    fi
    rm -f "$w/$name.iso"
    case $rc in
      0) echo "FAIL: the image with $fieldname left as before the replacement passes $what"; exit 1 ;;
      77) exit 77 ;;
      *) echo "ok   the image with $fieldname left as before the replacement fails $what" ;;
    esac ;;
  *) echo "unknown step $step"; exit 2 ;;
esac
