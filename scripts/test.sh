#!/usr/bin/env bash
# Builds quadweb and runs every test twice: in an optimised build, then under
# AddressSanitizer and UndefinedBehaviorSanitizer (the web page's tests, whose
# WebAssembly the sanitizers cannot see into, in the first only); then the
# tests of drawing on several threads (label parallel) under ThreadSanitizer.
# Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUADWEB_DOS=ON -DQUADWEB_WEB=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUADWEB_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUADWEB_TSAN=ON \
  -DQUADWEB_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target parallel_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L parallel
