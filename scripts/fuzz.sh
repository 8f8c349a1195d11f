#!/usr/bin/env bash
# Builds the line fuzzer with clang and runs it for a bounded time.
#   scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/options.sh
seconds=${1:-60}
clangxx=$(command -v clang++-19 || command -v clang++)
quadweb_configure build-fuzz RelWithDebInfo QUADWEB_FUZZ=ON -DCMAKE_CXX_COMPILER="$clangxx"
cmake --build build-fuzz --target fuzz_line
mkdir -p build-fuzz/corpus
# libFuzzer talks a lot; keep its log and show it whole only on a finding.
log=build-fuzz/fuzz.log
if build-fuzz/fuzz_line -max_total_time="$seconds" -max_len=16 -print_final_stats=1 \
     build-fuzz/corpus >"$log" 2>&1; then
  echo "fuzz_line: no finding in $seconds s ($(grep -o 'Done [0-9]* runs' "$log" || echo '? runs'))"
else
  cat "$log"
  echo "fuzz_line: FAILED (log above; the crashing input is saved in the current directory)"
  exit 1
fi
