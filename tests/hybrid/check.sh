#!/usr/bin/env bash
# Checks, with xorriso's and sgdisk's own readings, that every boot structure
# of an edited hybrid image names the place where its image now lies:
# - each El Torito entry that led to a file of the source's tree leads to the
#   same file, and one that led to a GPT partition (an appended partition)
#   leads to that partition's new start; each entry after the root moved;
# - each MBR and GPT partition that was a file of the tree is that file;
#   each MBR partition that reached the end of the source reaches the end of
#   the edited image, and the GPT's backup header is the last sector;
# - the system area is of the same kind (xorriso recognises the isohybrid
#   or GRUB boot code only when it points at the El Torito boot image);
# - sgdisk -v finds no fault that it does not find in the source;
# - with a partition offset, the tree seen through partition 1 (its own
#   descriptor set) holds the added file;
# - a Joliet tree is kept and holds the added file.
#   check.sh SOURCE.iso EDITED.iso
set -uo pipefail
src=$1 ed=$2
for t in xorriso sgdisk isoinfo python3 7z; do command -v $t >/dev/null || { echo "$t is needed"; exit 77; }; done
w=$(mktemp -d "$(dirname "$ed")/check.XXXXXX")
trap 'rm -rf "$w"' EXIT
bad=0
fail() { echo "FAIL: $*"; bad=1; }
report() { xorriso -indev "$1" -report_el_torito plain -report_system_area plain 2>/dev/null \
  | grep -v '^Drive\|^Media\|^Volume'; }
report "$src" > "$w/src"; report "$ed" > "$w/ed"
sectors() { echo $(( $(stat -c %s "$1") / 512 )); }
ssrc=$(sectors "$src") sed_=$(sectors "$ed")
# field FILE PREFIX N COLUMN: column COLUMN of the line "PREFIX : N ...".
field() { awk -F' *: *' -v p="$2" -v n="$3" -v c="$4" \
  '$1 == p { split($2, f, " +"); if (f[1] == n) { print f[c]; exit } }' "$1"; }
numbers() { awk -F' *: *' -v p="$2" '$1 == p { split($2, f, " +"); print f[1] }' "$1"; }

grep -q '^El Torito boot img' "$w/src" || fail "the source has no El Torito entry"
[ "$(numbers "$w/src" 'El Torito boot img' | wc -l)" = "$(numbers "$w/ed" 'El Torito boot img' | wc -l)" ] \
  || fail "the number of El Torito entries changed"
root=$(od -An -tu4 -j $((16 * 2048 + 158)) -N4 "$src" | tr -d ' ')
for n in $(numbers "$w/src" 'El Torito boot img'); do
  lba=$(field "$w/src" 'El Torito boot img' $n 8) now=$(field "$w/ed" 'El Torito boot img' $n 8)
  path=$(field "$w/src" 'El Torito img path' $n 2)
  for c in 2 7; do
    [ "$(field "$w/src" 'El Torito boot img' $n $c)" = "$(field "$w/ed" 'El Torito boot img' $n $c)" ] \
      || fail "El Torito entry $n: platform or sector count changed"
  done
  if [ -n "$path" ]; then
    [ "$(field "$w/ed" 'El Torito img path' $n 2)" = "$path" ] \
      || fail "El Torito entry $n at $now is not $path any more"
  else
    for k in $(numbers "$w/src" 'GPT start and size'); do
      [ "$(field "$w/src" 'GPT start and size' $k 2)" = $((lba * 4)) ] || continue
      [ "$(field "$w/ed" 'GPT start and size' $k 2)" = $((now * 4)) ] \
        || fail "El Torito entry $n at $now is not GPT partition $k any more"
      [ "$(field "$w/ed" 'GPT start and size' $k 3)" = "$(field "$w/src" 'GPT start and size' $k 3)" ] \
        || fail "GPT partition $k changed its size"
      path=partition
    done
    for k in $(numbers "$w/src" 'MBR partition'); do
      [ "$(field "$w/src" 'MBR partition' $k 4)" = $((lba * 4)) ] || continue
      [ "$(field "$w/ed" 'MBR partition' $k 4)" = $((now * 4)) ] \
        || fail "El Torito entry $n at $now is not MBR partition $k any more"
      path=partition
    done
    [ -n "$path" ] || fail "El Torito entry $n of the source leads to no file and no partition"
  fi
  [ "$lba" -le "$root" ] || [ "$lba" != "$now" ] || fail "El Torito entry $n did not move from $lba"
  echo "El Torito entry $n: $lba -> $now ${path}"
