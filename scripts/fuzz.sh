#!/usr/bin/env bash
# Builds the line fuzzer with clang and runs it for a bounded time.
#   scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
clangxx=$(command -v clang++ || command -v clang++-14)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clangxx" \
  -DQUADWEB_FUZZ=ON -DQUADWEB_TESTS=OFF -DQUADWEB_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzz_line
mkdir -p build-fuzz/corpus
build-fuzz/fuzz_line -max_total_time="$seconds" -max_len=16 -print_final_stats=1 build-fuzz/corpus
