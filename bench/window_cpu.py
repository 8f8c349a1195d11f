#!/usr/bin/python3
"""CPU use of quadweb in a window under Xvfb: for each case, the process's
user + system time (and the X server's) over a fixed wall time, after the
window has been up for a second, as a share of one core.

Usage: bench/window_cpu.py PATH/TO/quadweb [SECONDS] [RUNS]
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from xvfb import start_xvfb  # noqa: E402
from cpu_share import cpu_shares  # noqa: E402

CASES = [
    ("--fps 60", ["--fps", "60"]),
    ("--fps 10", ["--fps", "10"]),
    ("--fps 1", ["--fps", "1"]),
    ("holding its picture (--frames 200)", ["--frames", "200"]),
]


def window_up(env):
    for _ in range(200):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^quadweb$"],
                             env=env, capture_output=True, text=True).stdout
        if out.strip():
            return
        time.sleep(0.05)
    raise RuntimeError("no window")


def measure(quadweb, args, seconds):
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    proc = subprocess.Popen([quadweb, "--window", "--seed", "1", *args], env=env,
                            stdin=subprocess.DEVNULL)
    try:
        window_up(env)
        time.sleep(1.0)
        quadweb_share, xvfb_share = cpu_shares([proc.pid, xvfb.pid], seconds)
        return quadweb_share, xvfb_share
    finally:
        proc.kill()
        proc.wait()
        xvfb.kill()
        xvfb.wait()


def main():
    quadweb = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    print(f"{'case':40} {'quadweb % of a core':>20} {'Xvfb %':>8}   (median of {runs}, {seconds:g} s each)")
    for name, args in CASES:
        samples = [measure(quadweb, args, seconds) for _ in range(runs)]
        q = statistics.median(s[0] for s in samples) * 100
        x = statistics.median(s[1] for s in samples) * 100
        print(f"{name:40} {q:20.1f} {x:8.1f}")


if __name__ == "__main__":
    main()
