#!/usr/bin/env bash
# Opening and serving directory-heavy sources: genisoimage masters trees of
# 10 000, 100 000 and 300 000 empty files (1 000 per directory, 100 per
# directory for the smallest); load_bench prints the time to open, the hook
# memory per directory record, and streaming and random single-block reads
# of the image against pread of the source in the same run; then the open
# of a -partition_offset 16 image against the same tree without it.
#   bash bench/load.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j6 --target load_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for spec in 100x100 100x1000 300x1000; do
    dirs=${spec%x*} per=${spec#*x}
    rm -rf "$work/tree"
    mkdir -p "$work/tree/boot"
    head -c 2048 /dev/urandom > "$work/tree/boot/boot.img"
    for i in $(seq 0 $((dirs - 1))); do
        mkdir "$work/tree/d$i"
        (cd "$work/tree/d$i" && seq -f "f%g.txt" 0 $((per - 1)) | xargs touch)
    done
    genisoimage -quiet -o "$work/src.iso" -b boot/boot.img -no-emul-boot "$work/tree"
    # Records: per directory its files, "." and ".."; the root's own.
    records=$((dirs * (per + 2) + dirs + 3 + 3))
    echo "== $((dirs * per)) files, $records directory records"
    "$build/bench/load_bench" "$work/src.iso" "$records"
done
# The partition tree of -partition_offset 16 (xorriso), recognised and kept
# at open: 4 000 and 8 000 directories of 5 files, each against the same
# tree mastered without it in the same run. The ratio stays flat as the
# tree doubles when the recognition is proportional.
for dirs in 4000 8000; do
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    head -c 2048 /dev/urandom > "$work/tree/boot.img"
    for i in $(seq 0 $((dirs - 1))); do
        mkdir -p "$work/tree/g$((i / 100))/d$i"
        (cd "$work/tree/g$((i / 100))/d$i" && seq -f "f%g.txt" 0 4 | xargs touch)
    done
    for kind in plain part; do
        extra=()
        [ "$kind" = part ] && extra=(-partition_offset 16)
        xorriso -report_about FAILURE -as mkisofs -o "$work/$kind.iso" -r -J "${extra[@]}" \
            -b boot.img -no-emul-boot "$work/tree" 2>/dev/null
    done
    records=$((dirs * 8 + dirs / 100 * 3 + 3))
    plain=$("$build/bench/load_bench" "$work/plain.iso" "$records" | head -1 | awk '{print $2}')
    part=$("$build/bench/load_bench" "$work/part.iso" "$records" | head -1 | awk '{print $2}')
    echo "== $((dirs * 5)) files in $dirs directories, -partition_offset 16:" \
        "open $part s against $plain s without it ($(awk "BEGIN{printf \"%.2f\", $part / $plain}") ×)"
done
