#!/usr/bin/env bash
# quadweb in a real terminal: a tmux pane. For each way of ending a run, the
# pane must show the coloured picture on the alternate screen with the cursor
# hidden while it runs, and afterwards the exit status must be the expected
# one and the terminal as it was: same `stty -g`, main screen, cursor shown.
#   tests/terminal_in_tmux.sh path/to/quadweb
set -euo pipefail

quadweb=$(realpath "$1")
work=$(mktemp -d)
# A tmux server of its own for each case: a server being shut down does not
# take new sessions.
cases=0
socket="quadweb-test-$$-0"
tmx() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
    tmx kill-server 2>/dev/null || true
    # (A pane's shell, hung up, may still be writing its history there.)
    rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; } || true
}
trap cleanup EXIT

failures=0
passes=0
# Each run's files (its pid, exit status, error stream, terminal modes before
# and after) in a folder of its own: the shell of a run that had to be killed
# may still write its status after the next run has started.
runs=0
new_run_files() {
    runs=$((runs + 1))
    run="$work/run$runs"
    mkdir "$run"
    output_mark=0
}
new_run_files
stderr_to=stderr  # empty: the error stream is the pane
pane_setup=:      # run in the pane before quadweb
run_as=           # a command quadweb is run under (as another user ...)
expect_picture=1  # 0: the run is not expected to draw
fail() {
    echo "FAIL: $case_name: $*" >&2
    failures=$((failures + 1))
}
skipped=0
# skip REASON: a case that cannot be checked here, said by name with why.
skip() {
    echo "SKIP: $case_name: $*" >&2
    skipped=$((skipped + 1))
}
# What the pane is sent, kept in the run's files (for pane_coloured).
watch_pane() { tmx pipe-pane -t qw "cat >'$run/output'"; }
sixel_shown() { grep -qa $'\eP[0-9;]*q' "$run/output" 2>/dev/null; }

# Waits up to 10 s for a command to succeed.
wait_for() {
    for _ in $(seq 100); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}

pane_flags() { tmx display-message -p -t qw '#{alternate_on} #{cursor_flag}'; }
# At least two different colours of ink or background in the pane; or, from
# a tmux that shows sixel pictures (3.4 and later built with them, as Debian
# 13's is: it says so when asked, and quadweb draws sixels there), a sixel
# picture of two colours or more in what the pane was sent, since tmux's
# capture of the pane holds only its text.
pane_coloured() {
    tmx capture-pane -e -p -t qw >"$work/pane" 2>/dev/null || return 1
    local n
    n=$(grep -oE $'\e\\[[0-9;]*[34]8;(5;[0-9]+|2;[0-9]+;[0-9]+;[0-9]+)' "$work/pane" | sort -u | wc -l)
    [ "$n" -ge 2 ] && return 0
    tail -c +"$((output_mark + 1))" "$run/output" >"$work/sent" 2>/dev/null || return 1
    grep -qa $'\eP[0-9;]*q' "$work/sent" || return 1
    n=$(grep -aoE '#[0-9]+;2;[0-9]+;[0-9]+;[0-9]+' "$work/sent" | sort -u | wc -l)
    [ "$n" -ge 2 ]
}
# What the pane was sent up to now is passed over by pane_coloured.
mark_output() { output_mark=$(stat -c %s "$run/output" 2>/dev/null || echo 0); }

# begin_case NAME: a case begins, with run files of its own.
begin_case() {
    case_name=$1
    case_failures=$failures
    new_run_files
}

# new_pane COMMAND: COMMAND running in the one pane of a tmux server of the
# case's own (the last case's server gone), what the pane is sent watched.
new_pane() {
    tmx kill-server 2>/dev/null || true
    cases=$((cases + 1))
    socket="quadweb-test-$$-$cases"
    tmx new-session -d -s qw -x 100 -y 30 "$1"
    watch_pane
}

# An interactive shell with a plain environment, for a pane that is typed into.
shell_in_pane="env -i PATH=\"$PATH\" HOME=\"$work\" TERM=screen PS1='$ ' bash --norc --noprofile -i"

