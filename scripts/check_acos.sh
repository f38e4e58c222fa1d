#!/usr/bin/env bash
# Exhaustive check of the vectorised arc cosine against the C library (about 15 s).
# Run it after touching src/acos_detail.h or moving to another C library.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
g++ -std=c++17 -O2 -ffp-contract=off -Wall -Wextra -Isrc scripts/check_acos.cpp -o "$out"
"$out"
