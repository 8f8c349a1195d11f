#!/usr/bin/python3
"""The CPU a screensaver run of quadweb takes: quadweb drawing into a window
made as a daemon makes one, at its default pace (30 frames a second, a fresh
web every 20 seconds), on a virtual X server of the window's size. Prints the
median over the runs of quadweb's CPU and the X server's, in per cent of one
core, from their user and system times in /proc.

Usage: bench/saver_cpu.py PATH/TO/quadweb [SECONDS [RUNS [WxH ...]]]
"""
import os
import statistics
import subprocess
import sys
import time

from Xlib import X, display

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from xvfb import start_xvfb  # noqa: E402
from cpu_share import cpu_shares  # noqa: E402


def measure(quadweb, width, height, seconds):
    xvfb, name = start_xvfb(width, height)
    try:
        x = display.Display(name)
        screen = x.screen()
        window = screen.root.create_window(0, 0, width, height, 0, screen.root_depth,
                                           X.InputOutput, X.CopyFromParent, background_pixel=0,
                                           override_redirect=True)
        window.map()
        x.sync()
        env = dict(os.environ, DISPLAY=name)
        for var in ("SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "WAYLAND_DISPLAY"):
            env.pop(var, None)
        proc = subprocess.Popen([quadweb, "--window-id", hex(window.id)], env=env)
        time.sleep(2)  # past the start-up
        quadweb_share, xvfb_share = cpu_shares([proc.pid, xvfb.pid], seconds)
        proc.terminate()
        proc.wait()
        x.close()
        return 100 * quadweb_share, 100 * xvfb_share
    finally:
        xvfb.terminate()
        xvfb.wait()


def main():
    quadweb = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    sizes = sys.argv[4:] or ["1920x1080", "1280x1024", "640x480", "200x150"]
    print(f"{'window':>10} {'quadweb':>9} {'X server':>9}   (median of {runs} runs of {seconds:g} s)")
    for size in sizes:
        width, height = map(int, size.split("x"))
        results = [measure(quadweb, width, height, seconds) for _ in range(runs)]
        q = statistics.median(r[0] for r in results)
        xs = statistics.median(r[1] for r in results)
        print(f"{size:>10} {q:8.1f}% {xs:8.1f}%")


if __name__ == "__main__":
    main()
