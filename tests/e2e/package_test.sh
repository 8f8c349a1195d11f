#!/usr/bin/env bash
# The Debian package as a user gets it: built with dpkg-buildpackage from an
# exported copy of the tree (never in the checkout, where it would write
# beside the tree), lintian clean, holding everything an install promises,
# each file valid for the tool that reads it, and a program that runs.
#   tests/e2e/package_test.sh [SOURCE_DIR]
# QUADWEB_PACKAGE_ARCH=ARCH cross-builds the package for another Debian
# architecture (dpkg-buildpackage -a ARCH; its build dependencies installed
# for ARCH), and QUADWEB_EMULATOR names what runs its program (qemu-user).
set -euo pipefail
arch=${QUADWEB_PACKAGE_ARCH:-}
read -ra emulator <<<"${QUADWEB_EMULATOR:-}"
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

# The tree as committed, with the changes of tracked files not yet committed.
snapshot=$(git -C "$src" stash create 2>/dev/null || true)
mkdir "$work/quadweb"
git -C "$src" archive "${snapshot:-HEAD}" | tar -x -C "$work/quadweb"

(cd "$work/quadweb" && dpkg-buildpackage ${arch:+-a "$arch"} -us -uc -b >"$work/build.log" 2>&1) ||
  { tail -40 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
deb=$(ls "$work"/quadweb_*_*.deb)
video_deb=$(ls "$work"/quadweb-video_*_*.deb)
for d in "$deb" "$video_deb"; do
  echo "built $(basename "$d"): $(stat -c %s "$d") bytes," \
       "installed size $(dpkg-deb -f "$d" Installed-Size) KiB"
done
# The figures the README gives for them: those of Debian 12's amd64 build
# (another architecture's sizes are its own, and Debian 13's compiler makes
# the program some 10 % larger: 216 kB, not 194).
if [ -z "$arch" ] && [ "$(. /etc/os-release && echo "$VERSION_CODENAME")" = bookworm ] &&
   [ "$(dpkg --print-architecture)" = amd64 ]; then
  /usr/bin/python3 "$src/tests/unit/document_figures_test.py" --deb "$deb" --video-deb "$video_deb" \
    >"$work/figures.log" 2>&1 || { cat "$work/figures.log" >&2; fail "the README's figures for the packages"; }
fi

# FFmpeg's libraries are the video module's, in a package of its own that
# the program recommends: the program itself depends on none of them.
depends=$(dpkg-deb -f "$deb" Depends)
video_depends=$(dpkg-deb -f "$video_deb" Depends)
version=$(dpkg-deb -f "$deb" Version)
case $depends in *libav*|*libx264*|*libvpx*) fail "quadweb depends on FFmpeg: $depends" ;; esac
case $video_depends in *libavcodec*) ;; *) fail "quadweb-video does not depend on libavcodec: $video_depends" ;; esac
case $video_depends in *"quadweb (= $version)"*) ;; *) fail "quadweb-video not tied to quadweb $version: $video_depends" ;; esac
case $(dpkg-deb -f "$deb" Recommends) in
  *"quadweb-video (= $version)"*) ;;
  *) fail "quadweb does not recommend quadweb-video: $(dpkg-deb -f "$deb" Recommends)" ;;
esac
multiarch=$(dpkg-architecture ${arch:+-a "$arch"} -qDEB_HOST_MULTIARCH 2>/dev/null)
module=/usr/lib/$multiarch/quadweb/quadweb-video.so
video_files=$(dpkg -c "$video_deb" | awk '$1 ~ /^-/ {print $NF}' | sed 's|^\./|/|' |
  grep -v '^/usr/share/doc/quadweb-video/')
[ "$video_files" = "$module" ] || fail "quadweb-video holds $video_files, not only $module"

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
# The menu entry and its actions, run from the package as a desktop runs them.
/usr/bin/python3 "$src/tests/e2e/desktop_entry_test.py" root "$root" >"$work/entry.log" 2>&1 ||
  { cat "$work/entry.log" >&2; fail "the menu entry"; }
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
version=$("${emulator[@]}" "$root/usr/games/quadweb" --version)
[ "$version" = "quadweb $(dpkg-deb -f "$deb" Version)" ] || fail "version: $version"
"${emulator[@]}" "$root/usr/games/quadweb" --headless --seed 1 --frames 40 --save "$work/icon.png"
built_for=$(dpkg-deb -f "$deb" Architecture)
[ "$built_for" = "${arch:-$(dpkg --print-architecture)}" ] || fail "the package is for $built_for"

# Without quadweb-video, a video is one line naming the package, status 2,
# before the run; with it installed where the package puts it, the program
# finds it there.
if [ -e "$module" ]; then
  echo "package_test: $module is installed here: the case without it is not tried"
else
  status=0
  err=$("${emulator[@]}" "$root/usr/games/quadweb" --headless --frames 40 --record "$work/a.mp4" 2>&1) || status=$?
  [ "$status" = 2 ] || fail "--record a.mp4 without quadweb-video: status $status: $err"
  case $err in *"apt install quadweb-video"*) ;; *) fail "without quadweb-video: $err" ;; esac
  [ ! -e "$work/a.mp4" ] || fail "without quadweb-video a.mp4 was written"
fi
video_root="$work/video-root"
dpkg -x "$video_deb" "$video_root"
# The module's directory as an installed system has it, for this run only
# (a mount namespace of its own; 77: no such mount can be made here, as in
# a chroot whose root is no mount point, where unshare cannot make the
# namespace's mounts private).
status=0
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  unshare -m sh -c '
    mount -t overlay overlay -o lowerdir="$1/usr/lib/$2":"/usr/lib/$2" "/usr/lib/$2" 2>/dev/null ||
      exit 77
    $5 "$3/usr/games/quadweb" --headless --seed 1 --frames 40 --record "$4/a.mp4"' \
    sh "$video_root" "$multiarch" "$root" "$work" "${emulator[*]}" 2>"$work/module.log" ||
    status=$?
else
  status=77
fi
if [ "$status" = 77 ] && [ ! -s "$work/module.log" ]; then
  echo "package_test: no mount namespace to install the module in: the installed module is not tried"
else
  [ "$status" = 0 ] || fail "the installed module does not record ($status): $(cat "$work/module.log")"
  ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/a.mp4" | grep -qx h264 ||
    fail "the installed module's a.mp4 is not H.264"
fi
[ -z "${QUADWEB_PACKAGE_OUT:-}" ] || cp "$deb" "$video_deb" "$QUADWEB_PACKAGE_OUT"/
echo "package_test: the package and its contents are in order"
