#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz, writes the seed corpus
# and fuzzes in fork mode. FUZZ_SECONDS (900), FUZZ_JOBS (nproc - 1) and
# FUZZ_TARGET (image_fuzz or date_fuzz) change what it does.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${FUZZ_BUILD_DIR:-build-fuzz}
target=${FUZZ_TARGET:-image_fuzz}
seconds=${FUZZ_SECONDS:-900}
jobs=${FUZZ_JOBS:-$(($(nproc) > 1 ? $(nproc) - 1 : 1))}

CC=clang CXX=clang++ cmake -S . -B "$build" -DEDITABLEISO_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEDITABLEISO_WERROR=ON >/dev/null
cmake --build "$build" --target image_fuzz date_fuzz fuzz_seeds -j"$(nproc)"

run=$build/run
mkdir -p "$run/artifacts"
if [ "$target" = date_fuzz ]; then
  mkdir -p "$run/dcorpus"
  corpus=("$run/dcorpus" tests/fuzz/dates)
  opts=(-max_len=128)
else
  sh tests/fuzz/mkseeds.sh "$build/tests/fuzz/fuzz_seeds" "$build/tests/fuzz/seeds"
  mkdir -p "$run/corpus"
  corpus=("$run/corpus" "$build/tests/fuzz/seeds")
  opts=(-max_len=300000 -dict=tests/fuzz/image.dict)
fi
exec "$build/tests/fuzz/$target" -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 \
  -ignore_timeouts=1 -rss_limit_mb=2048 -timeout=10 -max_total_time="$seconds" \
  -artifact_prefix="$run/artifacts/" "${opts[@]}" "${corpus[@]}"
