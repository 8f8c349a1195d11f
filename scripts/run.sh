#!/usr/bin/env bash
# Builds quadweb (installing what is missing) and runs it with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUADWEB_TESTS=OFF -DQUADWEB_BENCH=OFF >/dev/null
cmake --build build --target quadweb
exec build/quadweb "$@"
