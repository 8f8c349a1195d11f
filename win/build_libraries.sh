#!/usr/bin/env bash
# Cross-builds the two picture libraries the Windows programs link, libpng
# and giflib, from Debian's own source packages, for x86_64-w64-mingw32, into
# OUT (include/ and lib/). Debian has no mingw packages of them. The sources
# are fetched with a private apt configuration under OUT (deb-src lines for
# Debian 12 and its security updates), so nothing of the system's apt set-up
# changes. libpng is the version the Linux build links where the mirror still
# has it, so both builds write the same PNG bytes.
#   win/build_libraries.sh OUT
set -euo pipefail
out=$(realpath -m "$1")
cc=${QUADWEB_MINGW_CC:-x86_64-w64-mingw32-gcc-posix}
ar=${QUADWEB_MINGW_AR:-x86_64-w64-mingw32-ar}
stamp="$out/built"
# Built already, by this same script.
script_sum=$(sha256sum "$0" | cut -d' ' -f1)
[ -f "$stamp" ] && [ "$(head -1 "$stamp")" = "$script_sum" ] && exit 0

mkdir -p "$out"/apt/lists/partial "$out"/apt/cache/archives/partial "$out"/src "$out"/include "$out"/lib
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$out/apt/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST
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
