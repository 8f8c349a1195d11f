#!/usr/bin/env bash
# Cross-builds the two picture libraries the Windows programs link, libpng
# and giflib, from Debian's own source packages, for x86_64-w64-mingw32, into
# OUT (include/ and lib/). Debian has no mingw packages of them. The sources
# are fetched with a private apt configuration under OUT (deb-src lines for
# Debian 12 and its security updates), so nothing of the system's apt set-up
# changes. libpng is the version the Linux build links where the mirror still
# has it, so both builds write the same PNG bytes.
#   win/build_libraries.sh OUT
#   win/build_libraries.sh --sources   print the deb-src lines it would use, fetch nothing
# QUADWEB_APT_ETC (default /etc/apt) and QUADWEB_OS_RELEASE (default
# /etc/os-release) name where the system's apt sources and release are read.
set -euo pipefail
cc=${QUADWEB_MINGW_CC:-x86_64-w64-mingw32-gcc-posix}
ar=${QUADWEB_MINGW_AR:-x86_64-w64-mingw32-ar}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The deb-src lines of the mirrors this system's own apt uses for Debian, so
# the sources come from where the system's packages come from. An installed
# Debian 12 or 13 has them as deb822 .sources stanzas (taken when signed by
# Debian's archive key); a system upgraded from an older release, or made by
# debootstrap, still has one-line sources.list entries (taken for this
# release's own suites: CODENAME, CODENAME-updates, CODENAME-security, ...).
etc=${QUADWEB_APT_ETC:-/etc/apt}
codename=$(. "${QUADWEB_OS_RELEASE:-/etc/os-release}" && echo "${VERSION_CODENAME:-}")
debian_sources() {
  local f
  for f in "$etc"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v keyring="$keyring" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && signed ~ /debian-archive-keyring/)
          for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++)
            print "deb-src [signed-by=" keyring "] " uri[u] " " suite[s] " main"
        types = signed = ""; nu = ns = 0
      }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]*#/ { next }
      { key = tolower($1); sub(/:$/, "", key) }
      key == "types" { types = substr($0, index($0, ":") + 1) }
      key == "signed-by" { signed = $2 }
      key == "uris" { for (i = 2; i <= NF; i++) uri[++nu] = $i }
      key == "suites" { for (i = 2; i <= NF; i++) suite[++ns] = $i }
      END { flush() }' "$f"
  done
  [ -n "$codename" ] || return 0
  for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v keyring="$keyring" -v codename="$codename" '$1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        suite = $(i + 1)
        if (suite == codename || index(suite, codename "-") == 1 || index(suite, codename "/") == 1)
          print "deb-src [signed-by=" keyring "] " $i " " suite " main"
      }' "$f"
  done
}
if [ "${1:-}" = --sources ]; then debian_sources | sort -u; exit 0; fi

out=$(realpath -m "$1")
stamp="$out/built"
# Built already, by this same script.
script_sum=$(sha256sum "$0" | cut -d' ' -f1)
[ -f "$stamp" ] && [ "$(head -1 "$stamp")" = "$script_sum" ] && exit 0

mkdir -p "$out"/apt/lists/partial "$out"/apt/cache/archives/partial "$out"/src "$out"/include "$out"/lib
debian_sources | sort -u >"$out/apt/sources.list"
if [ ! -s "$out/apt/sources.list" ]; then
  echo "win/build_libraries.sh: this system's apt has no Debian source to fetch libpng and giflib from" >&2
  exit 1
fi
apt=(-o "Dir::Etc::SourceList=$out/apt/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
     -o "Dir::State::Lists=$out/apt/lists" -o "Dir::Cache=$out/apt/cache"
     -o "Debug::NoLocking=1" -q)
apt-get "${apt[@]}" update >"$out/apt/update.log" 2>&1 ||
  { cat "$out/apt/update.log" >&2; echo "win/build_libraries.sh: apt-get update failed" >&2; exit 1; }

# The source package NAME, at the version the Linux build's PACKAGE has when
# the mirror still holds it, else the newest one that it can give.
fetch() {
  local name=$1 package=$2 version tried=()
  version=$(dpkg-query -W -f='${source:Version}' "$package" 2>/dev/null || true)
  cd "$out/src"
  for v in $version $(apt-cache "${apt[@]}" showsrc "$name" | sed -n 's/^Version: //p' | sort -rV); do
    tried+=("$v")
    if apt-get "${apt[@]}" source "$name=$v" >"$out/src/$name.log" 2>&1; then
      cd - >/dev/null
      return 0
    fi
    rm -rf "$out/src/$name"* "$out/src/${name%%[0-9.]*}"-*/
  done
  cat "$out/src/$name.log" >&2
  echo "win/build_libraries.sh: cannot fetch the source of $name (tried ${tried[*]:-nothing})" >&2
  exit 1
}
rm -rf "$out/src"/*
fetch libpng1.6 libpng-dev
fetch giflib libgif-dev

flags=(-O2 -DNDEBUG -w)
# compile LIB DIR SOURCES...: DIR's sources into lib/libLIB.a.
compile() {
  local lib=$1 dir=$2 objects=() source
  shift 2
  mkdir -p "$out/obj/$lib"
  for source in "$@"; do
    "$cc" "${flags[@]}" -I"$dir" -I"$out/include" -c "$dir/$source" -o "$out/obj/$lib/${source%.c}.o"
    objects+=("$out/obj/$lib/${source%.c}.o")
  done
  rm -f "$out/lib/lib$lib.a"
  "$ar" rcs "$out/lib/lib$lib.a" "${objects[@]}"
}

png=$(find "$out/src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -1)
cp "$png/scripts/pnglibconf.h.prebuilt" "$png/pnglibconf.h"
cp "$png/png.h" "$png/pngconf.h" "$png/pnglibconf.h" "$out/include/"
compile png16 "$png" png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c \
  pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c

gif=$(find "$out/src" -maxdepth 1 -type d -name 'giflib-*' | head -1)
cp "$gif/gif_lib.h" "$out/include/"
compile gif "$gif" dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c \
  openbsd-reallocarray.c quantize.c

{ echo "$script_sum"; cd "$out/src" && ls ./*.dsc; } >"$stamp"
