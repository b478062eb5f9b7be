# Shared by the benchmark scripts (sourced after `set -euo pipefail`).

# benchbuild DEFAULT TARGET...: builds the targets in Release from the
# project's root (the current directory afterwards), in $BUILD_DIR or else
# DEFAULT, and sets build to that directory.
benchbuild() {
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  build=${BUILD_DIR:-$1}
  shift
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j6 --target "$@" >/dev/null
}

# benchwork: sets work to a scratch directory removed when the script exits.
benchwork() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# calc EXPRESSION: awk's value of it. seconds COMMAND...: how long it runs
# (its output dropped). best COMMAND...: the shortest of three runs.
calc() { awk "BEGIN { print $1 }"; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); calc "$t1 - $t0"; }
best() {
  local b= s
  for _ in 1 2 3; do
    s=$(seconds "$@")
    if [ -z "$b" ] || [ "$(calc "$s < $b")" = 1 ]; then b=$s; fi
  done
  echo "$b"
}
