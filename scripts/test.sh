#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors, and
# runs every test: the fuzz targets' replays under clang's sanitizers first,
# then the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer,
# replaying the seed corpus and every recorded finding.
fuzz=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -DEDITABLEISO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$fuzz" -j"$(nproc)" --target image_fuzz date_fuzz fuzz_seeds
ctest --test-dir "$fuzz" --output-on-failure -R '^fuzz\.'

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