# start NAME ENV... -- ARGS...: runs quadweb ARGS in a fresh pane, with the
# environment changed by ENV (VAR=value, or -u VAR).
start() {
    begin_case "$1"
    shift
    local envs=()
    while [ "$1" != "--" ]; do envs+=("$1"); shift; done
    shift
    cat >"$work/run.sh" <<EOF
cd "$run"
while [ ! -e go ]; do sleep 0.01; done
echo MAIN-SCREEN-MARK
ulimit -c 0
stty -g >before
$pane_setup
sh -c 'echo \$\$ >pid; exec env ${envs[*]} $run_as "${run_quadweb:-$quadweb}" $*' ${stderr_to:+2>$stderr_to}
echo \$? >status
stty -g >after
exec sleep 600
EOF
    new_pane "bash $work/run.sh"  # watched from the start: the run waits for it
    touch "$run/go"
    [ "$expect_picture" = 1 ] || return 0
    if ! wait_for pane_coloured; then
        fail "no coloured picture appeared"
        tmx capture-pane -p -t qw | head -5 >&2
        kill -KILL "$(cat "$run/pid")" 2>/dev/null || true
        return 1
    fi
    [ "$(pane_flags)" = "1 0" ] || fail "while running: alternate screen, cursor flags are $(pane_flags), want 1 0"
}

# finish STATUS: waits for the run to end and checks what it left.
finish() {
    local want=$1
    if ! wait_for test -s "$run/status"; then
        fail "quadweb did not end"
        kill -KILL "$(cat "$run/pid")" 2>/dev/null || true
        return
    fi
    local status
    status=$(cat "$run/status")
    [ "$status" = "$want" ] || fail "exit status $status, want $want; stderr: $(cat "$run/stderr")"
    wait_for test -s "$run/after" || fail "no stty after the run"
    cmp -s "$run/before" "$run/after" ||
        fail "terminal modes changed: $(cat "$run/before") -> $(cat "$run/after")"
    [ "$(pane_flags)" = "0 1" ] || fail "afterwards: alternate screen, cursor flags are $(pane_flags), want 0 1"
    tmx capture-pane -p -t qw | grep -q MAIN-SCREEN-MARK || fail "the main screen's text is gone"
    [ "$failures" -eq "$case_failures" ] && passes=$((passes + 1))
    return 0
}

# A key ends a --terminal run; a display that X could not open is not tried.
if start "key, --terminal" DISPLAY=:9999 -- --terminal --seed 7; then
    tmx send-keys -t qw q
    finish 0
fi

# No DISPLAY and no option: the terminal is the fallback.
if start "key, no DISPLAY" -u DISPLAY -u WAYLAND_DISPLAY -- --seed 7; then
    tmx send-keys -t qw Space
    finish 0
fi

# A key ends a paced run at once, not at the next frame's deadline.
if start "key at --fps 1" -- --terminal --seed 7 --fps 1; then
    sent=$(date +%s%N)
    tmx send-keys -t qw q
    for _ in $(seq 200); do [ -s "$run/status" ] && break; sleep 0.01; done
    took=$((($(date +%s%N) - sent) / 1000000))
    [ "$took" -lt 300 ] || fail "the key took $took ms to end the run"
    finish 0
fi

# An X server that accepts the connection and never answers is given up on
# after a few seconds, and the terminal takes over.
# The first number nobody holds, taken by binding it: another test's silent
# server may take the one this found free before this binds it.
python3 -c '
import os, socket, sys
os.makedirs("/tmp/.X11-unix", exist_ok=True)
s = socket.socket(socket.AF_UNIX)
for n in range(600, 1000):
    if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
        continue
    try:
        s.bind(f"/tmp/.X11-unix/X{n}")
        break
    except OSError:
        continue
s.listen(8)
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(n))
os.rename(sys.argv[1] + ".new", sys.argv[1])
held = []
while True:
    held.append(s.accept()[0])' "$work/silent_x" &
silent_pid=$!
wait_for test -s "$work/silent_x" || fail "the silent X server did not start"
silent_x=$(cat "$work/silent_x")
trap 'kill $silent_pid 2>/dev/null || true; rm -f "/tmp/.X11-unix/X$silent_x"; cleanup' EXIT
if start "X server that never answers" DISPLAY=:$silent_x -- --seed 7; then
    tmx send-keys -t qw q
    finish 0
fi
kill $silent_pid
wait $silent_pid 2>/dev/null || true
rm -f "/tmp/.X11-unix/X$silent_x"
trap cleanup EXIT

# SIGTERM and Ctrl-C end the run with 128 + the signal.
if start "SIGTERM" -u DISPLAY -u WAYLAND_DISPLAY -- --seed 7; then
    kill -TERM "$(cat "$run/pid")"
    finish 143
