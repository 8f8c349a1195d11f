#!/usr/bin/env bash
# Builds quadweb for other Debian architectures and tests each: a cross build
# with its toolchain file (cmake/toolchains/ARCH.cmake) whose tests run under
# the emulator it names (or natively: i386), then its .deb, built and checked
# by the package test (tests/e2e/package_test.sh, lintian among it). Run by
# scripts/chroot.sh ports in the ports' chroot, which has every tool and each
# architecture's libraries; the packages are left in QUADWEB_PORTS_OUT.
#   scripts/port.sh ARCH...
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/options.sh
jobs=$(nproc)
out=${QUADWEB_PORTS_OUT:-build-ports}
mkdir -p "$out"
tests() { env --default-signal=HUP,INT,TERM ctest --no-tests=error "$@"; }
# Not run here: the end-to-end tests of the displays (X servers, Wayland,
# tmux), since the ports' chroot has no display server and what they test is
# the display libraries' side of the same code; the video test, whose
# encoders under qemu-user took 160 to 270 s on arm64 (a loaded machine, two
# cores), one case past its 20 s limit; and the package test, run below for
# the architecture.
skipped='^(window|wayland|saver|xscreensaver|x_faults|video)_end_to_end$|^terminal_in_tmux$|^debian_package$'
emulator_of() { sed -n 's/^set(QUADWEB_EMULATOR \(.*\))$/\1/p' "cmake/toolchains/$1.cmake"; }

# port ARCH: builds, tests and packages one; fails at the first step that fails.
port() {
  local arch=$1 start=$SECONDS built tested
  quadweb_configure "build-$arch" Release QUADWEB_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$arch.cmake" || return
  cmake --build "build-$arch" -j "$jobs" || return
  built=$SECONDS
  tests --test-dir "build-$arch" --output-on-failure -j "$jobs" -E "$skipped" || return
  tested=$SECONDS
  # What the emulator could not serve, said by the tests that skipped it.
  grep -aoE "skipped ('under [^']*'|\"under [^\"]*\")" "build-$arch/Testing/Temporary/LastTest.log" | sort | uniq -c |
    sed "s/^/port $arch: /" || true
  QUADWEB_PACKAGE_ARCH=$arch QUADWEB_EMULATOR=$(emulator_of "$arch") QUADWEB_PACKAGE_OUT=$out \
    tests/e2e/package_test.sh || return
  echo "port $arch: built in $((built - start)) s, tested in $((tested - built)) s," \
       "packaged in $((SECONDS - tested)) s"
}

# Every architecture is tried, whichever failed before it.
failed=()
for arch in "$@"; do
  port "$arch" || { failed+=("$arch"); echo "port $arch: FAILED" >&2; }
done
[ ${#failed[@]} -eq 0 ] || { echo "scripts/port.sh: failed: ${failed[*]}" >&2; exit 1; }
