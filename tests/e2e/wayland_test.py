#!/usr/bin/python3
"""quadweb on a Wayland desktop with no X at all: weston's headless backend,
with the seat that a small weston module of the tests adds (it types keys
from a FIFO), or without one. The window and the full screen show exactly
the headless picture, a key ends the run with 0, the compositor killed in the
middle of the run is a lost display (1, one line, no file left), a compositor
with no seat is no graphics mode (255, one line), and the screensaver modes,
which need X, say so in one line. With XWayland there too, the window is
still a Wayland one.

Usage: wayland_test.py PATH/TO/quadweb PATH/TO/wayland_seat.so
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image, ImageChops

from other_user import as_nobody_with_no_thread_to_spare, copy_for_others, env_for_others
from pictures import headless_picture
from process_signals import wait_until_it_catches
from xvfb import wait_for

QUADWEB = ""
SEAT_MODULE = ""
SOCKET = "quadweb-test"
KEY_SPACE = 57  # Linux key codes, as the seat module types them
KEY_ESC = 1
LOST = b"quadweb: lost the display\n"
NOT_INITIALIZED = b"\nGraphics error: graphics not initialized (use 'graphics_open')\n\n"
CONFIG = """[core]
idle-time=0
[shell]
background-color=0xff000000
panel-position=none
locking=false
"""


class Weston:
    """weston on its headless backend, in a runtime folder of its own, with
    its screenshooter (--debug) and, with a seat, the tests' seat module."""

    def __init__(self, width, height, seat=True, keyboard=True, xwayland=False):
        self.dir = tempfile.mkdtemp(prefix="quadweb-weston-")
        os.chmod(self.dir, 0o700)
        with open(os.path.join(self.dir, "weston.ini"), "w") as f:
            f.write(CONFIG)
        self.fifo = os.path.join(self.dir, "keys")
        os.mkfifo(self.fifo)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=self.dir, QUADWEB_SEAT_FIFO=self.fifo if keyboard else "")
        modules = [SEAT_MODULE] if seat else []
        self.log = open(os.path.join(self.dir, "weston.log"), "w+")
        self.proc = subprocess.Popen(
            ["weston", "--config", os.path.join(self.dir, "weston.ini"),
             "--backend=headless-backend.so", "--use-pixman", f"--width={width}",
             f"--height={height}", f"--socket={SOCKET}", "--debug",
             *([f"--modules={','.join(modules)}"] if modules else []),
             # (weston 14 refuses xwayland.so among the modules; 10 and 14
             # both take this.)
             *(["--xwayland"] if xwayland else [])],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        socket = os.path.join(self.dir, SOCKET)
        wait_for(lambda: os.path.exists(socket) or self.proc.poll() is not None, 10,
                 "weston's socket")
        if self.proc.poll() is not None:
            raise RuntimeError("weston did not start: " + self.log_text())
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "SDL_VIDEODRIVER", "XSCREENSAVER_WINDOW")}
        self.env.update(XDG_RUNTIME_DIR=self.dir, WAYLAND_DISPLAY=SOCKET)
        if xwayland:
            self.env["DISPLAY"] = wait_for(self.x_display, 10, "XWayland's display")
        # Read and written, so that writing never waits for a reader.
        self.keys = os.open(self.fifo, os.O_RDWR)

    def open_to_others(self):
        """Lets another user's client connect."""
        os.chmod(self.dir, 0o755)
        os.chmod(os.path.join(self.dir, SOCKET), 0o777)

    def x_display(self):
        for line in self.log_text().splitlines():
            if "xserver listening on display" in line:
                return line.split()[-1]
        return None

    def log_text(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def type(self, key):
        os.write(self.keys, bytes([key]))

    def screenshot(self):
        """The whole output, as weston-screenshooter takes it."""
        folder = tempfile.mkdtemp(dir=self.dir)
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, check=True,
                       capture_output=True, timeout=10)
        (name,) = os.listdir(folder)
        with Image.open(os.path.join(folder, name)) as im:
            shot = im.convert("RGB")
        shutil.rmtree(folder)
        return shot

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.kill()
        os.close(self.keys)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