fi
if start "Ctrl-C" -- --terminal --seed 7; then
    tmx send-keys -t qw C-c
    finish 130
fi

# --frames holds the picture (after saving it) until a key; what --stats
# writes to the pane meanwhile shows on the main screen afterwards.
stderr_to=
if start "--frames hold" -- --terminal --seed 7 --frames 200 --save "$work/web.png" --stats; then
    sleep 1
    [ -s "$run/status" ] && fail "the run ended without a key"
    [ -s "$work/web.png" ] || fail "no picture saved"
    tmx send-keys -t qw Escape
    finish 0
    tmx capture-pane -p -t qw | grep -q '^quadweb: 200 frames' || fail "no --stats line on the main screen"
fi
stderr_to=stderr

# No display and no terminal: the reason, the graphics error and 255.
begin_case "no display, no terminal"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$quadweb" --seed 7 </dev/null >/dev/null 2>"$run/stderr"
status=$?
set -e
if [ "$status" != 255 ]; then
    fail "exit status $status, want 255"
elif ! grep -q '^quadweb: cannot open a display: ' "$run/stderr" ||
     ! grep -q "^Graphics error: graphics not initialized" "$run/stderr"; then
    fail "unexpected messages: $(cat "$run/stderr")"
else
    passes=$((passes + 1))
fi

# Terminal faults.
pid_of_run() { cat "$run/pid"; }
run_state() { ps -o stat= -p "$(pid_of_run)" 2>/dev/null | cut -c1; }
pane_tty() { tmx display-message -p -t qw '#{pane_tty}'; }
is_stopped() { [ "$(run_state)" = T ]; }
flags_are() { [ "$(pane_flags)" = "$1" ]; }
modes_are() { [ "$(stty -F "$(pane_tty)" -g)" = "$1" ]; }

# Every signal that ends a process gives the terminal back first. (Under
# AddressSanitizer, its own handler must leave the fault signals alone.)
asan_faults="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
for sig in TRAP ABRT QUIT USR1 SEGV ALRM XCPU; do
    if start "SIG$sig" "$asan_faults" -- --terminal --seed 7; then
        kill -"$sig" "$(pid_of_run)"
        finish $((128 + $(kill -l "$sig")))
    fi
done

# SIGTSTP gives the terminal back before the process stops, and a shell's
# fg (SIGCONT) takes it again, the picture drawn anew. (A job control shell
# is needed: the kernel does not stop a process group without one.) The
# shell's job is the subshell quadweb runs in, and the shell takes the
# terminal back as soon as that has stopped, which may be before quadweb has
# given it back: the stop sent to the whole job at once, and to the subshell
# first, quadweb once the shell has the terminal.
for order in "the job at once" "the shell first"; do
    begin_case "SIGTSTP ($order), then fg"
    new_pane "$shell_in_pane"
    tmx send-keys -t qw "cd '$run'; echo MAIN-SCREEN-MARK; stty -g >before" Enter
    tmx send-keys -t qw "(sh -c 'echo \$\$ >pid; exec \"$quadweb\" --terminal --seed 7' 2>stderr; echo \$? >status; stty -g >after)" Enter
    if wait_for pane_coloured && wait_for test -s "$run/pid"; then
        raw=$(stty -F "$(pane_tty)" -g)
        job=$(ps -o pgid= -p "$(pid_of_run)" | tr -d ' ')
        if [ "$order" = "the job at once" ]; then
            # To the job, as a terminal's Ctrl-Z would send it.
            kill -TSTP -- "-$job"
        else
            kill -TSTP "$job"
            terminal_is_the_shells() { [ "$(ps -o tpgid= -p "$job" | tr -d ' ')" != "$job" ]; }
            wait_for terminal_is_the_shells || fail "the shell did not take the terminal back"
            kill -TSTP "$(pid_of_run)"
        fi
        wait_for is_stopped || fail "it did not stop"
        wait_for flags_are "0 1" || fail "while stopped: flags $(pane_flags), want 0 1"
        mark_output
        tmx send-keys -t qw "fg" Enter
        wait_for flags_are "1 0" || fail "after fg: flags $(pane_flags), want 1 0"
        wait_for modes_are "$raw" || fail "after fg: the terminal is not taken again"
        sleep 0.3
        wait_for pane_coloured || fail "after fg: no picture"
        tmx send-keys -t qw q
        finish 0
    else
        fail "no coloured picture appeared"
    fi
