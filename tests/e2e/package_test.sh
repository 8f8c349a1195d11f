#!/usr/bin/env bash
# The Debian package as a user gets it: built with dpkg-buildpackage from an
# exported copy of the tree (never in the checkout, where it would write
# beside the tree), lintian clean, holding everything an install promises,
# each file valid for the tool that reads it, and a program that runs.
#   tests/e2e/package_test.sh [SOURCE_DIR]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

# The tree as committed, with the changes of tracked files not yet committed.
snapshot=$(git -C "$src" stash create 2>/dev/null || true)
mkdir "$work/quadweb"
git -C "$src" archive "${snapshot:-HEAD}" | tar -x -C "$work/quadweb"

(cd "$work/quadweb" && dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
  { tail -40 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
deb=$(ls "$work"/quadweb_*_*.deb)
echo "built $(basename "$deb"): $(stat -c %s "$deb") bytes," \
     "installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"

# Lintian with every tag it has, the pedantic ones too.
lintian --display-level '>=pedantic' --display-experimental "$work"/quadweb_*.changes \
  2>&1 | grep -v 'running with root privileges' >"$work/lintian.log" || true
if [ -s "$work/lintian.log" ]; then cat "$work/lintian.log" >&2; fail "lintian is not clean"; fi

# Everything an install promises, where users and desktops look for it.
dpkg -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
expected=(
  /usr/games/quadweb
  /usr/share/man/man6/quadweb.6.gz
  /usr/share/applications/quadweb.desktop
  /usr/share/applications/screensavers/quadweb.desktop
  /usr/share/icons/hicolor/scalable/apps/quadweb.svg
  /usr/share/bash-completion/completions/quadweb
  /usr/share/metainfo/invalid.quadweb.quadweb.metainfo.xml
  /usr/share/xscreensaver/config/quadweb.xml
  /usr/libexec/quadweb/saver_quadweb
  /usr/share/doc/quadweb/copyright
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/quadweb.png")
done
for f in "${expected[@]}"; do
  grep -qxF "$f" "$work/contents" || fail "the package lacks $f"
done

# Each file is valid for what reads it.
root="$work/root"
dpkg -x "$deb" "$root"
for d in "$root"/usr/share/applications/quadweb.desktop \
         "$root"/usr/share/applications/screensavers/quadweb.desktop; do
  out=$(desktop-file-validate --no-hints "$d" 2>&1) || fail "desktop-file-validate $d: $out"
  [ -z "$out" ] || fail "desktop-file-validate $d: $out"
  grep -qx 'TryExec=/usr/games/quadweb' "$d" || fail "$d does not name /usr/games/quadweb"
done
grep -qx 'Exec=/usr/games/quadweb --root' "$root/usr/share/applications/screensavers/quadweb.desktop" ||
  fail "the screensaver entry does not run quadweb --root"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >"$work/as.log" 2>&1 ||
  { cat "$work/as.log" >&2; fail "appstreamcli validate failed"; }
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -l "$root/usr/share/man/man6/quadweb.6.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
python3 - "$root/usr/share/xscreensaver/config/quadweb.xml" <<'PY' || fail "bad xscreensaver config"
import sys, xml.etree.ElementTree as ET
saver = ET.parse(sys.argv[1]).getroot()
assert saver.tag == "screensaver" and saver.get("name") == "quadweb", saver.attrib
assert [c.get("arg") for c in saver.iter("command")] == ["--root"]
args = sorted(n.get("arg") for n in saver.iter("number"))
assert args == ["--cycle %", "--fps %"], args
PY
# The completion offers the options, and PNG files after --save.
mkdir "$work/files"
touch "$work/files/web.png" "$work/files/notes.txt"
offered=$(cd "$work/files" && bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  complete_line() {
    COMP_LINE=$1; COMP_POINT=${#1}; read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
    _quadweb quadweb "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "${COMPREPLY[*]}"
  }
  complete_line "quadweb --cy"
  complete_line "quadweb --save "' _ "$root/usr/share/bash-completion/completions/quadweb")
[ "$offered" = $'--cycle --cycle-frames\nweb.png' ] || fail "completion offered: $offered"

# The installed program runs and draws the picture every other mode draws.
version=$("$root/usr/games/quadweb" --version)
[ "$version" = "quadweb $(dpkg-deb -f "$deb" Version)" ] || fail "version: $version"
"$root/usr/games/quadweb" --headless --seed 1 --frames 40 --save "$work/icon.png"
echo "package_test: the package and its contents are in order"