FIGURES = {(0xAA, 0, 0), (0, 0xAA, 0), (0, 0, 0xAA), (0xFF, 0xFF, 0x55)}


CURSOR_PIXELS = 16 * 24  # at most, under the pointer's cursor


def differing(a, b):
    """How many pixels differ between two pictures of one size."""
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v else 0)
    return diff.histogram()[255]


def figures_box(image):
    """The box around every pixel of a figure's colour."""
    mask = Image.new("1", image.size)
    mask.putdata([p in FIGURES for p in image.getdata()])
    return mask.getbbox()


@unittest.skipUnless(shutil.which("weston") and shutil.which("weston-screenshooter"),
                     "needs weston")
class Wayland(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.westons = []
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        for w in self.westons:
            w.close()
        self.dir.cleanup()

    def weston(self, width=1024, height=768, **kw):
        w = Weston(width, height, **kw)
        self.westons.append(w)
        return w

    def start(self, weston, *args, **popen):
        proc = subprocess.Popen([popen.pop("program", QUADWEB), *args], env=popen.pop("env", weston.env),
                                cwd=self.dir.name, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **popen)
        self.procs.append(proc)
        return proc

    def wait_for_picture(self, weston, proc, expected, whole_output, cursor=False):
        """Screenshots the output until it shows `expected`: the whole output,
        or somewhere in it (a window, wherever the shell put it, under its
        title bar); with a pointer, but for the cursor's pixels. Returns how
        long that took."""
        start = time.monotonic()
        want = figures_box(expected)
        while True:
            if proc.poll() is not None:
                self.fail(f"quadweb ended early with {proc.returncode}: {proc.stderr.read()}")
            shot = weston.screenshot()
            if whole_output:
                got = shot
            else:
                box = figures_box(shot)
                got = None
                if box is not None:
                    left, top = box[0] - want[0], box[1] - want[1]
                    got = shot.crop((left, top, left + expected.width, top + expected.height))
            if got is not None and differing(got, expected) <= (CURSOR_PIXELS if cursor else 0):
                return time.monotonic() - start
            if time.monotonic() - start > 10:
                shot.save(os.path.join(tempfile.gettempdir(), "quadweb-wayland-last.png"))
                self.fail("the output never showed the expected picture (the last screenshot: "
                          f"{tempfile.gettempdir()}/quadweb-wayland-last.png)")
            time.sleep(0.1)

    def test_a_window_and_the_full_screen_show_the_exact_picture_and_a_key_ends_them(self):
        # (output size, options, the picture as the output shows it, key):
        # a window at scale 1 on 1024 x 768, full screen at scale 2 on
        # 1280 x 960, letterboxed on 1600 x 960 (4:3 in the middle).
        cases = (((1024, 768), ["--window"], 1, False, KEY_SPACE),
                 ((1280, 960), [], 2, True, KEY_ESC),
                 ((1600, 960), [], 2, True, KEY_SPACE))
        for size, args, scale, whole, key in cases:
            with self.subTest(size=size, args=args):
                weston = self.weston(*size)
                proc = self.start(weston, *args, "--seed", "1", "--frames", "700")
                picture = headless_picture(QUADWEB, 1, 700)
                expected = picture.resize((640 * scale, 480 * scale), Image.NEAREST)
                if whole:
                    canvas = Image.new("RGB", size)
                    canvas.paste(expected, ((size[0] - expected.width) // 2,
                                            (size[1] - expected.height) // 2))
                    expected = canvas
                self.wait_for_picture(weston, proc, expected, whole)
                start = time.monotonic()
                weston.type(key)
                _, err = proc.communicate(timeout=5)
                self.assertLess(time.monotonic() - start, 1.0)
                self.assertEqual((proc.returncode, err), (0, b""))

    def test_the_compositor_killed_at_any_moment_of_the_start_up_is_a_lost_display(self):
        # weston killed this many ms after quadweb was started: before the
        # connection, quadweb finds no display (255); after it, the display
        # is lost (1), also while SDL waits for the new window's first
        # configure event (it waited for ever). Never a hang, never a file.
        out = os.path.join(self.dir.name, "web.png")
        lost = 0
        for delay_ms in (0, 20, 40, 60, 80, 100, 130, 160, 200, 250, 300):
            with self.subTest(delay_ms=delay_ms):
                weston = self.weston()
                proc = self.start(weston, "--window", "--save", out)
                time.sleep(delay_ms / 1000)
                weston.kill()
                try:
                    _, err = proc.communicate(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.communicate()
                    # (Killed, it leaves its temporary: not the next delay's.)
                    for name in os.listdir(self.dir.name):
                        os.unlink(os.path.join(self.dir.name, name))
                    self.fail("quadweb hangs when its compositor goes away")
                if proc.returncode == 1:
                    self.assertEqual(err, LOST)
                    lost += 1
                else:
                    self.assertEqual(proc.returncode, 255, err)
                    self.assertTrue(err.startswith(b"quadweb: cannot open a display: "), err)
                self.assertEqual(os.listdir(self.dir.name), [])
        self.assertGreater(lost, 0, "no delay fell inside the start-up")

    def test_the_compositor_killed_in_the_middle_of_the_run_is_a_lost_display(self):
        # Drawing flat out, paced, and holding the picture after its frames
        # (saved by then): 1, one line, and no file of the run left.
        for args in ([], ["--fps", "10"], ["--frames", "50"]):
            with self.subTest(args=args):
                weston = self.weston()
                out = os.path.join(self.dir.name, "web.png")
                proc = self.start(weston, "--window", "--seed", "2", "--save", out, *args)
                time.sleep(1.0)
                self.assertIsNone(proc.poll())
                weston.kill()
                # The program looks at its connection every 50 ms whatever it
                # is doing and ends within moments; how long those take is the
                # machine's load (4.9 s at a load average of 50). The bound
                # tells noticing from not noticing: a run that waits for a
                # key, or for ever, on a dead connection.
                try:
                    _, err = proc.communicate(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.communicate()
                    self.fail("quadweb hangs when its compositor goes away")
                self.assertEqual((proc.returncode, err), (1, LOST))
                if "--frames" not in args:
                    self.assertEqual(os.listdir(self.dir.name), [])
                self.assertEqual([n for n in os.listdir(self.dir.name) if ".tmp" in n], [])
                for name in os.listdir(self.dir.name):
                    os.unlink(os.path.join(self.dir.name, name))

    def test_a_compositor_with_no_seat_is_no_graphics_mode(self):
        weston = self.weston(seat=False)
        # (options, SDL_VIDEODRIVER): the driver chosen, or named by the user.
        for args, driver in ((["--window"], None), ([], None), (["--window"], "wayland")):
            with self.subTest(args=args, driver=driver):
                if driver is not None:
                    weston.env["SDL_VIDEODRIVER"] = driver
                proc = self.start(weston, *args, "--frames", "10")
                _, err = proc.communicate(timeout=10)
                self.assertEqual((proc.returncode, err), (255, (
                    f"quadweb: cannot open a display: wayland: the compositor '{SOCKET}' has no "
                    f"seat (no keyboard or pointer), which SDL's Wayland driver needs\n").encode() +
                    NOT_INITIALIZED))

    @unittest.skipUnless(os.geteuid() == 0, "needs root, to run as another user")
    def test_with_no_thread_to_be_had_the_drawing_thread_shows_the_picture(self):
        # At the process limit (libdecor's title bar, drawn with Pango, and
        # Mesa's OpenGL on the CPU would each start threads of their own).
        for args in (["--window"], []):
            with self.subTest(args=args):
                weston = self.weston(1280, 960)
                weston.open_to_others()
                proc = self.start(weston, *args, "--seed", "5", "--frames", "500",
                                  program=copy_for_others(QUADWEB), env=env_for_others(weston.env),
                                  preexec_fn=as_nobody_with_no_thread_to_spare)
                # Scale 2 on 1280 x 960, the window as the full screen (it
                # has no title bar here).
                expected = headless_picture(QUADWEB, 5, 500).resize((1280, 960), Image.NEAREST)
                self.wait_for_picture(weston, proc, expected, not args)
                weston.type(KEY_SPACE)
                _, err = proc.communicate(timeout=5)
                self.assertEqual((proc.returncode, err), (0, b""))

    def test_a_seat_with_no_keyboard_shows_the_picture_and_a_signal_ends_it(self):
        weston = self.weston(keyboard=False)
        proc = self.start(weston, "--window", "--seed", "4", "--frames", "400")
        self.wait_for_picture(weston, proc, headless_picture(QUADWEB, 4, 400), False, cursor=True)
        proc.terminate()
        _, err = proc.communicate(timeout=5)
        self.assertEqual((proc.returncode, err), (143, b""))

    def test_a_compositor_that_never_answers_is_given_up_on_and_a_signal_ends_the_wait(self):
        # A socket where the compositor's would be, which accepts and never
        # says a word: given up on after 3 s like a compositor that is not
        # there (255), or ended at once by a signal; at the process limit too,
        # where the drawing thread opens the display itself.
        folder = tempfile.mkdtemp(prefix="quadweb-silent-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(os.path.join(folder, "silent"))
        os.chmod(folder, 0o755)
        os.chmod(os.path.join(folder, "silent"), 0o777)
        listener.listen(16)
        self.addCleanup(listener.close)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_VIDEODRIVER")}
        env.update(XDG_RUNTIME_DIR=folder, WAYLAND_DISPLAY="silent")
        limited = os.geteuid() == 0
        for sig, status, no_threads in ((None, 255, False), (signal.SIGTERM, 143, False),
                                        (signal.SIGINT, 130, False), (None, 255, limited),
                                        (signal.SIGTERM, 143, limited)):
            with self.subTest(signal=sig, no_threads=no_threads):
                start = time.monotonic()
                proc = subprocess.Popen(
                    [copy_for_others(QUADWEB) if no_threads else QUADWEB, "--window"],
                    env=env_for_others(env) if no_threads else env,
                    preexec_fn=as_nobody_with_no_thread_to_spare if no_threads else None,
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.procs.append(proc)
                if sig is not None:
                    wait_until_it_catches(proc, sig)
                    time.sleep(0.5)
                    start = time.monotonic()
                    proc.send_signal(sig)
                _, err = proc.communicate(timeout=10)
                took = time.monotonic() - start
                if sig is None:
                    self.assertEqual((proc.returncode, err), (255, (
                        b"quadweb: cannot open a display: wayland: the compositor 'silent' did "
                        b"not answer within 3 s\n" + NOT_INITIALIZED)))
                    self.assertTrue(2.5 < took < 6, took)
                else:
                    self.assertEqual((proc.returncode, err), (status, b""))
                    self.assertLess(took, 1.0)

    def test_the_screensaver_modes_say_in_one_line_that_they_need_x(self):
        weston = self.weston()
        for args in (["--root"], ["--window-id", "0x200002"]):
            with self.subTest(args=args):
                proc = self.start(weston, *args)
                _, err = proc.communicate(timeout=10)
                self.assertEqual((proc.returncode, err), (255, (
                    b"quadweb: cannot open a display: a Wayland desktop has no X11 windows "
                    b"to draw in as a screensaver (DISPLAY is not set)\n" + NOT_INITIALIZED)))

    @unittest.skipUnless(shutil.which("Xwayland"), "needs XWayland")
    def test_with_xwayland_too_the_window_is_a_wayland_one_and_root_says_it_is_hidden(self):
        weston = self.weston(xwayland=True)
        proc = self.start(weston, "--window", "--seed", "3", "--frames", "300")
        self.wait_for_picture(weston, proc, headless_picture(QUADWEB, 3, 300), False)
        # Not an X client: XWayland has no window of it.
        found = subprocess.run(["xdotool", "search", "--name", "^quadweb$"], env=weston.env,
                               capture_output=True, text=True)
        self.assertEqual(found.stdout, "")
        weston.type(KEY_SPACE)
        self.assertEqual(proc.communicate(timeout=5), (None, b""))
        self.assertEqual(proc.returncode, 0)
        # XWayland's root window is never on the screen.
        proc = self.start(weston, "--root")
        _, err = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 255)
        self.assertTrue(err.startswith(
            b"quadweb: cannot open a display: the root window of XWayland is never shown "
            b"on a Wayland desktop\n"), err)


if __name__ == "__main__":
    SEAT_MODULE = os.path.abspath(sys.argv.pop(2))
    QUADWEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
