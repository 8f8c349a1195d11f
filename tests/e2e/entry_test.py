#!/usr/bin/python3
"""The program as a user starts it: exit statuses, messages and saved pictures.

Usage: entry_test.py PATH/TO/quadweb
"""
import os
import re
import shutil
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emulator import NO_THREAD, SIGNAL_HANDLERS, why_not  # noqa: E402
from xvfb import start_xvfb, wait_for  # noqa: E402

QUADWEB = ""
GRAPHICS_ERROR = "\nGraphics error: graphics not initialized (use 'graphics_open')\n\n"
PALETTE = [0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA,
           0xAA, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA,
           0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
           0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF]


def no_display_env():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
        env.pop(name, None)
    return env


def without_leak_check(env):
    """In a sanitizer build: no leak check for runs that load the desktop's
    libraries (X11, D-Bus), which keep allocations for the process's life,
    or that run where no thread can be made (the check needs one)."""
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    return env


def run(*args, env=None, timeout=60):
    return subprocess.run([QUADWEB, *args], capture_output=True, text=True,
                          env=env if env is not None else no_display_env(), timeout=timeout,
                          stdin=subprocess.DEVNULL)


class Statuses(unittest.TestCase):
    def test_bad_options_give_one_line_and_status_2(self):
        cases = [["--nope"], ["--seed"], ["--seed", "70000"], ["--seed", "abc"],
                 ["--frames", "-3"], ["--fps", "0"], ["--headless"], ["--save"],
                 ["--save", "web.jpg"], ["-display"]]
        for args in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith("quadweb: "), lines[0])
                self.assertIn("--help", lines[0])

    def test_help_and_version(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("--frames N", r.stdout)
        self.assertEqual(run("-h").stdout, r.stdout)
        r = run("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^quadweb \d+\.\d+\.\d+\n$")

    def test_no_display_says_why_then_fails_like_the_graphics_library(self):
        r = run("--seed", "1", timeout=10)
        self.assertEqual(r.returncode, 255)
        first, _, rest = r.stderr.partition("\n")
        self.assertTrue(first.startswith("quadweb: cannot open a display: "), first)
        self.assertEqual(rest, GRAPHICS_ERROR)
        self.assertEqual(r.stdout, "")

    def test_no_display_and_no_frames_to_draw_is_a_normal_run(self):
        r = run("--frames", "0", timeout=10)
        self.assertEqual(r.returncode, 0)

    def test_signals_end_a_run_cleanly_with_the_conventional_status(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal=sig):
                p = subprocess.Popen([QUADWEB, "--headless", "--frames", "9000000000"],
                                     env=no_display_env(), stderr=subprocess.PIPE)
                time.sleep(0.3)
                p.send_signal(sig)
                _, err = p.communicate(timeout=5)
                self.assertEqual(p.returncode, status)
                self.assertEqual(err, b"")

    def test_a_signal_ends_a_recording_on_many_threads_at_once(self):
        # Each chunk of 128 frames ends with a recorded image: with many
        # threads dozens of finished chunks wait for their turn, and the stop
        # must not wait for them (it took half a second on 64 threads).
        with tempfile.TemporaryDirectory() as work:
            for threads in ("1", "15", "64"):
                with self.subTest(threads=threads):
                    times = []
                    for i in range(3):
                        p = subprocess.Popen(
                            [QUADWEB, "--headless", "--frames", "9000000000", "--threads", threads,
                             "--record", os.path.join(work, f"r{threads}-{i}.gif"),
                             "--record-every", "128"], env=no_display_env(),
                            stderr=subprocess.PIPE)
                        time.sleep(0.7)
                        start = time.monotonic()
                        p.send_signal(signal.SIGINT)
                        _, err = p.communicate(timeout=10)
                        times.append(time.monotonic() - start)
                        self.assertEqual(p.returncode, 130, err)
                    # 50 ms on an idle machine; room for a loaded one.
                    self.assertLess(sorted(times)[1], 0.25, times)
                    self.assertEqual(os.listdir(work), [])

    def test_a_signal_stops_a_run_on_several_threads_with_exact_figures(self):
        # What --stats reports for a run a signal stopped is what one thread
        # draws in that many frames, to the pixel count.
        stats = re.compile(r"^quadweb: (\d+) frames, (\d+) lines, (\d+) pixels in ")
        for threads in ("2", "4"):
            with self.subTest(threads=threads):
                p = subprocess.Popen([QUADWEB, "--headless", "--seed", "4", "--frames",
                                      "9000000000", "--stats", "--threads", threads],
                                     env=no_display_env(), stderr=subprocess.PIPE, text=True)
                time.sleep(0.3)
                p.send_signal(signal.SIGINT)
                _, err = p.communicate(timeout=5)
                self.assertEqual(p.returncode, 130)
                stopped = stats.match(err)
                self.assertIsNotNone(stopped, err)
                frames = stopped.group(1)
                self.assertGreater(int(frames), 0)
                r = run("--headless", "--seed", "4", "--frames", frames, "--stats",
                        "--threads", "1")
                self.assertEqual(stats.match(r.stderr).groups(), stopped.groups())


class Pictures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_headless_save_writes_a_16_colour_png_of_the_web(self):
        out = self.path("web.png")
        r = run("--headless", "--seed", "1", "--frames", "2000", "--save", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        with Image.open(out) as im:
            self.assertEqual(im.format, "PNG")
            self.assertEqual(im.size, (640, 480))
            self.assertEqual(im.mode, "P")
            self.assertEqual(im.getpalette()[:48], PALETTE)
            used = {index for _, index in im.getcolors()}
        self.assertEqual(used, {0, 1, 2, 4, 14})
        self.assertEqual(os.listdir(self.dir.name), ["web.png"])

    def test_same_seed_same_picture_other_seed_other_picture(self):
        pictures = []
        for seed, name in (("5", "a.png"), ("5", "b.png"), ("6", "c.png")):
            r = run("--headless", "--seed", seed, "--frames", "500", "--save", self.path(name))
            self.assertEqual(r.returncode, 0, r.stderr)
            with Image.open(self.path(name)) as im:
                pictures.append(im.tobytes())
        self.assertEqual(pictures[0], pictures[1])
        self.assertNotEqual(pictures[0], pictures[2])

    def test_fps_paces_the_run_without_changing_the_picture(self):
        paced, unpaced = self.path("paced.png"), self.path("unpaced.png")
        start = time.monotonic()
        r = run("--headless", "--seed", "9", "--frames", "20", "--fps", "40", "--save", paced)
        elapsed = time.monotonic() - start
        self.assertEqual(r.returncode, 0, r.stderr)
        # The 20th frame cannot start before its deadline, 19/40 s after the first.
        self.assertGreaterEqual(elapsed, 19 / 40)
        r = run("--headless", "--seed", "9", "--frames", "20", "--save", unpaced)
        with Image.open(paced) as a, Image.open(unpaced) as b:
            self.assertEqual(a.tobytes(), b.tobytes())

    def test_cycle_frames_start_each_web_afresh_from_a_cleared_screen_with_the_next_seed(self):
        # (seed, cycle, frames) -> the one web the picture must equal: the
        # seed after the run's own for each finished cycle, and the frames of
        # the last one; the frame count stops the run before the next cycle.
        cases = [((5, 100, 150), (6, 50)), ((5, 100, 200), (6, 100)),
                 ((5, 100, 100), (5, 100)), ((5, 100, 99), (5, 99)),
                 ((65535, 40, 90), (1, 10)), ((7, 1, 3), (9, 1))]
        for (seed, cycle, frames), (web_seed, web_frames) in cases:
            with self.subTest(seed=seed, cycle=cycle, frames=frames):
                cycled, single = self.path("cycled.png"), self.path("single.png")
                r = run("--headless", "--seed", str(seed), "--cycle-frames", str(cycle),
                        "--frames", str(frames), "--save", cycled, "--stats")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stderr.startswith(f"quadweb: {frames} frames, {16 * frames} lines"),
                                r.stderr)
                r = run("--headless", "--seed", str(web_seed), "--frames", str(web_frames),
                        "--save", single)
                self.assertEqual(r.returncode, 0, r.stderr)
                with Image.open(cycled) as a, Image.open(single) as b:
                    self.assertEqual(a.tobytes(), b.tobytes())

    def test_a_cycle_records_every_web_in_the_gif(self):
        out = self.path("cycles.gif")
        r = run("--headless", "--seed", "3", "--cycle-frames", "60", "--frames", "120",
                "--record", out, "--record-every", "30")
        self.assertEqual(r.returncode, 0, r.stderr)
        ends = []
        for seed, frames in ((3, 60), (4, 60)):
            png = self.path(f"{seed}.png")
            run("--headless", "--seed", str(seed), "--frames", str(frames), "--save", png)
            with Image.open(png) as im:
                ends.append(im.convert("RGB").tobytes())
        with Image.open(out) as gif:
            images = []
            for i in range(gif.n_frames):
                gif.seek(i)
                images.append(gif.convert("RGB").tobytes())
        # Images at 0, 30, 60 (the first web's end), 90 and the final one.
        self.assertEqual(len(images), 5)
        self.assertEqual(images[2], ends[0])
        self.assertEqual(images[4], ends[1])

    def test_zero_frames_saves_the_cleared_screen(self):
        out = self.path("black.png")
        r = run("--headless", "--frames", "0", "--save", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with Image.open(out) as im:
            self.assertEqual(im.getcolors(), [(640 * 480, 0)])

    def test_unwritable_save_fails_with_status_1_and_leaves_nothing(self):
        missing_dir = self.path("no/such/dir/x.png")
        r = run("--headless", "--frames", "10", "--save", missing_dir)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(r.stderr.splitlines()), 1)
        self.assertIn("cannot create", r.stderr)
        if os.geteuid() != 0:  # root writes anywhere
            locked = self.path("locked")
            os.mkdir(locked, 0o500)
            r = run("--headless", "--frames", "10", "--save", os.path.join(locked, "x.png"))
            self.assertEqual(r.returncode, 1)
            self.assertEqual(os.listdir(locked), [])

    def test_a_write_that_fails_midway_gives_status_1_and_leaves_nothing(self):
        # A file size limit makes the write fail part way, as a full disk does.
        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (2000, 2000))

        out = self.path("big.png")
        r = subprocess.run([QUADWEB, "--headless", "--seed", "1", "--frames", "3000",
                            "--save", out], capture_output=True, text=True,
                           env=no_display_env(), preexec_fn=limit_file_size, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertIn("cannot write", r.stderr)
        self.assertEqual(os.listdir(self.dir.name), [])

    def test_interrupted_run_leaves_no_file(self):
        out = self.path("never.png")
        p = subprocess.Popen([QUADWEB, "--headless", "--frames", "9000000000", "--save", out],
                             env=no_display_env())
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(timeout=5), 130)
        self.assertEqual(os.listdir(self.dir.name), [])


