#!/usr/bin/env bash
# Opening and serving directory-heavy sources: genisoimage masters trees of
# 10 000, 100 000 and 300 000 empty files (1 000 per directory, 100 per
# directory for the smallest); load_bench prints the time to open, the hook
# memory per directory record, and streaming and random single-block reads
# of the image against pread of the source in the same run.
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