done

for kind in 'MBR partition path' 'GPT partition path' 'APM partition path'; do
  grep "^$kind" "$w/src" | while read -r line; do
    grep -qxF -- "$line" "$w/ed" || echo "FAIL: '$line' is gone"
  done | grep . && bad=1
done
for k in $(numbers "$w/src" 'MBR partition'); do
  start=$(field "$w/src" 'MBR partition' $k 4) size=$(field "$w/src" 'MBR partition' $k 5)
  [ $((start + size)) = "$ssrc" ] || continue
  s=$(field "$w/ed" 'MBR partition' $k 4) z=$(field "$w/ed" 'MBR partition' $k 5)
  [ $((s + z)) = "$sed_" ] || fail "MBR partition $k ends at $((s + z)), not at the end $sed_"
  echo "MBR partition $k: $start+$size -> $s+$z"
done
# An MBR partition that ended where the volume ends (xorriso's "ISO image
# size" less what follows it) ends where the edited volume ends; one after
# the volume holds the same bytes as in the source.
isosize() { awk -F' *: *' '$1 == "ISO image size/512" { print $2 }' "$1"; }
vsrc=$(isosize "$w/src") ved=$(isosize "$w/ed")
for k in $(numbers "$w/src" 'MBR partition'); do
  start=$(field "$w/src" 'MBR partition' $k 4) size=$(field "$w/src" 'MBR partition' $k 5)
  s=$(field "$w/ed" 'MBR partition' $k 4) z=$(field "$w/ed" 'MBR partition' $k 5)
  if [ "$vsrc" != "$ssrc" ] && [ $((start + size)) = "$vsrc" ]; then
    [ $((s + z)) = "$ved" ] || fail "MBR partition $k ends at $((s + z)), not at the volume's end $ved"
    echo "MBR partition $k over the volume: $start+$size -> $s+$z"
  elif [ "$start" -ge "$vsrc" ] && [ "$size" -gt 0 ] && [ $((start + size)) -le "$ssrc" ]; then
    if [ "$z" = "$size" ] && cmp -s <(dd if="$src" bs=512 skip="$start" count="$size" status=none) \
                                  <(dd if="$ed" bs=512 skip="$s" count="$z" status=none); then
      echo "MBR partition $k after the volume: $start+$size -> $s+$z, the same bytes"
    else
      fail "MBR partition $k at $s+$z does not hold what the source's held at $start+$size"
    fi
  fi
done
backup=$(field "$w/src" 'GPT lba range' '' 3)
if [ -n "$(awk -F' *: *' '$1 == "GPT lba range" { print $2 }' "$w/src")" ]; then
  b=$(awk -F' *: *' '$1 == "GPT lba range" { split($2, f, " +"); print f[3] }' "$w/ed")
  [ "$b" = $((sed_ - 1)) ] || fail "the GPT's backup header is at ${b:-nowhere}, not at $((sed_ - 1))"
  echo "GPT backup header: $b of $sed_ sectors"
fi
# The kind of system area, less whether the size is a whole number of
# cylinders (the source's padding; the edited image ends where its data do).
summary() { grep '^System area summary' "$1" | sed 's/ cyl-align-[a-z]*//'; }
[ "$(summary "$w/src")" = "$(summary "$w/ed")" ] \
  || fail "system area: '$(summary "$w/ed")' instead of '$(summary "$w/src")'"