STATS = re.compile(r"^quadweb: (\d+) frames, (\d+) lines, (\d+) pixels in .* frames/s, seed (\d+)$", re.M)


def stats_seed(stderr):
    m = STATS.search(stderr)
    if m is None:
        raise AssertionError(f"no --stats line in {stderr!r}")
    return int(m.group(4))


class Seeds(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def test_a_random_seed_is_reported_and_draws_the_same_web_again(self):
        seeds = []
        for i in range(3):
            out = os.path.join(self.dir.name, f"random{i}.png")
            r = run("--headless", "--frames", "300", "--seed", "random", "--stats", "--save", out)
            self.assertEqual(r.returncode, 0, r.stderr)
            seeds.append(stats_seed(r.stderr))
        # Three draws of 16 bits all equal: once in 4 billion runs.
        self.assertGreater(len(set(seeds)), 1, seeds)
        again = os.path.join(self.dir.name, "again.png")
        r = run("--headless", "--frames", "300", "--seed", str(seeds[0]), "--stats", "--save", again)
        self.assertEqual(stats_seed(r.stderr), seeds[0])
        with open(again, "rb") as a, open(os.path.join(self.dir.name, "random0.png"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_without_a_seed_the_clock_ticks_since_the_start_seed_the_run(self):
        # A tick is 1/18.2 s: a run that reaches its first frame at once is
        # seeded 0 or 1 (a loaded machine may take a few ticks more).
        r = run("--headless", "--frames", "10", "--stats")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(stats_seed(r.stderr), 20)
        r = run("--headless", "--frames", "10", "--stats", "--seed", "4242")
        self.assertEqual(stats_seed(r.stderr), 4242)

    @unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"), "needs Xvfb and xdotool")
    def test_a_window_names_its_seed_and_a_saver_window_starts_from_a_random_one(self):
        xvfb, display = start_xvfb()
        try:
            env = without_leak_check(no_display_env())
            env["DISPLAY"] = display
            p = subprocess.Popen([QUADWEB, "--window", "--seed", "random", "--stats"], env=env,
                                 stderr=subprocess.PIPE, text=True)
            try:
                found = wait_for(lambda: subprocess.run(
                    ["xdotool", "search", "--name", "^quadweb - seed [0-9]+$"],
                    capture_output=True, text=True, env=env).stdout.split(), 15, "the window")
                title = subprocess.run(["xdotool", "getwindowname", found[0]], capture_output=True,
                                       text=True, env=env).stdout.strip()
                p.send_signal(signal.SIGINT)
                _, err = p.communicate(timeout=10)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            self.assertEqual(p.returncode, 130, err)
            self.assertEqual(title, f"quadweb - seed {stats_seed(err)}")

            # The root window as a saver draws it: a random first seed unless
            # one is given.
            def saver_seed(*args):
                # A saver keeps its picture after --frames until it is ended.
                saver = subprocess.Popen([QUADWEB, "--root", "--frames", "3", "--stats", *args],
                                         env=env, stderr=subprocess.PIPE, text=True)
                try:
                    line = saver.stderr.readline()
                finally:
                    saver.terminate()
                    saver.communicate(timeout=10)
                return stats_seed(line)
            seeds = [saver_seed() for _ in range(3)]
            self.assertGreater(len(set(seeds)), 1, seeds)
            self.assertEqual(saver_seed("--seed", "77"), 77)
        finally:
            xvfb.kill()
            xvfb.wait()


def send_key(x, window, name):
    """A key's press and release sent to `window` on the Xlib display `x`."""
    from Xlib import X, XK
    from Xlib.protocol import event
    target = x.create_resource_object("window", window)
    code = x.keysym_to_keycode(XK.string_to_keysym(name))
    for kind in (event.KeyPress, event.KeyRelease):
        target.send_event(kind(time=X.CurrentTime, root=x.screen().root, window=target,
                               same_screen=1, child=X.NONE, root_x=0, root_y=0, event_x=0,
                               event_y=0, state=0, detail=code),
                          propagate=True)
    x.sync()


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"), "needs Xvfb and xdotool")
class KeyStops(unittest.TestCase):
    def test_a_key_ends_a_recorded_window_run_on_many_threads_at_once(self):
        from Xlib import display as xdisplay
        xvfb, display = start_xvfb()
        env = without_leak_check(no_display_env())
        env["DISPLAY"] = display
        x = xdisplay.Display(display)
        try:
            with tempfile.TemporaryDirectory() as work:
                for threads in ("1", "64"):
                    with self.subTest(threads=threads):
                        times = []
                        for i in range(3):
                            gif = os.path.join(work, f"k{threads}-{i}.gif")
                            p = subprocess.Popen(
                                [QUADWEB, "--window", "--threads", threads, "--record", gif,
                                 "--record-every", "128"], env=env, stderr=subprocess.PIPE)
                            try:
                                window = wait_for(lambda: subprocess.run(
                                    ["xdotool", "search", "--onlyvisible", "--name", "^quadweb$"],
                                    capture_output=True, text=True, env=env).stdout.split(), 15,
                                    "the window")[0]
                                time.sleep(0.7)
                                start = time.monotonic()
                                # Sent from here, as xdotool key --window sends it: a
                                # process started for it would add its own start, which
                                # takes 100 ms and more on a loaded machine.
                                send_key(x, int(window), "space")
                                _, err = p.communicate(timeout=10)
                                times.append(time.monotonic() - start)
                            finally:
                                if p.poll() is None:
                                    p.kill()
                                    p.communicate()
                            self.assertEqual(p.returncode, 0, err)
                            self.assertTrue(os.path.getsize(gif) > 0)
                        self.assertLess(sorted(times)[1], 0.2, times)
        finally:
            x.close()
            xvfb.kill()
            xvfb.wait()


NOBODY = 65534


@unittest.skipUnless(os.getuid() == 0, "needs root to become an ordinary user")
class NoThreads(unittest.TestCase):
    @unittest.skipIf(why_not(NO_THREAD), why_not(NO_THREAD))
    def test_at_the_process_limit_a_headless_run_draws_on_its_own_thread(self):
        # An ordinary user at its process limit (root is not held to it): not
        # one more thread can be made, and the run asked for four draws the
        # same on one.
        with tempfile.TemporaryDirectory() as work:
            os.chmod(work, 0o777)
            program = os.path.join(work, "quadweb")
            shutil.copy(QUADWEB, program)
            os.chmod(program, 0o755)

            def at_the_limit():
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                os.setgid(NOBODY)
                os.setuid(NOBODY)
                resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))

            outputs = {}
            for threads, limited in (("4", True), ("1", False)):
                png = os.path.join(work, f"t{threads}.png")
                gif = os.path.join(work, f"t{threads}.gif")
                r = subprocess.run([program, "--headless", "--seed", "3", "--frames", "20000",
                                    "--threads", threads, "--stats", "--save", png, "--record",
                                    gif, "--record-every", "1024"],
                                   capture_output=True, text=True,
                                   env=without_leak_check(no_display_env()),
                                   preexec_fn=at_the_limit if limited else None, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(png, "rb") as f, open(gif, "rb") as g:
                    outputs[threads] = (STATS.match(r.stderr).group(1, 2, 3), f.read(), g.read())
            self.assertEqual(outputs["4"], outputs["1"])


class InheritedSignals(unittest.TestCase):
    """A signal ignored by whoever started the program (nohup ignores SIGHUP; a
    shell starts a script's background job with SIGINT ignored) stays
    ignored; one left at its default ends the run with 128 + its number."""

    def start(self, ignored):
        def ignore():
            for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
                signal.signal(s, signal.SIG_IGN if s == ignored else signal.SIG_DFL)
        return subprocess.Popen([QUADWEB, "--headless", "--frames", "9000000000"],
                                env=no_display_env(), stderr=subprocess.PIPE, preexec_fn=ignore)

    @staticmethod
    def catches(pid, signals):
        """Whether the process has a handler for each of `signals` (its
        SigCgt mask): until it has, a signal would end it by the default
        action, before the program had any say."""
        try:
            with open(f"/proc/{pid}/status") as f:
                caught = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
        except (OSError, StopIteration):
            return False
        return all(caught & (1 << (s - 1)) for s in signals)

    @unittest.skipIf(why_not(SIGNAL_HANDLERS), why_not(SIGNAL_HANDLERS))
    def test_each_ending_signal_ignored_or_not(self):
        ending = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
        for sig in ending:
            for ignored in (True, False):
                with self.subTest(signal=sig.name, ignored=ignored):
                    p = self.start(sig if ignored else None)
                    try:
                        handled = [s for s in ending if not (ignored and s == sig)]
                        wait_for(lambda: self.catches(p.pid, handled), 10,
                                 "the run's signal handlers")
                        time.sleep(0.1)
                        p.send_signal(sig)
                        if ignored:
                            time.sleep(0.3)
                            self.assertIsNone(p.poll(), "the ignored signal ended the run")
                            # Another one, not ignored, still ends it.
                            other = next(s for s in ending if s != sig)
                            p.send_signal(other)
                            self.assertEqual(p.wait(timeout=5), 128 + other)
                        else:
                            self.assertEqual(p.wait(timeout=5), 128 + sig)
                    finally:
                        if p.poll() is None:
                            p.kill()
                        p.communicate()


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class ProgressLine(unittest.TestCase):
    """The headless progress line is wiped however the run ends, a Ctrl-C
    typed on the terminal (which the terminal echoes) included, at widths
    where the line fills the screen's width and where it does not."""

    def test_gone_after_ctrl_c_typed_on_the_terminal(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        for width in (70, 90, 130):
            server = f"quadweb-entry-{os.getpid()}-{width}"
            with self.subTest(width=width):
                out = os.path.join(work.name, f"w{width}.png")
                command = (f"{QUADWEB} --headless --threads 1 --frames 900000000 --save {out};"
                           " echo status=$?")
                subprocess.run(["tmux", "-L", server, "new-session", "-d", "-x", str(width), "-y",
                                "10", "sh"], check=True, env=no_display_env())
                try:
                    def pane():
                        return subprocess.run(["tmux", "-L", server, "capture-pane", "-p"],
                                              capture_output=True, text=True).stdout
                    subprocess.run(["tmux", "-L", server, "send-keys", "clear; " + command,
                                    "Enter"], check=True)
                    wait_for(lambda: "frames," in pane(), 20, "the progress line")
                    subprocess.run(["tmux", "-L", server, "send-keys", "C-c"], check=True)
                    screen = wait_for(lambda: "status=" in pane() and pane(), 10, "the end")
                    self.assertIn("status=130", screen)
                    self.assertNotIn("frames,", screen)
                finally:
                    subprocess.run(["tmux", "-L", server, "kill-server"])


if __name__ == "__main__":
    QUADWEB = os.path.abspath(sys.argv.pop(1))
    # The program keeps an ending signal ignored when it starts with it
    # ignored (as a script's background job starts with SIGINT ignored): the
    # runs here start with each at its default, whoever started the tests.
    for ending in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        if signal.getsignal(ending) == signal.SIG_IGN:
            signal.signal(ending, signal.SIG_DFL)
    unittest.main(verbosity=2)