done

# SIGSTOP cannot be caught; a shell puts its own modes back while the job is
# stopped. SIGCONT takes the terminal again: keys are read raw, at once.
if start "SIGSTOP, modes reset, SIGCONT" -- --terminal --seed 7; then
    raw=$(stty -F "$(pane_tty)" -g)
    kill -STOP "$(pid_of_run)"
    wait_for is_stopped || fail "it did not stop"
    stty -F "$(pane_tty)" "$(cat "$run/before")"
    kill -CONT "$(pid_of_run)"
    wait_for modes_are "$raw" || fail "continued: the terminal is not taken again"
    tmx send-keys -t qw q
    finish 0
fi

# SIGTSTP while the terminal is no longer this process's to set: a shell
# that sees its own child stop takes the terminal at once, while quadweb (its
# grandchild) is still giving it back. The modes must still be given back,
# the process stop, and when continued in the foreground take the terminal
# again. (A helper in the pane's session plays the shell: it takes the
# terminal, sends SIGTSTP, then gives the terminal back with SIGCONT.)
cat >"$work/shell.py" <<'EOF'
import os, signal, sys, time
work = sys.argv[1]
os.setpgid(0, 0)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
tty = os.open("/dev/tty", os.O_RDWR)
def wait(name):
    while not os.path.exists(os.path.join(work, name)):
        time.sleep(0.02)
wait("stop")
pid = int(open(os.path.join(work, "pid")).read())
foreground = os.tcgetpgrp(tty)
os.tcsetpgrp(tty, os.getpgrp())
os.kill(pid, signal.SIGTSTP)
wait("continue")
os.tcsetpgrp(tty, foreground)
os.kill(pid, signal.SIGCONT)
EOF
begin_case "SIGTSTP with the terminal taken by the shell"
new_pane "$shell_in_pane"
tmx send-keys -t qw "cd '$run'; echo MAIN-SCREEN-MARK; stty -g >before; python3 '$work/shell.py' '$run' &" Enter
tmx send-keys -t qw "(sh -c 'echo \$\$ >pid; exec \"$quadweb\" --terminal --seed 7' 2>stderr; echo \$? >status; stty -g >after)" Enter
if wait_for pane_coloured && wait_for test -s "$run/pid"; then
    raw=$(stty -F "$(pane_tty)" -g)
    touch "$run/stop"
    wait_for is_stopped || fail "it did not stop"
    wait_for modes_are "$(cat "$run/before")" || fail "while stopped: the terminal's modes are not given back"
    wait_for flags_are "0 1" || fail "while stopped: flags $(pane_flags), want 0 1"
    touch "$run/continue"
    wait_for modes_are "$raw" || fail "continued: the terminal is not taken again"
    wait_for flags_are "1 0" || fail "continued: flags $(pane_flags), want 1 0"
    tmx send-keys -t qw q
    finish 0
else
    fail "no coloured picture appeared"
fi

# A pane of 10000 x 10000 cells: drawn on no more cells than the picture
# needs, in some megabytes (a canvas of those cells takes gigabytes; the
# bound leaves room for AddressSanitizer's own).
pane_setup="stty rows 10000 cols 10000"
if start "10000 x 10000 cells" -- --terminal --seed 7; then
    sleep 0.5
    peak=$(awk '/^VmHWM/ {print $2}' "/proc/$(pid_of_run)/status")
    [ "$peak" -lt 1000000 ] || fail "peak resident size $peak kB"
    tmx send-keys -t qw q
    finish 0
fi
pane_setup=:

