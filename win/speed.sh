#!/usr/bin/env bash
# Compares quadweb.exe under wine with the Linux program, drawing on one
# thread on the same core: interleaved pairs of headless runs with --stats,
# each the same seed and frames; prints each pair's frames a second and the
# medians. The figures are in docs/windows.md.
#   win/speed.sh BUILD [CORE] [PAIRS] [FRAMES]
set -euo pipefail
build=$(realpath "$1")
core=${2:-3}
pairs=${3:-9}
frames=${4:-300000}
export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix} WINEDEBUG=-all
# The prefix for this script alone, as the Windows test holds it: one prefix
# has one wine server, and a test beside this would stop it or share it.
exec 9>"$WINEPREFIX.lock"
flock 9
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
# A server of its own, started now and ready when wineserver returns, so that
# no run's output waits for it and no run starts one of its own.
wineserver -p </dev/null >/dev/null 2>&1 9>&-
rate() { sed -n 's/.*s, \([0-9]*\) frames\/s.*/\1/p' "$1"; }
for i in $(seq 1 "$pairs"); do
  taskset -c "$core" "$build/quadweb" --headless --threads 1 --seed "$i" --frames "$frames" \
    --stats 2>"$work/linux" >/dev/null
  taskset -c "$core" wine "$build/win/quadweb.exe" --headless --seed "$i" --frames "$frames" \
    --stats 2>"$work/windows" >/dev/null </dev/null
  echo "$(rate "$work/linux") $(rate "$work/windows")"
done | tee "$work/pairs"
sort -n -k1 "$work/pairs" | awk '{a[NR]=$1} END {print "linux median", a[int((NR+1)/2)]}'
sort -n -k2 "$work/pairs" | awk '{a[NR]=$2} END {print "windows median", a[int((NR+1)/2)]}'
