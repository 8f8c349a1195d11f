"""A virtual X server for the tests and benchmarks that need one."""
import os
import subprocess
import time


def start_xvfb(width=1024, height=768, depth=24):
    """Starts Xvfb on a free display number; returns (process, display).

    -noreset: by default the server resets itself when its last client goes,
    and a client connecting during the reset is refused, so a run started
    right after another one ended would fail to open its display."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0",
                             f"{width}x{height}x{depth}", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


def x_environment(display):
    """The environment with `display` as the X display, and nothing that
    would send the program elsewhere (Wayland, an SDL driver, a screensaver
    daemon's window)."""
    env = dict(os.environ, DISPLAY=display)
    for name in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XSCREENSAVER_WINDOW"):
        env.pop(name, None)
    return env


def wait_for(predicate, timeout, what):
    """Calls predicate until it gives a true value, which it returns; fails
    after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")