# Redraws send only the cells that changed: after many of them the pane
# must be exactly what one full redraw of the same picture leaves (SIGCONT
# draws it all anew), in 24-bit colour and in 256 colours (the pane's own
# TERM=screen).
pane_settled() {
    tmx capture-pane -e -p -t qw >"$work/settle.new"
    if cmp -s "$work/settle.new" "$work/settle"; then return 0; fi
    mv "$work/settle.new" "$work/settle"
    return 1
}
for colours in "truecolor TERM=xterm-256color COLORTERM=truecolor" "256 TERM=screen"; do
    read -r name envs <<<"$colours"
    # shellcheck disable=SC2086
    if start "incremental redraws = one full redraw, $name" $envs -- --terminal --seed 7 --fps 100 --frames 150; then
        if sixel_shown; then
            skip "this tmux shows sixel pictures; its capture of the pane holds no cells to compare"
            tmx send-keys -t qw q
            wait_for test -s "$run/status" || fail "quadweb did not end"
            continue
        fi
        sleep 1.5
        rm -f "$work/settle"
        wait_for pane_settled || fail "the picture never settled"
        cp "$work/settle" "$work/incremental"
        kill -CONT "$(pid_of_run)"
        sleep 0.5
        rm -f "$work/settle"
        wait_for pane_settled || fail "the full redraw never settled"
        cmp -s "$work/settle" "$work/incremental" ||
            fail "the pane differs from a full redraw: $(diff "$work/incremental" "$work/settle" | head -c 600)"
        # And after a resize, which draws the picture anew at its new size.
        tmx resize-window -t qw -x 91 -y 27
        sleep 0.5
        rm -f "$work/settle"
        wait_for pane_settled || fail "the resized picture never settled"
        cp "$work/settle" "$work/incremental"
        kill -CONT "$(pid_of_run)"
        sleep 0.5
        rm -f "$work/settle"
        wait_for pane_settled || fail "the full redraw never settled"
        cmp -s "$work/settle" "$work/incremental" ||
            fail "resized, the pane differs from a full redraw: $(diff "$work/incremental" "$work/settle" | head -c 600)"
        [ "$(tmx display-message -p -t qw '#{pane_width}')" = 91 ] || fail "the pane was not resized"
        tmx send-keys -t qw q
        finish 0
    fi
done

# No thread can be made (the user's process limit reached): the picture is
# drawn on the calling thread, and keys and signals end the run as always.
# Root is not held to the limit: the run is another user's, under a limit
# of one process, with a copy of the program that user can reach.
if [ "$(id -u)" = 0 ] && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    reachable=$(mktemp -d)
    chmod 755 "$reachable"
    cp "$quadweb" "$reachable/quadweb"
    run_quadweb=$reachable/quadweb
    # LeakSanitizer's check at the exit needs a thread of its own, which the
    # limit forbids: the sanitizer builds run these cases without it.
    no_leak_check="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    run_as="setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=1:1 env $no_leak_check"
    for end in "key q 0" "key C-c 130" "signal TERM 143" "signal HUP 129" "signal INT 130"; do
        read -r how what status <<<"$end"
        if start "no thread can be made, $how $what" -- --terminal --seed 7; then
            if [ "$how" = key ]; then
                tmx send-keys -t qw "$what"
            else
                kill -"$what" "$(pid_of_run)"
            fi
            finish "$status"
        fi
    done
    if start "no thread can be made, --threads 4" -- --terminal --seed 7 --threads 4; then
        tmx send-keys -t qw q
        finish 0
    fi
    run_as=
    run_quadweb=
    rm -rf "$reachable"
else
    echo "terminal_in_tmux: not root: the cases without threads are left out"
fi

# TERM=dumb cannot show a picture: no terminal display, the reason, 255; the
# terminal is left as it was.
expect_picture=0
if start "TERM=dumb" -u DISPLAY -u WAYLAND_DISPLAY TERM=dumb -- --seed 7; then
    finish 255
    grep -q "^quadweb: cannot open a display: .*terminal: TERM=dumb" "$run/stderr" ||
        fail "unexpected messages: $(cat "$run/stderr")"
fi
expect_picture=1

# A terminal that goes away without a hang-up (quadweb in a session of its
# own, its pane closed): the first failing write ends the run as a lost
# display.
begin_case "terminal gone without SIGHUP"
new_pane \
    "setsid sh -c '\"$quadweb\" --terminal --seed 7 </dev/null 2>\"$run/stderr\" & echo \$! >\"$run/pid\"; wait \$!; echo \$? >\"$run/status\"'; sleep 600"
if wait_for pane_coloured; then
    tmx kill-server
    if wait_for test -s "$run/status"; then
        [ "$(cat "$run/status")" = 1 ] || fail "exit status $(cat "$run/status"), want 1"
        [ "$(cat "$run/stderr")" = "quadweb: lost the display" ] || fail "unexpected messages: $(cat "$run/stderr")"
        [ "$failures" -eq "$case_failures" ] && passes=$((passes + 1))
    else
        fail "quadweb went on drawing into the closed terminal"
        kill -KILL "$(pid_of_run)" || true
    fi
else
    fail "no coloured picture appeared"
fi

echo "terminal_in_tmux: $passes passed, $skipped skipped, $failures failed"
[ "$failures" -eq 0 ]
