#!/usr/bin/env bash
# Masters a source image of about 200 MiB with many files and runs the
# serving benchmark on it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target serve_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/boot" "$work/tree/data"
head -c 4096 /dev/urandom > "$work/tree/boot/boot.img"
head -c 200M /dev/urandom > "$work/tree/data/big.bin"
for i in $(seq 1 2000); do echo "$i" > "$work/tree/data/f$i.txt"; done
genisoimage -quiet -o "$work/source.iso" -b boot/boot.img -no-emul-boot "$work/tree"
"$build/bench/serve_bench" "$work/source.iso" "${1:-2000}"
