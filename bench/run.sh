#!/usr/bin/env bash
# Masters a source image of about 200 MiB with many files and runs the
# serving benchmark on it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build serve_bench
benchwork
mkdir -p "$work/tree/boot" "$work/tree/data"
head -c 4096 /dev/urandom > "$work/tree/boot/boot.img"
head -c 200M /dev/urandom > "$work/tree/data/big.bin"
for i in $(seq 1 2000); do echo "$i" > "$work/tree/data/f$i.txt"; done
genisoimage -quiet -o "$work/source.iso" -b boot/boot.img -no-emul-boot "$work/tree"
"$build/bench/serve_bench" "$work/source.iso" "${1:-2000}"
