#!/usr/bin/env bash
# What a terminal redraw costs the whole process, as a user runs it: quadweb
# --terminal in a tmux pane of exactly COLS x ROWS (no status line), its user
# + system time (every thread's), its write calls (one a redraw) and the bytes
# they write, over SECONDS after the first 1.5 s. The terminal is described
# as over SSH from a tmux pane (TERM=screen, no TMUX: 256 colours); set
# BENCH_ENV to describe another (BENCH_ENV="TERM=xterm-256color
# COLORTERM=truecolor", BENCH_ENV=TERM=linux).
#   bench/terminal_cpu.sh PATH/TO/quadweb COLS ROWS [SECONDS] [quadweb options...]
set -euo pipefail
quadweb=$(realpath "$1")
cols=$2
rows=$3
seconds=${4:-5}
shift 4 || shift $#
socket="quadweb-cpu-$$"
pidfile=$(mktemp)
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -f "$pidfile"' EXIT
tmux -L "$socket" -f /dev/null new-session -d -x "$cols" -y "$rows" \
    "echo \$\$ >$pidfile; exec env -u TMUX TERM=screen ${BENCH_ENV:-} $quadweb --terminal $*" \; \
    set-option -g status off
sleep 1.5
pid=$(cat "$pidfile")
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
writes() { awk '/^syscw/ {print $2}' "/proc/$pid/io"; }
written() { awk '/^wchar/ {print $2}' "/proc/$pid/io"; }
t0=$(ticks)
w0=$(writes)
b0=$(written)
sleep "$seconds"
t1=$(ticks)
w1=$(writes)
b1=$(written)
hz=$(getconf CLK_TCK)
awk -v t="$((t1 - t0))" -v w="$((w1 - w0))" -v b="$((b1 - b0))" -v s="$seconds" -v hz="$hz" \
    -v c="$cols" -v r="$rows" \
    'BEGIN { printf "%s x %s: %.1f writes/s, %.2f ms of CPU a write, %.1f %% of a core, %.1f kB/s, %.0f B a write\n",
             c, r, w / s, w ? t / hz * 1000 / w : 0, t / hz / s * 100, b / s / 1000, w ? b / w : 0 }'