[ "$(grep '^Partition offset' "$w/src")" = "$(grep '^Partition offset' "$w/ed")" ] \
  || fail "the partition offset changed"

# sgdisk's verdicts, less the free space that differs with the size and its
# caution about partitions that do not end on an alignment boundary.
verdicts() { sgdisk -v "$1" 2>&1 | tr '\n' ' ' | sed 's/\. /.\n/g; s/! /!\n/g' \
  | grep -iE 'problem|caution|warning|invalid|error|overlap|differ' \
  | grep -vE "doesn't end on a [0-9]+-sector boundary|problems with some disk encryption tools" \
  | sed 's/ *[0-9]* free sectors.*//' | sort -u; }
verdicts "$src" > "$w/vsrc"; verdicts "$ed" > "$w/ved"
comm -13 "$w/vsrc" "$w/ved" | grep . | sed 's/^/FAIL: sgdisk -v: /' && bad=1

offset=$(awk -F' *: *' '$1 == "Partition offset" { print $2 }' "$w/ed")
if [ "${offset:-0}" != 0 ]; then
  dd if="$ed" of="$w/part" bs=2048 skip="$offset" status=none
  xorriso -osirrox on -indev "$w/part" -extract /MARKER.CFG "$w/marker" >/dev/null 2>&1
  if grep -qx 'set marker=ADDED' "$w/marker" 2>/dev/null; then
    echo "partition 1's tree (descriptors at block $((offset + 16))) holds /MARKER.CFG"
  else
    fail "the tree of partition 1 (descriptors at block $((offset + 16))) lacks /MARKER.CFG"
  fi
  # Its trees are the image's with their addresses shifted, block for block.
  python3 "$(dirname "$0")/partcmp.py" "$ed" || bad=1
  # Read as a filesystem of its own: the added file in both namespaces,
  # and the added directories, as many as in the image's tree.
  marker=$(isoinfo -i "$w/part" -x '/MARKER.CFG;1' 2>/dev/null)
  [ "$marker" = 'set marker=ADDED' ] || fail "isoinfo: partition 1's /MARKER.CFG;1 reads '$marker'"
  if isoinfo -d -i "$ed" 2>/dev/null | grep -q 'Joliet with UCS'; then
    marker=$(isoinfo -J -i "$w/part" -x /MARKER.CFG 2>/dev/null)
    [ "$marker" = 'set marker=ADDED' ] || fail "isoinfo -J: partition 1's /MARKER.CFG reads '$marker'"
    marker=$(7z e -so "$w/part" MARKER.CFG 2>/dev/null)
    [ "$marker" = 'set marker=ADDED' ] || fail "7z: partition 1's MARKER.CFG reads '$marker'"
  fi
  dirs() { isoinfo -i "$1" -l 2>/dev/null | grep -c '^Directory listing of /ADDED'; }
  [ "$(dirs "$w/part")" = "$(dirs "$ed")" ] && [ "$(dirs "$ed")" -gt 0 ] \
    || fail "partition 1 lists $(dirs "$w/part") added directories, the image $(dirs "$ed")"
fi
# A source with a Joliet tree keeps it, and it holds the added file.
if isoinfo -d -i "$src" 2>/dev/null | grep -q 'Joliet with UCS'; then
  if isoinfo -d -i "$ed" 2>/dev/null | grep -q 'Joliet with UCS' &&
     isoinfo -J -i "$ed" -x /MARKER.CFG 2>/dev/null | grep -qx 'set marker=ADDED'; then
    echo "the Joliet tree is kept and holds /MARKER.CFG"
  else
    fail "the Joliet tree is gone or lacks /MARKER.CFG"
  fi
fi
[ $bad = 0 ] && echo "ok   every boot structure follows its image"
exit $bad
