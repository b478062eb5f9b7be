#!/usr/bin/env bash
# Additions against xorriso and pycdlib making the same edit, in the same run:
# N files of 3000 bytes added to the root or to one new directory, in
# ascending, descending or random identifier order (editableiso: additions,
# then the first block read); xorriso maps a directory of the same files
# and writes the edited copy; pycdlib adds the files and writes the copy
# (for up to PYCDLIB_MAX files, 10 000 by default: it is slow beyond).
#   bash bench/edits.sh [COUNTS...]   (default 1000 10000 30000 100000)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build-bench edit_bench
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1000 10000 30000 100000)
pymax=${PYCDLIB_MAX:-10000}
benchwork
mkdir -p "$work/tree/boot" "$work/tree/data"
head -c 4096 /dev/urandom > "$work/tree/boot/boot.img"
for i in $(seq 1 200); do echo "$i" > "$work/tree/data/f$i.txt"; done
genisoimage -quiet -o "$work/source.iso" -b boot/boot.img -no-emul-boot "$work/tree"

now() { date +%s.%N; }
elapsed() { echo "$(now) - $1" | bc; }

printf '%-8s %-7s %-7s %12s %12s %12s %10s %10s\n' files where order editableiso xorriso pycdlib \
    'e/xorriso' 'e/pycdlib'
for n in "${counts[@]}"; do
    rm -rf "$work/add"
    mkdir -p "$work/add"
    # Hard links of a few files (a file system allows some 65 000 links each).
    (cd "$work/add" && for i in $(seq 0 50000 $((n - 1))); do
        head -c 3000 /dev/zero | tr '\0' x > "$(printf 'F%08d.DAT' "$i")"
        seq -f "F%08g.DAT" $((i + 1)) $((i + 49999 < n - 1 ? i + 49999 : n - 1)) |
            xargs -r -n 2000 sh -c 'b=$0; for f; do ln "$b" "$f"; done' "$(printf 'F%08d.DAT' "$i")"
    done)
    [ "$(ls "$work/add" | wc -l)" -eq "$n" ] || { echo "edits.sh: could not make $n files" >&2; exit 1; }
    for where in root newdir; do
        target=/; [ "$where" = newdir ] && target=/BENCH
        t=$(now)
        xorriso -indev "$work/source.iso" -outdev "$work/x.iso" -map "$work/add" "$target" \
            -commit >/dev/null 2>&1
        x=$(elapsed "$t")
        rm -f "$work/x.iso"
        p=-
        if [ "$n" -le "$pymax" ]; then
            t=$(now)
            /usr/bin/python3 - "$work/source.iso" "$work/add" "$where" "$work/p.iso" <<'EOF'
import os, sys, pycdlib
src, add, where, out = sys.argv[1:]
iso = pycdlib.PyCdlib()
iso.open(src)
base = '/'
if where == 'newdir':
    iso.add_directory('/BENCH')
    base = '/BENCH/'
for name in sorted(os.listdir(add)):
    iso.add_file(os.path.join(add, name), base + name + ';1')
iso.write(out)
iso.close()
EOF
            p=$(printf '%.3f' "$(elapsed "$t")")
            rm -f "$work/p.iso"
        fi
        for order in asc desc random; do
            e=$("$build/bench/edit_bench" "$work/source.iso" "$n" "$order" "$where" | cut -d' ' -f1)
            rx=$(echo "$e / $x" | bc -l)
            rp=-
            [ "$p" != - ] && rp=$(printf '%.4f' "$(echo "$e / $p" | bc -l)")
            printf '%-8s %-7s %-7s %10.4f s %10.3f s %10s s %10.4f %10s\n' "$n" "$where" "$order" \
                "$e" "$x" "$p" "$rx" "$rp"
        done
    done
done
