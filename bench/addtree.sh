#!/usr/bin/env bash
# editiso write --add-tree of 10 000 and 100 000 files (100 per directory,
# 10 bytes each) into a small Rock Ridge source, against xorriso mapping
# the same tree into the same source and writing the image, and against
# the library's own additions of the same entries (readers in memory) and
# the write of that image (addtree_bench). Prints the seconds of each and
# the ratios editiso / xorriso and editiso / (library + reading the files,
# measured as cat of every file).
#   bash bench/addtree.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build-bench addtree_bench editiso
benchwork
mkdir -p "$work/src/boot"
head -c 2048 /dev/urandom > "$work/src/boot/boot.img"
genisoimage -quiet -R -J -o "$work/src.iso" -b boot/boot.img -no-emul-boot "$work/src"
now() { date +%s.%N; }
for files in 10000 100000; do
    dirs=$((files / 100))
    rm -rf "$work/tree"
    for d in $(seq 0 $((dirs - 1))); do
        mkdir -p "$work/tree/d$d"
        (cd "$work/tree/d$d" && for f in $(seq 0 99); do printf '0123456789' > "f$f.txt"; done)
    done
    sync
    a=$(now); find "$work/tree" -type f -exec cat {} + > /dev/null; b=$(now)
    readall=$(echo "$b - $a" | bc)
    a=$(now)
    "$build/tools/editiso/editiso" write "$work/src.iso" -o "$work/out.iso" -q --add-tree "/t=$work/tree"
    b=$(now); editiso=$(echo "$b - $a" | bc)
    a=$(now)
    xorriso -indev "$work/src.iso" -outdev "$work/x.iso" -boot_image any replay \
        -map "$work/tree" /t -commit >/dev/null 2>&1
    b=$(now); xor=$(echo "$b - $a" | bc)
    lib=$("$build/bench/addtree_bench" "$work/src.iso" "$dirs" 100 10 "$work/lib.iso")
    add=$(echo "$lib" | awk '/^add/ { print $2 }') write=$(echo "$lib" | awk '/^write/ { print $2 }')
    base=$(echo "$add + $write + $readall" | bc)
    printf '== %d files in %d directories\n' "$files" "$dirs"
    printf 'editiso write --add-tree  %8.3f s\n' "$editiso"
    printf 'xorriso -map, written     %8.3f s   editiso / xorriso %6.2f\n' "$xor" "$(echo "$editiso / $xor" | bc -l)"
    printf 'library adds %6.3f s, writes %6.3f s, files read %6.3f s: %8.3f s   editiso / that %6.2f\n' \
        "$add" "$write" "$readall" "$base" "$(echo "$editiso / $base" | bc -l)"
    rm -f "$work/out.iso" "$work/x.iso" "$work/lib.iso"
done
