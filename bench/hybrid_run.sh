#!/usr/bin/env bash
# Masters a hybrid look-alike of about 200 MiB (tests/hybrid/build.sh, with
# a large file in its tree) and runs the hybrid serving benchmark on it.
#   bench/hybrid_run.sh [LAYOUT]   (default: debian; ubuntu has a partition
#   tree at block 32, whose copies the edited image then serves too)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
benchbuild build hybrid_bench
benchwork
mkdir -p "$work/extra/data"
head -c 200M /dev/urandom > "$work/extra/data/big.bin"
bash tests/hybrid/build.sh "${1:-debian}" "$work/source.iso" "$work/extra"
"$build/bench/hybrid_bench" "$work/source.iso"
