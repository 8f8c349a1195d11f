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
# The tests end runs with SIGINT, SIGTERM and SIGHUP and expect them to work,
# but quadweb keeps a signal that was ignored when it started ignored (as
# under nohup), and a script's background job starts with SIGINT ignored: the
# tests get the default actions back whatever this script was started with.
tests() { env --default-signal=HUP,INT,TERM ctest --no-tests=error "$@"; }

# Every part (the DOS program, the web page, ...) and its tests.
mapfile -t parts < <(quadweb_all_parts)
quadweb_configure build Release "${parts[@]}"
cmake --build build -j "$jobs"
tests --test-dir build --output-on-failure -j "$jobs"

quadweb_configure build-sanitize RelWithDebInfo QUADWEB_TESTS=ON QUADWEB_BENCH=ON QUADWEB_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
tests --test-dir build-sanitize --output-on-failure -j "$jobs"

quadweb_configure build-tsan RelWithDebInfo QUADWEB_TESTS=ON QUADWEB_TSAN=ON
cmake --build build-tsan -j "$jobs" --target parallel_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  tests --test-dir build-tsan --output-on-failure -j "$jobs" -L parallel
