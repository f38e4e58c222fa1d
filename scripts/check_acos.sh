#!/usr/bin/env bash
# Exhaustive check of the vectorised arc cosine, at every Highway target the processor runs,
# against the C library (some minutes per target on a loaded machine).
# Run it after touching the arc cosine in src/pair_kernels.cpp, or moving to another C library.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# The library's own build flags for the kernels: no contraction of a product and a sum.
g++ -std=c++17 -O2 -ffp-contract=off -Wall -Wextra -Isrc -Iinclude scripts/check_acos.cpp src/pair_kernels.cpp \
    -lhwy -o "$out"
"$out"
