#!/usr/bin/env bash
# Builds the benchmarks in Release and prints one table: per_frame is the time of one
# tracker update averaged over the sequence. Extra arguments go to the benchmark, e.g.
#   scripts/bench.sh --benchmark_filter=Track --benchmark_repetitions=5
# The real sequences are read from data/sequences unless TAVRIN_DATA_DIR names another folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TAVRIN_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavrin_bench >/dev/null

# Console format with counters; the context block (CPU, caches, load) goes to stderr.
"$build/tavrin_bench" --benchmark_counters_tabular=true --benchmark_min_time=0.5 "$@"
