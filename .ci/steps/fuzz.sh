#!/usr/bin/env bash
# Bounded fuzzing of the table stream and of the host's rows: build the fuzz
# preset (clang, ASan, UBSan, libFuzzer), replay the regression inputs, then
# fuzz each target from its generated seeds, its regressions and the shared
# corpus (read in place).  Any crash, hang, leak or failed invariant fails
# the step and leaves the input in $FUZZ_BUILD_DIR/run/artifacts/ (or
# run/render-artifacts/).
#
# FUZZ_SECONDS (default 120) is the time of the two targets together, half
# each; FUZZ_JOBS (default 2) the workers.  See fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-120}
half=$((seconds / 2))
jobs=${FUZZ_JOBS:-2}
corpus=${VS_DBS_CORPUS:-../shared/corpus}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build"

run="$build/run"

# fuzz WHAT LOG ARTIFACTS TARGET OPTION... -- INPUT...: runs the target for
# $half seconds on $jobs workers; any crash, hang, leak or failed invariant
# (an exit status or an input left in ARTIFACTS) fails the step.
fuzz() {
  local what=$1 log=$2 artifacts=$3 target=$4 status found
  shift 4
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  set +e
  "$target" -fork="$jobs" -max_total_time="$half" -timeout=30 "${options[@]}" -artifact_prefix="$artifacts/" \
    "$@" >"$log" 2>&1
  status=$?
  set -e
  grep -E '^#[0-9]+: cov' "$log" | tail -n 3 || true
  grep -E 'ERROR|invariant failed|Test unit written' "$log" || true
  found=$(find "$artifacts" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "$what failed (exit $status, $found inputs in $artifacts):"
    find "$artifacts" -type f
    exit 1
  fi
}

rm -rf "$run/artifacts" "$run/seeds"
mkdir -p "$run/corpus" "$run/artifacts"
"$build/fuzz/fuzz_stream_replay" --write-seeds "$run/seeds"
"$build/fuzz/fuzz_stream_replay" fuzz/regressions
inputs=("$run/corpus" "$run/seeds" fuzz/regressions)
[ -d "$corpus" ] && inputs+=("$corpus")
fuzz fuzzing "$run/fuzz.log" "$run/artifacts" "$build/fuzz/fuzz_stream" \
  -rss_limit_mb=2048 -max_len=16384 -dict=fuzz/dbf.dict -- "${inputs[@]}"
echo "fuzzing: no crash in ${half}s on $jobs workers"

# The host's rows: a table, its memo file and .cpg from one input.  Memory
# is bounded: no allocation over 64 MiB, no worker over 1 GiB resident
# (the sanitizers' own memory included).
rm -rf "$run/render-artifacts" "$run/render-seeds"
mkdir -p "$run/render-corpus" "$run/render-artifacts"
"$build/fuzz/fuzz_render_replay" fuzz/render-regressions
render_tables=(--tables host/tests/fixtures)
[ -d "$corpus" ] && render_tables+=(--tables "$corpus")
"$build/fuzz/fuzz_render_replay" --write-seeds "$run/render-seeds" --generated "${render_tables[@]}"
fuzz "fuzzing the rows" "$run/render.log" "$run/render-artifacts" "$build/fuzz/fuzz_render" \
  -rss_limit_mb=1024 -malloc_limit_mb=64 -max_len=20000 -dict=fuzz/render.dict -- \
  "$run/render-corpus" "$run/render-seeds" fuzz/render-regressions
echo "fuzzing the rows: no failure in ${half}s on $jobs workers"

# Conditions: a shorter run from the dictionary alone.
mkdir -p "$run/where" "$run/where-artifacts"
"$build/fuzz/fuzz_where" -max_total_time=$((seconds / 4)) -dict=fuzz/where.dict -max_len=256 \
  -artifact_prefix="$run/where-artifacts/" "$run/where" >"$run/where.log" 2>&1 || {
  echo "fuzzing the conditions failed:"; tail -n 20 "$run/where.log"; exit 1; }
echo "fuzzing the conditions: no failure in $((seconds / 4))s"
