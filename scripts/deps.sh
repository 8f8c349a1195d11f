#!/usr/bin/env bash
# Installs the Debian packages quadweb needs, when they are missing.
#   scripts/deps.sh run    what building and running needs
#   scripts/deps.sh web    that, plus what the web page's build needs (-DQUADWEB_WEB=ON)
#   scripts/deps.sh windows  that, plus what the Windows build needs (-DQUADWEB_WINDOWS=ON):
#                          mingw-w64, and dpkg-dev to unpack the libpng and giflib sources
#   scripts/deps.sh test   all of that, plus what the tests and benchmarks need (wine)
#   scripts/deps.sh --list LIST   print LIST's packages for this release, install nothing
# Debian 12 (bookworm) and 13 (trixie) are both served: the few packages whose
# names carry a version they do not share come from the release's own list
# below; every other name is the same on both (the formatter and the fuzzer's
# clang are version 19 on both, so the format check means the same on each).
# QUADWEB_RELEASE=bookworm|trixie names the release instead of /etc/os-release.
set -euo pipefail

run_packages=(build-essential cmake ninja-build pkg-config libsdl2-dev libx11-dev libxrandr-dev libwayland-dev
              libpng-dev libchafa-dev libgif-dev libdecor-0-plugin-1-cairo libavcodec-dev libavformat-dev
              libavutil-dev)
web_packages=(clang-19 lld-19 wasi-libc esbuild)
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev zip nsis)
test_packages=(nodejs node-typescript chromium libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool x11-utils imagemagick
               python3 python3-pil python3-xlib clang-format-19 libclang-rt-19-dev lld dosbox tmux
               dpkg-dev debhelper lintian desktop-file-utils appstream bash-completion man-db
               xscreensaver weston xwayland debootstrap wine wine64 ffmpeg python3-numpy xserver-xorg-core
               xserver-xorg-video-dummy)
bookworm_packages=(libweston-10-dev)
trixie_packages=(libweston-14-dev)

release=${QUADWEB_RELEASE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
case $release in
  bookworm) release_packages=("${bookworm_packages[@]}") ;;
  trixie) release_packages=("${trixie_packages[@]}") ;;
  *) echo "scripts/deps.sh: Debian 12 (bookworm) or 13 (trixie) is needed, not '$release'" >&2; exit 2 ;;
esac

list=false
if [ "${1:-}" = --list ]; then list=true; shift; fi
case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  web) wanted=("${run_packages[@]}" "${web_packages[@]}") ;;
  windows) wanted=("${run_packages[@]}" "${windows_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${web_packages[@]}" "${windows_packages[@]}" "${test_packages[@]}"
        "${release_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh [--list] [run|web|windows|test]" >&2; exit 2 ;;
esac

if $list; then printf '%s\n' "${wanted[@]}"; exit 0; fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm comes with some builds of nodejs (which then conflict with Debian's npm)
# and separately with Debian's own.
if [ "${1:-run}" = test ] && ! command -v npm >/dev/null; then missing+=(npm); fi
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
