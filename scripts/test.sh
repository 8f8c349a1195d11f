#!/usr/bin/env bash
# Builds quadweb and runs every test twice: in an optimised build, then under
# AddressSanitizer and UndefinedBehaviorSanitizer (the web page's tests, whose
# WebAssembly the sanitizers cannot see into, in the first only); then the
# tests of drawing on several threads (label parallel) under ThreadSanitizer.
# Installs what is missing. Each build names every option it builds with
# (scripts/options.sh), and a ctest that finds no tests fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/options.sh
scripts/deps.sh test
jobs=$(nproc)

# Every part (the DOS program, the web page, ...) and its tests.
mapfile -t parts < <(quadweb_all_parts)
quadweb_configure build Release "${parts[@]}"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

quadweb_configure build-sanitize RelWithDebInfo QUADWEB_TESTS=ON QUADWEB_BENCH=ON QUADWEB_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j "$jobs"

quadweb_configure build-tsan RelWithDebInfo QUADWEB_TESTS=ON QUADWEB_TSAN=ON
cmake --build build-tsan -j "$jobs" --target parallel_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" -L parallel
