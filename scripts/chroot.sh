#!/usr/bin/env bash
# Builds and tests quadweb where this machine cannot itself: on another Debian
# release, and for other processors, in chroots made with debootstrap
# (--variant=minbase). The machine's own packages are never changed (only
# debootstrap is installed on it when missing).
#   scripts/chroot.sh readme [COMMAND...]
#       Debian 13 as a newcomer installs it: a pristine chroot (its sources in
#       the deb822 form an installed system has), this tree copied in, and the
#       README's two commands in order (scripts/run.sh --version, then
#       scripts/test.sh), or COMMAND instead (run by bash in the tree's copy).
#   scripts/chroot.sh ports [ARCH...]
#       Debian 12 with the libraries of arm64, armhf and i386 from
#       multiarch: each ARCH cross-built with its toolchain file
#       (cmake/toolchains/ARCH.cmake), its tests run under qemu-user (i386's
#       natively), its .deb built (dpkg-buildpackage -a ARCH) and lintian run
#       on it. The default is all three.
#   scripts/chroot.sh shell RELEASE     a shell in a fresh copy of RELEASE's chroot
# The chroots are kept in QUADWEB_CHROOTS (default /var/cache/quadweb/chroots):
# each release's pristine base as a tarball, the ports' chroot with its
# packages installed, and the packages apt downloaded. Each is made again when
# it is missing, older than a week (the mirror has moved on), or was made by
# another version of this script. A run copies the tree in, mounts /proc, /dev,
# /dev/pts, /dev/shm and /tmp, and unmounts them whichever way it ends.
# Needs root. QUADWEB_MIRROR names the Debian mirror (deb.debian.org).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
cache=${QUADWEB_CHROOTS:-/var/cache/quadweb/chroots}
mirror=${QUADWEB_MIRROR:-http://deb.debian.org/debian}
max_age_days=7
ports_default=(arm64 armhf i386)

say() { echo "chroot.sh: $*" >&2; }
die() { say "$*"; exit 1; }
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mount)"
# In a mount namespace of its own, so that even a run killed outright leaves
# no mount behind on the machine (and the mounts are undone here as well).
if [ -z "${QUADWEB_CHROOT_NS:-}" ]; then
  QUADWEB_CHROOT_NS=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

# fresh STAMP RECIPE: the thing STAMP stands for was made by RECIPE (the
# text that says how it is made) this week.
fresh() {
  [ -f "$1" ] && [ "$(cat "$1")" = "$2" ] && [ -z "$(find "$1" -mtime +"$max_age_days")" ]
}
# One run at a time makes or remakes a chroot; runs that use them go on side
# by side (each in its own mount namespace).
exec 9>>"$(mkdir -p "$cache" && echo "$cache/lock")"

# The mounts of the chroot being used, last first, for leave().
mounted=()
root=""
remove_root=false
mount_in() {  # mount_in TARGET MOUNT-ARGUMENTS...
  local target=$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted=("$target" "${mounted[@]}")
}
leave() {
  local m
  for m in "${mounted[@]}"; do
    umount "$m" 2>/dev/null || umount -l "$m" || say "could not unmount $m"
  done
  mounted=()
  # Never remove a folder something is still mounted in (it could be /dev).
  if $remove_root && [ -n "$root" ] && [ -d "$root" ]; then
    if grep -qF " $root/" /proc/self/mountinfo; then
      say "left $root in place: something is still mounted in it"
    else
      rm -rf "$root"
    fi
  fi
}
trap leave EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

