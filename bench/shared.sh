#!/usr/bin/env bash
# Many images over one source: genisoimage masters an installer-like tree
# of 20 000 small files in 200 directories (Rock Ridge and Joliet); then
# 1 000 images sharing its loaded tree each add one file, into the root
# and into a directory of 100 files, against images opened on their own.
#   bash bench/shared.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build-bench shared_bench
benchwork
mkdir -p "$work/tree/isolinux"
head -c 2048 /dev/urandom > "$work/tree/isolinux/boot.img"
for i in $(seq 0 199); do
    mkdir -p "$work/tree/pool/p$i"
    (cd "$work/tree/pool/p$i" && seq -f "package-%g.deb" 0 99 | xargs -n 100 sh -c 'for f; do echo "$f" > "$f"; done' _)
done
genisoimage -quiet -R -J -o "$work/src.iso" -b isolinux/boot.img -no-emul-boot "$work/tree"
for dir in "" "pool/p7"; do
    "$build/bench/shared_bench" "$work/src.iso" 1000 "$dir"
done
