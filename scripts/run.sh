#!/usr/bin/env bash
# Builds quadweb (installing what is missing) and runs it with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/options.sh
scripts/deps.sh run
# The program alone: every part and mode off (scripts/test.sh turns them on
# again in the same folder).
quadweb_configure build Release
cmake --build build --target quadweb
exec build/quadweb "$@"