enter() {  # enter ROOT RELEASE: mounts what programs in ROOT need
  root=$1
  local release=$2
  mount_in "$root/proc" -t proc proc
  mount_in "$root/dev" --bind /dev
  mount_in "$root/dev/pts" --bind /dev/pts
  mount_in "$root/dev/shm" -t tmpfs -o mode=1777 tmpfs
  mount_in "$root/tmp" -t tmpfs -o mode=1777 tmpfs
  mkdir -p "$cache/apt-$release"
  mount_in "$root/var/cache/apt/archives" --bind "$cache/apt-$release"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

# The certificate authorities this machine adds to Debian's (a network that
# inspects HTTPS has one): the chroot trusts them too, node included, so that
# what reaches the npm registry here reaches it there.
local_cas=(/usr/local/share/ca-certificates/*.crt)
[ -e "${local_cas[0]}" ] || local_cas=()
trust_local_cas() {
  [ ${#local_cas[@]} -gt 0 ] || return 0
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp "${local_cas[@]}" "$root/usr/local/share/ca-certificates/"
  in_root sh -c 'command -v update-ca-certificates >/dev/null' ||
    in_root apt-get install -y -q --no-install-recommends ca-certificates >/dev/null
  in_root update-ca-certificates >/dev/null 2>&1
}

in_root() {  # in_root COMMAND...: COMMAND in the chroot, as root, in a clean environment
  local extra=()
  [ ${#local_cas[@]} -eq 0 ] || extra=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
  env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${extra[@]}" \
    chroot "$root" "$@"
}

# The release's pristine base, as debootstrap leaves it, with the sources an
# installed system has: deb822 stanzas for the release, its updates and its
# security updates.
base_recipe="debootstrap --variant=minbase, deb822 sources with -updates and -security, 1"
base() {  # base RELEASE: $cache/RELEASE.tar is fresh
  local release=$1 made recipe="$base_recipe $mirror"
  fresh "$cache/$release.stamp" "$recipe" && [ -f "$cache/$release.tar" ] && return 0
  flock 9
  fresh "$cache/$release.stamp" "$recipe" && [ -f "$cache/$release.tar" ] && { flock -u 9; return 0; }
  command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >&2
  made=$cache/$release.new
  rm -rf "$made"
  mkdir -p "$cache"
  say "making $release's base (debootstrap --variant=minbase)"
  debootstrap --variant=minbase "$release" "$made" "$mirror" >"$cache/$release.log" 2>&1 ||
    { tail -20 "$cache/$release.log" >&2; die "debootstrap $release failed"; }
  rm -f "$made/etc/apt/sources.list"
  cat >"$made/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $release $release-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://security.debian.org/debian-security
Suites: $release-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  # The packages apt downloads are kept in the cache, not in the tarball.
  rm -f "$made"/var/cache/apt/archives/*.deb
  tar -C "$made" -cf "$cache/$release.tar.new" .
  rm -rf "$made"
  mv "$cache/$release.tar.new" "$cache/$release.tar"
  echo "$recipe" >"$cache/$release.stamp"
  flock -u 9
}

# A fresh copy of RELEASE's base, entered, at $root (removed when done).
fresh_copy() {  # fresh_copy RELEASE
  local release=$1
  base "$release"
  mkdir -p "$cache/run"
  root=$(mktemp -d "$cache/run/$release.XXXXXX")
  remove_root=true
  tar -C "$root" -xf "$cache/$release.tar"
  enter "$root" "$release"
}

# The tree into the chroot at DIR: its files as committed, and as changed
# (tracked changes not yet committed, and new files not ignored), with its
# history, as a newcomer's clone has them.
copy_tree() {  # copy_tree DIR
  local dir=$1
  in_root sh -c "command -v git >/dev/null" 2>/dev/null ||
    in_root apt-get install -y -q --no-install-recommends git ca-certificates >/dev/null
  trust_local_cas
  git clone -q --no-local "$tree" "$root$dir"
  (git ls-files -z -m -o --exclude-standard | tar --null -T - -cf - 2>/dev/null || true) |
    tar -C "$root$dir" -xf -
}

# The ports' chroot: Debian 12, the cross compilers and qemu-user, and each
# architecture's libraries from multiarch.
ports_arches=(arm64 armhf i386)
ports_root=$cache/bookworm-ports
ports_packages=(build-essential cmake ninja-build python3 python3-pil python3-numpy ffmpeg qemu-user dpkg-dev debhelper lintian git
                ca-certificates desktop-file-utils appstream bash-completion man-db)
ports_libraries=(libsdl2-dev libx11-dev libxrandr-dev libwayland-dev libpng-dev libgif-dev libchafa-dev
                 libavcodec-dev libavformat-dev libavutil-dev libgtest-dev libgmock-dev)
ports_chroot() {
  local recipe="${ports_arches[*]}: ${ports_packages[*]}; ${ports_libraries[*]}; 1 $mirror"
  fresh "$ports_root.stamp" "$recipe" && [ -d "$ports_root" ] && return 0
  base bookworm
  flock 9
  fresh "$ports_root.stamp" "$recipe" && [ -d "$ports_root" ] && { flock -u 9; return 0; }
  rm -rf "$ports_root.stamp"
  if [ -d "$ports_root" ]; then
    grep -qF " $ports_root/" /proc/self/mountinfo && die "something is still mounted in $ports_root"
    rm -rf "$ports_root"
  fi
  mkdir -p "$ports_root"
  tar -C "$ports_root" -xf "$cache/bookworm.tar"
  enter "$ports_root" bookworm
  local arch lib packages=("${ports_packages[@]}")
  for arch in "${ports_arches[@]}"; do
    in_root dpkg --add-architecture "$arch"
    packages+=("crossbuild-essential-$arch" "pkgconf:$arch")
    for lib in "${ports_libraries[@]}"; do packages+=("$lib:$arch"); done
  done
  say "installing the ports' packages (${#packages[@]})"
  { in_root apt-get update -q && in_root apt-get install -y -q --no-install-recommends "${packages[@]}"; } \
    >"$cache/bookworm-ports.log" 2>&1 || { tail -30 "$cache/bookworm-ports.log" >&2; die "the ports' packages"; }
  leave
  echo "$recipe" >"$ports_root.stamp"
  flock -u 9
}

case "${1:-}" in
  readme)
    shift
    fresh_copy trixie
    copy_tree /root/quadweb
    if [ $# -eq 0 ]; then set -- 'scripts/run.sh --version && scripts/test.sh'; fi
    in_root bash -c "cd /root/quadweb && $*"
    ;;
  ports)
    shift
    [ $# -gt 0 ] || set -- "${ports_default[@]}"
    for arch in "$@"; do
      [ -f "cmake/toolchains/$arch.cmake" ] || die "no toolchain file cmake/toolchains/$arch.cmake"
    done
    ports_chroot
    enter "$ports_root" bookworm
    copy_tree /tmp/quadweb
    mkdir -p "$tree/build-ports"
    status=0
    in_root env QUADWEB_PORTS_OUT=/tmp/ports bash /tmp/quadweb/scripts/port.sh "$@" || status=$?
    cp "$root"/tmp/ports/*.deb "$tree/build-ports/" 2>/dev/null || true
    exit "$status"
    ;;
  shell)
    [ -n "${2:-}" ] || die "usage: scripts/chroot.sh shell RELEASE"
    fresh_copy "$2"
    in_root bash
    ;;
  *)
    echo "usage: scripts/chroot.sh readme [COMMAND...] | ports [ARCH...] | shell RELEASE" >&2
    exit 2
    ;;
esac
