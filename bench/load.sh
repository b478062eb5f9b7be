#!/usr/bin/env bash
# Opening and serving directory-heavy sources: genisoimage masters trees of
# 10 000, 100 000 and 300 000 empty files (1 000 per directory, 100 per
# directory for the smallest); load_bench prints the time to open, the hook
# memory per directory record, and streaming and random single-block reads
# of the image against pread of the source in the same run. Then xorriso
# masters trees of 20 000 and 100 000 files with Rock Ridge (-R) and with
# Rock Ridge and Joliet (-R -J), each opened in the default mode (fields
# served as zeros) and in the extended mode (Rock Ridge kept); their records
# are those of the primary tree. Last, the open of -partition_offset 16
# images against the same trees without the partition set.
#   bash bench/load.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build-bench load_bench
benchwork
# maketree DIRS PER: DIRS directories of PER empty files and a boot image.
maketree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/boot"
    head -c 2048 /dev/urandom > "$work/tree/boot/boot.img"
    for i in $(seq 0 $(($1 - 1))); do
        mkdir "$work/tree/d$i"
        (cd "$work/tree/d$i" && seq -f "f%g.txt" 0 $(($2 - 1)) | xargs touch)
    done
}
# Records: per directory its files, "." and ".."; the root's own ("." and
# "..", boot and its two, the boot image) and one per directory in it.
records() { echo $(($1 * ($2 + 2) + $1 + 3 + 3)); }
for spec in 100x100 100x1000 300x1000; do
    dirs=${spec%x*} per=${spec#*x}
    maketree "$dirs" "$per"
    genisoimage -quiet -o "$work/src.iso" -b boot/boot.img -no-emul-boot "$work/tree"
    echo "== $((dirs * per)) files, $(records "$dirs" "$per") directory records"
    "$build/bench/load_bench" "$work/src.iso" "$(records "$dirs" "$per")"
done
for spec in 20x1000 100x1000; do
    dirs=${spec%x*} per=${spec#*x}
    maketree "$dirs" "$per"
    for opts in "-R" "-R -J"; do
        # shellcheck disable=SC2086
        xorriso -as mkisofs -quiet $opts -o "$work/src.iso" -b boot/boot.img -no-emul-boot \
            "$work/tree" 2>/dev/null
        echo "== xorriso $opts: $((dirs * per)) files, $(records "$dirs" "$per") directory records"
        for mode in default extended; do
            "$build/bench/load_bench" "$work/src.iso" "$(records "$dirs" "$per")" "$mode" |
                head -1
        done
    done
done
# The partition tree of -partition_offset 16 (xorriso), recognised and kept
# at open: 4 000 and 8 000 directories of 5 files, 100 to a directory of
# the root, each against the same tree mastered without it in the same
# run. The ratio stays flat as the tree doubles when the recognition is
# proportional.
for dirs in 4000 8000; do
    rm -rf "$work/tree"
    mkdir -p "$work/tree/boot"
    head -c 2048 /dev/urandom > "$work/tree/boot/boot.img"
    for i in $(seq 0 $((dirs - 1))); do
        mkdir -p "$work/tree/g$((i / 100))/d$i"
        (cd "$work/tree/g$((i / 100))/d$i" && seq -f "f%g.txt" 0 4 | xargs touch)
    done
    for kind in plain part; do
        extra=()
        [ "$kind" = part ] && extra=(-partition_offset 16)
        xorriso -as mkisofs -quiet -r -J "${extra[@]}" -o "$work/$kind.iso" \
            -b boot/boot.img -no-emul-boot "$work/tree" 2>/dev/null
    done
    # Records: per directory its files, "." and ".." and its own; per
    # directory of the root the same; the root's.
    n=$((dirs * 8 + dirs / 100 * 3 + 6))
    plain=$("$build/bench/load_bench" "$work/plain.iso" "$n" | sed -n 's/.*open \([0-9.]*\) s.*/\1/p')
    part=$("$build/bench/load_bench" "$work/part.iso" "$n" | sed -n 's/.*open \([0-9.]*\) s.*/\1/p')
    echo "== $((dirs * 5)) files in $dirs directories, -partition_offset 16:" \
        "open $part s against $plain s without it ($(awk "BEGIN{printf \"%.2f\", $part / $plain}") ×)"
done
