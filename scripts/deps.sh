#!/usr/bin/env bash
# Installs the Debian packages quadweb needs, when they are missing.
#   scripts/deps.sh run    what building and running needs
#   scripts/deps.sh test   that, plus what the tests and benchmarks need
set -euo pipefail

run_packages=(build-essential cmake ninja-build pkg-config libsdl2-dev libx11-dev libpng-dev libchafa-dev
              libgif-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool x11-utils imagemagick
               python3 python3-pil python3-xlib clang-format-14 clang-14 libclang-rt-14-dev lld dosbox tmux)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
