#!/usr/bin/env bash
# Bounded fuzzing of the table stream: build the fuzz preset (clang, ASan,
# UBSan, libFuzzer), replay the regression inputs, then fuzz for a few
# minutes from the generated seeds, the regressions and the shared corpus
# (read in place).  Any crash, hang, leak or failed invariant fails the step
# and leaves the input in $FUZZ_BUILD_DIR/run/artifacts/.
#
# FUZZ_SECONDS (default 120) and FUZZ_JOBS (default 2) make a longer run;
# see fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-120}
jobs=${FUZZ_JOBS:-2}
corpus=${VS_DBS_CORPUS:-../shared/corpus}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build"

run="$build/run"
rm -rf "$run/artifacts" "$run/seeds"
mkdir -p "$run/corpus" "$run/artifacts"
"$build/fuzz/fuzz_stream_replay" --write-seeds "$run/seeds"
"$build/fuzz/fuzz_stream_replay" fuzz/regressions

inputs=("$run/corpus" "$run/seeds" fuzz/regressions)
[ -d "$corpus" ] && inputs+=("$corpus")

set +e
"$build/fuzz/fuzz_stream" -fork="$jobs" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
  -max_len=16384 -dict=fuzz/dbf.dict -artifact_prefix="$run/artifacts/" \
  "${inputs[@]}" >"$run/fuzz.log" 2>&1
status=$?
set -e
grep -E '^#[0-9]+: cov' "$run/fuzz.log" | tail -n 3 || true
grep -E 'ERROR|invariant failed|Test unit written' "$run/fuzz.log" || true

found=$(find "$run/artifacts" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "fuzzing failed (exit $status, $found inputs in $run/artifacts):"
  find "$run/artifacts" -type f
  exit 1
fi
echo "fuzzing: no crash in ${seconds}s on $jobs workers"

# Conditions: a shorter run from the dictionary alone.
mkdir -p "$run/where" "$run/where-artifacts"
"$build/fuzz/fuzz_where" -max_total_time=$((seconds / 4)) -dict=fuzz/where.dict -max_len=256 \
  -artifact_prefix="$run/where-artifacts/" "$run/where" >"$run/where.log" 2>&1 || {
  echo "fuzzing the conditions failed:"; tail -n 20 "$run/where.log"; exit 1; }
echo "fuzzing the conditions: no failure in $((seconds / 4))s"
