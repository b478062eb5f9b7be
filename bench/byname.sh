#!/usr/bin/env bash
# Additions by name against additions by identifier and against xorriso, in
# the same run: N files of 3000 bytes ("f0000000.dat" ...) added with
# addfilename to the root or to one new directory of a bootable Rock Ridge + Joliet
# source (xorriso -R -J), in ascending or random order of name, then the
# first block read; the same count added with addfile by identifier; xorriso
# maps a directory of the same files and writes the edited copy (for up to
# XORRISO_MAX files, 10 000 by default: it takes minutes beyond).
#   bash bench/byname.sh [COUNTS...]   (default 1000 10000 100000)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build-bench byname_bench
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1000 10000 100000)
xmax=${XORRISO_MAX:-10000}
benchwork
mkdir -p "$work/tree/boot" "$work/tree/data"
head -c 4096 /dev/urandom > "$work/tree/boot/boot.img"
for i in $(seq 1 200); do echo "$i" > "$work/tree/data/file$i.txt"; done
xorriso -as mkisofs -quiet -R -J -b boot/boot.img -no-emul-boot -o "$work/source.iso" "$work/tree" 2>/dev/null

now() { date +%s.%N; }
elapsed() { echo "$(now) - $1" | bc; }

printf '%-8s %-7s %-7s %12s %12s %12s %10s %10s %10s\n' files where order byname byid xorriso \
    'name/id' 'name/xorr' 'us/add'
for n in "${counts[@]}"; do
    x=-
    if [ "$n" -le "$xmax" ]; then
        rm -rf "$work/add"
        mkdir -p "$work/add"
        (cd "$work/add" && head -c 3000 /dev/zero | tr '\0' x > f0000000.dat &&
            seq -f "f%07g.dat" 1 $((n - 1)) | xargs -r -n 2000 sh -c 'for f; do ln f0000000.dat "$f"; done' _)
    fi
    for where in root newdir; do
        if [ "$n" -le "$xmax" ]; then
            target=/; [ "$where" = newdir ] && target=/bench
            t=$(now)
            xorriso -indev "$work/source.iso" -outdev "$work/x.iso" -map "$work/add" "$target" \
                -commit >/dev/null 2>&1
            x=$(elapsed "$t")
            rm -f "$work/x.iso"
        fi
        for order in asc random; do
            read -r e us _ < <("$build/bench/byname_bench" "$work/source.iso" "$n" "$order" "$where" name)
            read -r i _ < <("$build/bench/byname_bench" "$work/source.iso" "$n" "$order" "$where" id)
            rx=-
            [ "$x" != - ] && rx=$(printf '%.4f' "$(echo "$e / $x" | bc -l)")
            xs=$x; [ "$x" != - ] && xs=$(printf '%.3f' "$x")
            printf '%-8s %-7s %-7s %10.4f s %10.4f s %10s s %10.2f %10s %10.2f\n' "$n" "$where" \
                "$order" "$e" "$i" "$xs" "$(echo "$e / $i" | bc -l)" "$rx" "$us"
        done
    done
done
