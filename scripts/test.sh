#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors, and
# runs every test: the fuzz targets' replays under clang's sanitizers first,
# then a bounded fuzzing run of each target alongside the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer,
# replaying the seed corpus and every recorded finding.
fuzz=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -DEDITABLEISO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DEDITABLEISO_WERROR=ON
cmake --build "$fuzz" -j"$(nproc)" --target image_fuzz udf_fuzz date_fuzz fuzz_seeds
ctest --test-dir "$fuzz" --output-on-failure -R '^fuzz\.'

# Then each target fuzzed for a bounded time (tests/fuzz/ci.sh: a minute
# each, one process, a fixed seed) while the rest builds and runs; a
# finding is kept where the replay reads it and fails the run.
bash tests/fuzz/ci.sh "$fuzz" &
fuzzing=$!
trap 'kill "$fuzzing" 2>/dev/null || true' EXIT

# The test of sealed images read from many threads at once, over the
# library's sources built with ThreadSanitizer.
tsan=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan" -DEDITABLEISO_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEDITABLEISO_WERROR=ON
cmake --build "$tsan" -j"$(nproc)" --target sealed_tsan
ctest --test-dir "$tsan" --output-on-failure -R '^tsan\.'

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEDITABLEISO_WERROR=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

if ! wait "$fuzzing"; then
  echo "test.sh: the bounded fuzzing found a fault (see above)" >&2
  exit 1
fi
trap - EXIT
echo "test.sh: bounded fuzzing found nothing"
