#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, into build-fuzz/) when needed and runs each for
# SECONDS, one after the other, from a scratch copy of its seed corpus under fuzz/corpus/.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (default: every target)
# Inputs that crash are kept in build-fuzz/fuzz-artifacts/<target>/; exits non-zero on any.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_mot_parser fuzz_csv_reader fuzz_tool_readers fuzz_lapjv fuzz_associate fuzz_ocsort_update)
fi

build=build-fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DTAVRIN_FUZZ=ON -DTAVRIN_BUILD_TESTS=OFF \
    -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_INSTALL=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for t in "${targets[@]}"; do
  work="$scratch/$t"
  mkdir -p "$work/corpus" "$work/tmp"
  cp fuzz/corpus/"$t"/* "$work/corpus/"
  artifacts="$build/fuzz-artifacts/$t"
  mkdir -p "$artifacts"
  status=0
  # The targets write their input files under TMPDIR; libFuzzer adds new inputs to the
  # scratch corpus only.
  TMPDIR="$work/tmp" "$build/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/corpus" >"$work/log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  if [ "$status" -eq 0 ]; then
    echo "$t: ${runs:-?} runs in ${seconds} s, corpus $(ls "$work/corpus" | wc -l) inputs, no failure"
  else
    echo "$t: FAILED (exit $status) after ${runs:-?} runs; inputs kept in $artifacts/"
    grep -E -A30 '^==[0-9]+==ERROR|runtime error|check failed|deadly signal|ALARM|out-of-memory' "$work/log" | head -60 || tail -40 "$work/log"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
