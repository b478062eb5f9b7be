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
