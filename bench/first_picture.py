#!/usr/bin/python3
"""How soon quadweb's window appears and shows lines, under a fresh Xvfb.

Usage: first_picture.py PATH/TO/quadweb [RUNS] [NAME=VALUE]...

Each run starts `quadweb --window --seed 1` with the extra environment given
(SDL_RENDER_DRIVER=opengl, say), waits for its window to be mapped, then
reads the window back until a pixel that is not black shows: the first
picture with lines in it. Prints both times, each run's and the median, in
milliseconds from the start of the process.
"""
import os
import statistics
import subprocess
import sys
import time

from Xlib import X, display as xdisplay

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from xvfb import start_xvfb  # noqa: E402


def one_run(quadweb, name, extra_env):
    x = xdisplay.Display(name)
    root = x.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    x.sync()
    env = dict(os.environ, DISPLAY=name, **extra_env)
    env.pop("WAYLAND_DISPLAY", None)
    start = time.monotonic()
    proc = subprocess.Popen([quadweb, "--window", "--seed", "1"], env=env,
                            stdin=subprocess.DEVNULL)
    try:
        while True:
            event = x.next_event()
            if event.type == X.MapNotify:
                window, mapped = event.window, time.monotonic() - start
                break
        first = None
        while first is None and time.monotonic() - start < 5:
            geometry = window.get_geometry()
            image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap,
                                     0xFFFFFFFF)
            # Black is all zero bytes; strip finds anything else at C speed, so
            # the look itself takes next to nothing beside the round trip.
            if image.data.strip(b"\0"):
                first = time.monotonic() - start
        return mapped * 1000, (first or float("nan")) * 1000
    finally:
        proc.terminate()
        proc.wait()
        x.close()


def main():
    quadweb = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    extra = dict(arg.split("=", 1) for arg in sys.argv[3:])
    xvfb, name = start_xvfb()
    try:
        results = [one_run(quadweb, name, extra) for _ in range(runs)]
    finally:
        xvfb.terminate()
        xvfb.wait()
    for label, values in (("mapped", [r[0] for r in results]),
                          ("first picture", [r[1] for r in results])):
        print(f"{label:>14}: median {statistics.median(values):.0f} ms "
              f"({' '.join(f'{v:.0f}' for v in sorted(values))})")


if __name__ == "__main__":
    main()
