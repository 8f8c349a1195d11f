#!/usr/bin/python3
"""How long a run takes to end once it is told to stop, on 1 to 64 threads.

Usage: stop_latency.py PATH/TO/quadweb [RUNS] [THREADS,...]

Two ways of stopping, each on every thread count given (default 1,15,64):
  signal  `--headless --record x.gif --record-every 128`, SIGINT after 1 s;
          the time from the kill to the process's end.
  key     `--window --record x.gif --record-every 128` under a fresh Xvfb, a
          key (xdotool) after 1 s; the time from the key to the end.
Prints each run's milliseconds and the median of each row.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from xvfb import start_xvfb, wait_for  # noqa: E402


def stop_signal(quadweb, threads, out):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    p = subprocess.Popen([quadweb, "--headless", "--frames", "9000000000", "--threads",
                          str(threads), "--record", out, "--record-every", "128"],
                         env=env, stdin=subprocess.DEVNULL)
    time.sleep(1)
    start = time.monotonic()
    p.send_signal(signal.SIGINT)
    p.wait()
    return (time.monotonic() - start) * 1000, p.returncode


def stop_key(quadweb, threads, out, display):
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    p = subprocess.Popen([quadweb, "--window", "--threads", str(threads), "--record", out,
                          "--record-every", "128"], env=env, stdin=subprocess.DEVNULL)
    try:
        window = wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^quadweb"], capture_output=True,
            text=True, env=env).stdout.split(), 15, "the window")[0]
        time.sleep(1)
        start = time.monotonic()
        subprocess.run(["xdotool", "key", "--window", window, "space"], env=env)
        p.wait(timeout=30)
        return (time.monotonic() - start) * 1000, p.returncode
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def main():
    quadweb = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    counts = [int(t) for t in sys.argv[3].split(",")] if len(sys.argv) > 3 else [1, 15, 64]
    work = tempfile.mkdtemp()
    xvfb, display = start_xvfb()
    try:
        for how in ("signal", "key"):
            for threads in counts:
                times = []
                for i in range(runs):
                    out = os.path.join(work, f"{how}{threads}-{i}.gif")
                    if how == "signal":
                        ms, status = stop_signal(quadweb, threads, out)
                    else:
                        ms, status = stop_key(quadweb, threads, out, display)
                    if os.path.exists(out):
                        os.remove(out)
                    times.append(ms)
                print(f"{how:6} {threads:3} threads: median {statistics.median(times):6.1f} ms"
                      f"  ({', '.join(f'{t:.0f}' for t in times)}; status {status})", flush=True)
    finally:
        xvfb.kill()
        xvfb.wait()
        os.rmdir(work)


if __name__ == "__main__":
    main()
