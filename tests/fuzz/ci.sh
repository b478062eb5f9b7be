#!/usr/bin/env bash
# The test command's bounded fuzzing: each target fuzzed in turn for
# FUZZ_CI_SECONDS (60) with a fixed seed, one process, over the corpus the
# replay reads. A crash, timeout, leak or memory limit hit is written where
# the replay reads its inputs (image_fuzz, udf_fuzz: tests/fuzz/regress/, date_fuzz:
# tests/fuzz/dates/), to be committed as a seed, and fails the run.
#   ci.sh BUILD_DIR     (after the targets are built and fuzz.seeds ran)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$1
seconds=${FUZZ_CI_SECONDS:-60}
bin=$build/tests/fuzz
scratch=$build/ci
rm -rf "$scratch"
mkdir -p "$scratch/image" "$scratch/udf" "$scratch/date" tests/fuzz/regress

child=
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 1' TERM INT

# fuzz NAME TARGET ARTIFACTS [OPTION... CORPUS...]: runs TARGET, its log in
# the scratch directory; prints what it found. Status 1 on a finding.
fuzz() {
  local name=$1 target=$2 artifacts=$3
  shift 3
  local before
  before=$(ls "$artifacts")
  "$bin/$target" -seed=1 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" >"$scratch/$name.log" 2>&1 &
  child=$!
  wait "$child"
  local rc=$?
  child=
  local found
  found=$(comm -13 <(printf '%s\n' "$before") <(ls "$artifacts"))
  if [ "$rc" -ne 0 ] || [ -n "$found" ]; then
    echo "fuzz.ci: $target stopped with status $rc; log $scratch/$name.log" >&2
    tail -n 40 "$scratch/$name.log" >&2
    for f in $found; do
      echo "fuzz.ci: finding kept as $artifacts/$f" >&2
    done
    return 1
  fi
  grep -E '^stat::number_of_executed_units' "$scratch/$name.log" |
    sed "s/^/fuzz.ci: $target /" >&2
  return 0
}

status=0
fuzz image image_fuzz tests/fuzz/regress -max_len=300000 -dict=tests/fuzz/image.dict \
  "$scratch/image" "$bin/seeds" tests/fuzz/regress || status=1
# The UDF anchor lies at sector 256: inputs long enough to hold it.
fuzz udf udf_fuzz tests/fuzz/regress -max_len=1200000 "$scratch/udf" "$bin/seeds" tests/fuzz/regress ||
  status=1
fuzz date date_fuzz tests/fuzz/dates -max_len=128 "$scratch/date" tests/fuzz/dates || status=1
exit "$status"
