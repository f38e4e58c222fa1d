#!/usr/bin/env bash
# Installs what is missing, builds from scratch into build/ and runs every test; then the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, then each
# fuzz target (clang, build-fuzz/) for a short while from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

# Any sanitizer report aborts the test that made it. Benchmarks are left out: they time
# the release build and have no tests.
rm -rf build-asan
cmake -S . -B build-asan -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-asan -j "$jobs"
(cd build-asan && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")

rm -rf build-fuzz
scripts/fuzz.sh 30
