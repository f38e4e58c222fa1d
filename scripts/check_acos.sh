#!/usr/bin/env bash
# Exhaustive check of the vectorised arc cosine, at every vector width the processor runs,
# against the C library (about 40 s per width).
# Run it after touching src/acos_detail.h or src/lane_kernels.inc, or moving to another C library.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
g++ -std=c++17 -O2 -ffp-contract=off -Wall -Wextra -Isrc -Iinclude scripts/check_acos.cpp -o "$out"
"$out"
