#!/usr/bin/env bash
# Installs what is missing, builds from scratch into build/ and runs every test; then the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, the tests of
# parallel tracking under ThreadSanitizer in build-tsan/, the filter and kernel tests built with
# -march=native in build-native/, then each
# fuzz target (clang, build-fuzz/) for a short while from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

# The Python package, installed the way a user installs it (a venv over Debian's packages,
# nothing downloaded), then its tests with Debian's pytest; they compare with build/.
rm -rf build/python-venv python/build
/usr/bin/python3 -m venv --system-site-packages build/python-venv
build/python-venv/bin/pip install --quiet --no-build-isolation --no-index ./python
TAVRIN_BUILD_DIR="$PWD/build" build/python-venv/bin/python -m pytest -q python/tests

# Any sanitizer report aborts the test that made it. Benchmarks are left out: they time
# the release build and have no tests.
rm -rf build-asan
cmake -S . -B build-asan -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-asan -j "$jobs"
(cd build-asan && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")

# ThreadSanitizer: trackers in several threads at once, and tavrin track's parallel run.
# Only those two are built, so this stays quick.
rm -rf build-tsan
cmake -S . -B build-tsan -DTAVRIN_TSAN=ON -DTAVRIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan -j "$jobs" --target test_parallel_tracking tavrin
(cd build-tsan && ctest --output-on-failure -R '^(ParallelTracking\.|tavrin_track\.parallel_same_as_serial$)')

# Built for the processor it runs on (-march=native), the filter and the kernels still give the
# recorded results.
rm -rf build-native
cmake -S . -B build-native -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-march=native -DTAVRIN_BUILD_APPS=OFF \
  -DTAVRIN_BUILD_BENCH=OFF
cmake --build build-native -j "$jobs" --target test_kalmanfilter test_transcript test_association
(cd build-native && ctest --output-on-failure -R '^(KalmanFilter\.|Sequences/TranscriptTest|PairKernels\.)')

rm -rf build-fuzz
scripts/fuzz.sh 30
