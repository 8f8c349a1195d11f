#!/usr/bin/python3
"""The Windows programs under wine on virtual X servers: the window and the
full screen show, pixel for pixel, the picture the Linux program saves for
the same seed and frames, at 1x, 2x and 3x with black bars of odd widths; a
key ends a run with 0; --save and --record write the Linux program's bytes;
bad options and unwritable targets fail with one line, their status and no
file; the screensaver's spellings, its preview in another program's window
and its endings.

Usage: windows_test.py WINDIR LINUX_QUADWEB PREFIX
  WINDIR         the build's win/ folder (quadweb.exe, quadweb.scr, probe.exe)
  LINUX_QUADWEB  the Linux program, for the pictures and files to compare with
  PREFIX         the wine prefix to use (made on the first run; absolute)
"""
import atexit
import fcntl
import getpass
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image
from Xlib import X, display as xdisplay

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
from xvfb import start_xvfb, wait_for  # noqa: E402

WINDIR = LINUX = PREFIX = None
BLACK = (0, 0, 0)
# How long a wine helper (wineserver, reg, attrib) or a Linux run may take
# before the test says it hung, rather than leaving it to ctest's timeout.
HELPER_SECONDS = 120
# How long the test waits for what must come (a window, a picture, a
# program's end after its key) before it fails: a loaded machine (a load of
# 20 on 15 cores) takes seconds to start a wine program, and each wait ends as
# soon as what it waits for is there.
WAIT_SECONDS = 30


# Wine's own messages are off, but for its memory set-up's errors: the one
# that ends a process before its program runs (below) says why instead of a
# bare status 1. A program's output that carries any other such line fails
# the test that compares it, as before.
WINEDEBUG = "-all,err+virtual"
# Wine 8 without its preloader (Debian's wine64) cannot always put the
# shared user data at its fixed address when a process starts: it then prints
# "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user
# data: c0000018" and exits with 1, before the program's first instruction.
# Rare: once in some 1,200 starts on a loaded machine (in a helper wine
# started beside the program), and the two bare status 1s in seven whole
# loaded runs of this test fit it. The program never prints this, so a run
# that says it did not start is started again, and no other.
WINE_DID_NOT_START = "wine: failed to map the shared user data"
WINE_STARTS = 3


def wine_env(display=None):
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG=WINEDEBUG,
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("WAYLAND_DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    else:
        env.pop("DISPLAY", None)
    return env


def lock_prefix():
    """Holds the prefix for this run alone until the process ends. One
    prefix has one wine server, whoever starts it: a second run on the same
    prefix (two test runs in one build folder, win/speed.sh beside a test)
    would have its programs talk to a server the other run stops or started
    for another screen, and they fail (wine's status 1, the wrong screen)."""
    lock = open(PREFIX + ".lock", "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print(f"waiting for another run on {PREFIX} to end", file=sys.stderr, flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
    return lock  # kept open: closing it would let go


def make_prefix():
    """A prefix of the tests' own, once: wine's first start takes seconds.
    Unmanaged windows (the X11 driver's Managed=N) close at once and take
    the keyboard focus themselves, as they do on Windows. A prefix a killed
    run left half made is made again."""
    ready = pathlib.Path(PREFIX) / ".quadweb-ready"
    if ready.exists():
        return
    env = wine_env()
    stop_server(env)
    shutil.rmtree(PREFIX, ignore_errors=True)
    subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=HELPER_SECONDS * 3)
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t",
                    "REG_SZ", "/d", "N", "/f"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=HELPER_SECONDS)
    stop_server(env)
    ready.touch()


def start_server(env):
    """The prefix's wine server, started before any program and kept until
    stop_server. Without the foreground flag wineserver returns only once its
    socket takes connections, so the first program cannot race it and start
    a server of its own, which would end a few seconds after its last program
    and whose end a later program can meet. A server a killed run left
    behind is stopped first (this run holds the prefix)."""
    stop_server(env)
    status = subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            timeout=HELPER_SECONDS).returncode
    # 2: a server already runs on the prefix, which only a run that does not
    # take the prefix's lock can have started.
    assert status == 0, f"wineserver -p: status {status} (another wine server on {PREFIX}?)"
    started_servers.append(env)


def stop_server(env):
    """Ends the prefix's wine server, if one runs, and every program on it;
    returns once it has ended (it is killed outright if it takes long)."""
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=HELPER_SECONDS)
    subprocess.run(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=HELPER_SECONDS)
    if env in started_servers:
        started_servers.remove(env)


# The servers and X servers this run started, ended however the run ends
# (a failed set-up, SIGTERM), so that none is left for the next run.
started_servers = []
started_xvfbs = []


@atexit.register
def end_what_was_started():
    for env in list(started_servers):
        stop_server(env)
    for xvfb in started_xvfbs:
        if xvfb.poll() is None:
            xvfb.kill()
            xvfb.wait()


class Screen:
    """An X server of one size with a wine server of its own: the wine
    server keeps the screen size it first saw for as long as it runs. With
    `monitors` ((width, height, x, y) each), Xorg with those monitors."""

    def __init__(self, width, height, monitors=None):
        self.width, self.height = width, height
        if monitors:
            self.folder = tempfile.TemporaryDirectory()
            self.xvfb, self.display = start_xorg_monitors(self.folder.name, monitors)
        else:
            self.xvfb, self.display = start_xvfb(width, height)
        started_xvfbs.append(self.xvfb)
        self.env = wine_env(self.display)
        # Started here, not by the first program, so that no program's
        # output pipe is held open by it.
        start_server(self.env)
        self.x = xdisplay.Display(self.display)

    def close(self):
        self.x.close()
        stop_server(self.env)
        self.xvfb.terminate()
        self.xvfb.wait()

    def grab(self, x, y, w, h):
        root = self.x.screen().root
        raw = root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        return Image.frombytes("RGB", (w, h), raw.data, "raw", "BGRX")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=HELPER_SECONDS)


def start_xorg_monitors(folder, monitors):
    """An X server with several monitors side by side, as Xvfb cannot give:
    Xorg's dummy driver, whose 16 RandR outputs are all there to be switched
    on. `monitors` are (width, height, x, y); returns (process, display)."""
    width = max(w + x for w, h, x, y in monitors)
    height = max(h + y for w, h, x, y in monitors)
    modelines = ""
    for w, h in sorted({(w, h) for w, h, _, _ in monitors}):
        clock = (w + 24) * (h + 6) * 60 / 1e6
        modelines += (f'  Modeline "{w}x{h}" {clock:.2f} {w} {w + 8} {w + 16} {w + 24} '
                      f'{h} {h + 2} {h + 4} {h + 6}\n')
    config = os.path.join(folder, "xorg.conf")
    with open(config, "w") as f:
        f.write(f"""Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam {width * height * 4 // 1024 + 4096}
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 1.0-2000.0
  VertRefresh 1.0-200.0
{modelines}EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual {width} {height}
  EndSubSection
EndSection
""")
    os.makedirs(os.path.join(folder, "none"), exist_ok=True)
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xorg", "-displayfd", str(write_fd), "-config", config, "-configdir",
                             os.path.join(folder, "none"), "-noreset", "-nolisten", "tcp",
                             "-logfile", os.path.join(folder, "xorg.log"), "-sharevts",
                             "-novtswitch"], pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise RuntimeError(f"Xorg did not start (see {folder}/xorg.log)")
    from Xlib.ext import randr
    x = xdisplay.Display(":" + number)
    root = x.screen().root
    resources = root.xrandr_get_screen_resources()
    modes = {(m.width, m.height): m.id for m in resources.modes}
    root.xrandr_set_screen_size(width, height, width * 254 // 960, height * 254 // 960)
    for i, (w, h, left, top) in enumerate(monitors):
        output = resources.outputs[i]
        if i > 0:
            x.xrandr_add_output_mode(output, modes[(w, h)])
        x.xrandr_set_crtc_config(resources.crtcs[i], resources.config_timestamp, left, top,
                                 modes[(w, h)], randr.Rotate_0, [output])
    root.xrandr_set_output_primary(resources.outputs[0])
    # A full poll of the outputs, after which the server's current
    # configuration (what wine asks for) holds the new ones.
    root.xrandr_get_screen_resources()
    x.sync()
    x.close()
    return proc, ":" + number


class Run:
    """A Windows program started under wine, its output in files (a pipe
    could be held open by wine's own helper processes)."""

    def __init__(self, env, program, *args, cwd=None):
        self.dir = tempfile.TemporaryDirectory()
        self.out = open(os.path.join(self.dir.name, "out"), "w+b")
        self.err = open(os.path.join(self.dir.name, "err"), "w+b")
        self.proc = subprocess.Popen(["wine", os.path.join(WINDIR, program), *args], env=env,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
                                     cwd=cwd)

    def wait(self, timeout=WAIT_SECONDS):
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        self.out.seek(0)
        self.err.seek(0)
        self.stdout = self.out.read().decode(errors="replace")
        self.stderr = self.err.read().decode(errors="replace")
        self.out.close()
        self.err.close()
        self.dir.cleanup()
        return status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.wait()


def run_to_end(env, program, *args, cwd=None, timeout=2 * WAIT_SECONDS):
    """Runs a program to its end: (status, stdout, stderr). A start that
    wine itself gave up on before the program ran (WINE_DID_NOT_START) is
    made again; any other status, its own 1 included, is the program's."""
    for _ in range(WINE_STARTS):
        r = Run(env, program, *args, cwd=cwd)
        status = r.wait(timeout)
        if WINE_DID_NOT_START not in r.stderr:
            break
        print(f"wine did not start {program} (status {status}): started again", file=sys.stderr,
              flush=True)
    return status, r.stdout, r.stderr


def linux_picture(tmp, seed, frames):
    path = os.path.join(tmp, f"linux-{seed}-{frames}.png")
    if not os.path.exists(path):
        subprocess.run([LINUX, "--headless", "--seed", str(seed), "--frames", str(frames), "--save",
                        path], check=True, timeout=HELPER_SECONDS)
    return Image.open(path).convert("RGB")


def layout(width, height):
    scale = max(1, min(width // 640, height // 480))
    return scale, (width - 640 * scale) // 2, (height - 480 * scale) // 2


def probe_client(env):
    status, out, _ = run_to_end(env, "probe.exe", "client")
    assert status == 0, "no quadweb window"
    return tuple(int(v) for v in out.split())


# The pictures: (screen size, option, seed, frames, the scale expected).
# Full screen at odd screen sizes: bars of odd widths, split one pixel apart.
PICTURES = [
    ((805, 603), "fullscreen", 1234, 700, 1),
    ((805, 603), "--window", 65535, 2500, 1),
    ((1285, 967), "fullscreen", 40000, 3000, 2),
    ((1925, 1447), "fullscreen", 7, 1500, 3),
    ((1925, 1447), "--window", 31337, 5000, 2),
    ((2100, 1600), "--window", 0, 1200, 3),
    # Paced: the picture shown as the run goes is the one the frames make.
    ((2100, 1600), "--window --fps 400", 999, 400, 3),
]


class Pictures(unittest.TestCase):
    """What the window and the full screen show, every pixel, bars included."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def compare(self, screen, expected, rect, scale, seed, frames):
        x, y, w, h = rect
        got_scale, left, top = layout(w, h)
        self.assertEqual(got_scale, scale)
        want = Image.new("RGB", (w, h), BLACK)
        want.paste(expected.resize((640 * scale, 480 * scale), Image.NEAREST), (left, top))
        want_bytes = want.tobytes()
        shot = None

        def same():
            nonlocal shot
            shot = screen.grab(x, y, w, h)
            return shot.tobytes() == want_bytes
        try:
            wait_for(same, WAIT_SECONDS, "the picture")
        except AssertionError:
            out = pathlib.Path(PREFIX).parent / f"windows-mismatch-{seed}-{frames}-{w}x{h}.png"
            shot.save(out)
            bad = sum(1 for a, b in zip(shot.getdata(), want.getdata()) if a != b)
            self.fail(f"{bad} pixels differ from the Linux picture (the screen: {out})")

    def check(self, screen, mode, seed, frames, scale):
        expected = linux_picture(self.tmp.name, seed, frames)
        args = ["--seed", str(seed), "--frames", str(frames)]
        if mode != "fullscreen":
            args += mode.split()
        run = Run(screen.env, "quadweb.exe", *args)
        try:
            x, y, w, h = probe_client(screen.env)
            if mode == "fullscreen":
                self.assertEqual((x, y, w, h), (0, 0, screen.width, screen.height))
            self.compare(screen, expected, (x, y, w, h), scale, seed, frames)
            if mode == "fullscreen":
                # Told the display changed (wine under Xvfb cannot change the
                # resolution itself), a full-screen window that is not the
                # monitor's size covers the monitor again, the picture laid
                # out anew.
                status, _, _ = run_to_end(screen.env, "probe.exe", "resize", "700", "500")
                self.assertEqual(status, 0)
                self.assertEqual(probe_client(screen.env)[2:], (700, 500))
                status, _, _ = run_to_end(screen.env, "probe.exe", "displaychange")
                self.assertEqual(status, 0)
                self.assertEqual(probe_client(screen.env), (0, 0, screen.width, screen.height))
                self.compare(screen, expected, (0, 0, screen.width, screen.height), scale, seed,
                             frames)
            if mode.startswith("--window"):
                # Made larger by an odd amount, the window keeps the largest
                # whole scale that fits and centres it between odd bars.
                width, height = 640 * scale + 37, 480 * scale + 19
                status, _, _ = run_to_end(screen.env, "probe.exe", "resize", str(width),
                                          str(height))
                self.assertEqual(status, 0)
                x, y, w, h = probe_client(screen.env)
                self.assertEqual((w, h), (width, height))
                self.compare(screen, expected, (x, y, w, h), scale, seed, frames)
            # Any key ends the held picture, with 0.
            screen.xdotool("key", "a")
            self.assertEqual(run.wait(), 0)
            self.assertEqual(run.stderr, "")
        finally:
            run.kill() if run.proc.poll() is None else None

    def test_each_picture_equals_the_linux_programs(self):
        by_screen = {}
        for case in PICTURES:
            by_screen.setdefault(case[0], []).append(case[1:])
        for size, cases in by_screen.items():
            screen = Screen(*size)
            try:
                for mode, seed, frames, scale in cases:
                    with self.subTest(screen=size, mode=mode, seed=seed, frames=frames):
                        self.check(screen, mode, seed, frames, scale)
            finally:
                screen.close()


class Files(unittest.TestCase):
    """--save and --record: the Linux program's bytes; failures leave nothing."""

    @classmethod
    def setUpClass(cls):
        cls.env = wine_env()
        start_server(cls.env)

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.env)

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.d = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def test_saved_and_recorded_files_are_the_linux_programs_bytes(self):
        for seed, frames, extra in [(3, 2000, []), (65000, 777, ["--record-every", "9"]),
                                    (12, 300, ["--fps", "1000", "--record-every", "1"]),
                                    # Fresh webs: the last one from seed 65535 + 3 = 2.
                                    (65535, 1000, ["--cycle-frames", "300"])]:
            with self.subTest(seed=seed, frames=frames, extra=extra):
                common = ["--headless", "--seed", str(seed), "--frames", str(frames), *extra]
                subprocess.run([LINUX, *common, "--save", "l.png", "--record", "l.gif"],
                               cwd=self.d, check=True, timeout=HELPER_SECONDS)
                status, _, err = run_to_end(self.env, "quadweb.exe", *common, "--save", "w.png",
                                            "--record", "w.gif", cwd=self.d)
                self.assertEqual((status, err), (0, ""))
                for kind in ("png", "gif"):
                    with open(os.path.join(self.d, "l." + kind), "rb") as a, \
                            open(os.path.join(self.d, "w." + kind), "rb") as b:
                        self.assertTrue(a.read() == b.read(), f"the {kind} files differ")
                self.assertEqual(sorted(os.listdir(self.d)), ["l.gif", "l.png", "w.gif", "w.png"])
                for name in os.listdir(self.d):
                    os.remove(os.path.join(self.d, name))

    def test_bad_options_give_2_and_one_line(self):
        # The Linux program's words where it has the same case (None), else
        # those given.
        for args, words in [
            (["--seed", "x"], None),
            (["--frames"], None),
            (["--fast"], None),
            (["--fps", "0"], None),
            (["--headless"], None),
            (["--record-every", "3"], None),
            # (--save takes only FILE.png or no extension, --record FILE.gif,
            # FILE.mp4, FILE.webm or no extension.)
            (["--save", "a", "--record", "a"], None),
            (["--save", "a", "--record", "A"], "are the same file"),
            (["--save", "a.gif"], None),
            (["--record", "a.mp4"], "this build records no video"),
            (["--terminal"], "--terminal is not available on Windows"),
            (["--root"], "--root is not available on Windows"),
            (["--threads", "4", "--headless", "--frames", "1"], "--threads is not available"),
        ]:
            with self.subTest(args=args):
                status, out, err = run_to_end(self.env, "quadweb.exe", *args, cwd=self.d)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                if words is None:
                    linux = subprocess.run([LINUX, *args], capture_output=True, text=True,
                                           cwd=self.d)
                    self.assertEqual((status, err), (linux.returncode, linux.stderr))
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("quadweb: ") and (words or "") in err, err)
                self.assertEqual(os.listdir(self.d), [])

    def test_an_unwritable_target_fails_with_1_and_leaves_no_file(self):
        os.mkdir(os.path.join(self.d, "folder"))
        # Names without an extension, which both options take.
        readonly = os.path.join(self.d, "kept")
        with open(readonly, "wb") as f:
            f.write(b"old")
        subprocess.run(["wine", "attrib", "+r", "kept"], env=self.env, cwd=self.d,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=HELPER_SECONDS)
        before = sorted(os.listdir(self.d))
        for option in ("--save", "--record"):
            for target, words in [("missing\\x", "cannot create"),
                                  ("folder", "Is a directory"),
                                  ("folder\\", "Is a directory"),
                                  ("kept", "cannot replace 'kept': it is read-only")]:
                with self.subTest(option=option, target=target):
                    status, out, err = run_to_end(self.env, "quadweb.exe", "--headless",
                                                  "--frames", "10", option, target, cwd=self.d)
                    self.assertEqual(status, 1, err)
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertIn(words, err)
                    self.assertEqual(sorted(os.listdir(self.d)), before)
                    self.assertEqual(os.listdir(os.path.join(self.d, "folder")), [])
        with open(readonly, "rb") as f:
            self.assertEqual(f.read(), b"old")

    def test_stats_count_what_the_linux_program_counts(self):
        for args in (["--seed", "5", "--frames", "1000"], ["--seed", "random", "--frames", "10"],
                     ["--frames", "2", "--cycle-frames", "1"]):
            with self.subTest(args=args):
                status, out, err = run_to_end(self.env, "quadweb.exe", "--headless", "--stats",
                                              *args)
                self.assertEqual((status, out), (0, ""), err)
                line = re.fullmatch(r"quadweb: (\d+) frames, (\d+) lines, (\d+) pixels in "
                                    r"[\d.]+ s, \d+ frames/s, seed (\d+)\n", err)
                self.assertIsNotNone(line, err)
                seed = line.group(4)
                linux = subprocess.run([LINUX, "--headless", "--stats", "--threads", "1", *args,
                                        "--seed", seed], capture_output=True, text=True).stderr
                self.assertEqual(line.groups(), re.match(
                    r"quadweb: (\d+) frames, (\d+) lines, (\d+) pixels in .*seed (\d+)",
                    linux).groups())

    def test_ctrl_c_ends_a_run_with_130_and_leaves_no_file(self):
        # wine turns SIGINT into the console's Ctrl+C event.
        for outputs in (["--record", "r.gif", "--record-every", "1"], ["--save", "s.png"]):
            with self.subTest(outputs=outputs):
                run = Run(self.env, "quadweb.exe", "--headless", "--frames", "900000000", *outputs,
                          cwd=self.d)
                wait_for(lambda: any(".tmp-" in n for n in os.listdir(self.d)), WAIT_SECONDS,
                         "the temporary file")
                time.sleep(0.5)
                run.proc.send_signal(signal.SIGINT)
                self.assertEqual(run.wait(), 130)
                self.assertEqual(run.stderr, "")
                self.assertEqual(os.listdir(self.d), [])

    def test_no_display_is_the_graphics_error_and_leaves_no_file(self):
        status, out, err = run_to_end(self.env, "quadweb.exe", "--frames", "5", "--save", "x.png",
                                      cwd=self.d)
        self.assertEqual(status, 255, err)
        first, rest = err.split("\n", 1)
        self.assertTrue(first.startswith("quadweb: cannot open a display: "), err)
        self.assertEqual(rest, "\nGraphics error: graphics not initialized (use 'graphics_open')"
                               "\n\n")
        self.assertEqual(os.listdir(self.d), [])

    def test_help_lists_exactly_the_options_it_takes_and_version(self):
        status, out, err = run_to_end(self.env, "quadweb.exe", "--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("Usage: quadweb [OPTION]..."))
        listed = re.findall(r"^  (--[a-z-]+)", out, re.M)
        linux = re.findall(r"^  (--[a-z-]+)", subprocess.run(
            [LINUX, "--help"], capture_output=True, text=True, timeout=HELPER_SECONDS).stdout, re.M)
        # Each of the Linux program's options is either listed or refused as
        # not available, never both; none is listed that Linux does not have.
        refused = []
        for name in linux:
            status, _, err = run_to_end(self.env, "quadweb.exe", name)
            if err == f"quadweb: {name} is not available on Windows (see 'quadweb --help')\n":
                self.assertEqual(status, 2)
                refused.append(name)
        self.assertEqual(sorted(refused),
                         ["--display", "--root", "--terminal", "--threads", "--window-id"])
        self.assertEqual(listed, [name for name in linux if name not in refused])
        self.assertIn("130 after Ctrl+C", out)
        # As Windows' own programs take it, /? (-?, /h) is the help on the console.
        for spelling in ("/?", "-?", "/h", "/H"):
            with self.subTest(spelling=spelling):
                self.assertEqual(run_to_end(self.env, "quadweb.exe", spelling), (0, out, ""))
        status, out, err = run_to_end(self.env, "quadweb.exe", "--version")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, subprocess.run([LINUX, "--version"], capture_output=True,
                                             text=True).stdout)

    def test_both_programs_carry_the_icon_manifest_and_version(self):
        version = subprocess.run([LINUX, "--version"], capture_output=True,
                                 text=True).stdout.split()[1]
        for program in ("quadweb.exe", "quadweb.scr"):
            with self.subTest(program=program):
                status, out, _ = run_to_end(self.env, "probe.exe", "resources",
                                            os.path.join(WINDIR, program))
                self.assertEqual(status, 0)
                out = out.replace("\r\n", "\n")
                self.assertIn(f"version {version}\n", out)
                self.assertIn("icons 16 24 32 48 64 128 256\n", out)
                self.assertIn(">PerMonitorV2</dpiAwareness>", out)

    def test_the_zip_holds_both_programs_the_readme_and_the_licence(self):
        import zipfile
        with zipfile.ZipFile(os.path.join(WINDIR, "quadweb-windows.zip")) as z:
            self.assertEqual(sorted(z.namelist()), ["quadweb/LICENSE.txt", "quadweb/README.txt",
                                                    "quadweb/quadweb.exe", "quadweb/quadweb.scr"])
            for name in ("quadweb.exe", "quadweb.scr"):
                with open(os.path.join(WINDIR, name), "rb") as f:
                    self.assertEqual(z.read("quadweb/" + name), f.read())
            readme = z.read("quadweb/README.txt")
            self.assertNotIn(b"\n", readme.replace(b"\r\n", b""))  # Windows line ends


class Saver(unittest.TestCase):
    """quadweb.scr as Windows runs it: each spelling, the full screen and
    its endings, the preview inside another program's window, the settings."""

    @classmethod
    def setUpClass(cls):
        cls.screen = Screen(1000, 800)

    @classmethod
    def tearDownClass(cls):
        cls.screen.close()

    def reg(self, *args):
        with tempfile.TemporaryFile("w+") as out:
            subprocess.run(["wine", "reg", *args], env=self.screen.env, stdout=out,
                           stderr=subprocess.DEVNULL, timeout=HELPER_SECONDS)
            out.seek(0)
            return out.read()

    def stored(self):
        found = dict(re.findall(r"(FramesPerSecond|FreshWebSeconds)\s+REG_DWORD\s+0x([0-9a-f]+)",
                                self.reg("query", r"HKCU\Software\quadweb")))
        return {name: int(value, 16) for name, value in found.items()}

    def start_saver(self, *args):
        run = Run(self.screen.env, "quadweb.scr", *args)
        self.assertEqual(probe_client(self.screen.env),
                         (0, 0, self.screen.width, self.screen.height))
        return run

    def test_each_full_screen_spelling_ends_on_a_key(self):
        for spelling in ("/s", "-S", "/S", "-s"):
            with self.subTest(spelling=spelling):
                run = self.start_saver(spelling)
                self.screen.xdotool("key", "x")
                self.assertEqual(run.wait(), 0)
                self.assertEqual(run.stderr, "")

    def test_the_full_screen_ends_on_a_click_or_a_real_mouse_move(self):
        for action in (["click", "1"], ["click", "3"], ["mousemove_relative", "--", "30", "0"],
                       ["mousemove_relative", "--", "0", "-20"]):
            with self.subTest(action=action):
                run = self.start_saver("/s")
                time.sleep(0.3)
                # A nudge of a few pixels is not a user.
                self.screen.xdotool("mousemove_relative", "--", "2", "2")
                time.sleep(0.5)
                self.assertIsNone(run.proc.poll(), "a nudge of 2 pixels ended the saver")
                self.screen.xdotool(*action)
                self.assertEqual(run.wait(), 0)

    def test_the_preview_fills_its_box_and_ends_when_the_box_goes(self):
        for size, spelling in [((152, 112), "/p"), ((200, 150), "/p:"), ((97, 51), "/P")]:
            with self.subTest(size=size, spelling=spelling):
                status, out, err = run_to_end(self.screen.env, "probe.exe", "host", str(size[0]),
                                              str(size[1]), os.path.join(WINDIR, "quadweb.scr"),
                                              spelling)
                report = dict(line.split(" ", 1) for line in out.splitlines())
                # The box is what was asked for, but no narrower than a framed
                # window may be.
                box = tuple(int(v) for v in report["box"].split())
                self.assertEqual(box[1], size[1])
                self.assertGreaterEqual(box[0], size[0])
                self.assertEqual(report["child"], report["box"])
                self.assertEqual(report["alive"], "1")  # it ran until its box went
                self.assertEqual(report["status"], "0")
                self.assertLess(int(report["ended_ms"]), 1000)

    def dialog(self, *steps):
        """Drives the settings dialog through the probe; the controls after
        the steps, by id: (class, enabled, checked, trackbar position, text)."""
        status, out, err = run_to_end(self.screen.env, "probe.exe", "dialog", "quadweb settings",
                                      *steps)
        self.assertEqual(status, 0, err)
        controls = {}
        for line in out.replace("\r\n", "\n").splitlines():
            m = re.fullmatch(r"control (\d+) (\S+) enabled (\d) checked (\d) pos (-?\d+) text (.*)",
                             line)
            self.assertIsNotNone(m, line)
            controls[int(m.group(1))] = (m.group(2).lower(), m.group(3) == "1", m.group(4) == "1",
                                         int(m.group(5)), m.group(6))
        return controls

    def message_box(self):
        status, out, _ = run_to_end(self.screen.env, "probe.exe", "box", "quadweb")
        self.assertEqual(status, 0, "no message box")
        return " ".join(line[5:] for line in out.replace("\r\n", "\n").splitlines())

    def test_the_settings_dialog_shows_stores_and_refuses_with_a_message(self):
        # The controls (win/resource.h): the frame rate's box, trackbar; the
        # fresh web's box, trackbar; Never; Defaults; the name; OK, Cancel.
        FPS, FPS_SLIDER, CYCLE, CYCLE_SLIDER, NEVER, DEFAULTS, NAME = 101, 104, 102, 106, 107, 108, 109
        OK, CANCEL = 1, 2
        # Where the trackbars stop (win/settings.cpp): 30 is the 8th, 45 lies
        # between 40 (the 9th) and 50, 1000 is the 22nd, 20 seconds the 7th.
        version = subprocess.run([LINUX, "--version"], capture_output=True,
                                 text=True).stdout.split()[1]
        rate_message = "Frames a second: '{}' is not a whole number from 1 to 1000."
        web_message = "Seconds between fresh webs: '{}' is not a whole number from 1 to 86400."
        self.reg("delete", r"HKCU\Software\quadweb", "/f")

        def value(controls, box, slider):
            return controls[box][4], controls[slider][3]

        # No arguments: the defaults shown; a rate of 0, then of 1001 and a
        # pasted one with a letter, each refused with a message naming it and
        # the range, the dialog kept; then what is typed is stored.
        run = Run(self.screen.env, "quadweb.scr")
        shown = self.dialog("show")
        self.assertEqual(shown[NAME][4], f"quadweb {version}")
        self.assertEqual(value(shown, FPS, FPS_SLIDER), ("30", 7))
        self.assertEqual(value(shown, CYCLE, CYCLE_SLIDER), ("20", 6))
        self.assertEqual((shown[NEVER][2], shown[CYCLE][1]), (False, True))
        self.assertEqual(shown[DEFAULTS][4], "&Defaults")
        for bad in ("0", "1001", "4x", "99999999999"):
            self.dialog("type", str(FPS), bad, "click", str(OK))
            self.assertEqual(self.message_box(), rate_message.format(bad))
            self.assertIsNone(run.proc.poll(), f"a frame rate of {bad} was taken")
        shown = self.dialog("type", str(FPS), "45", "type", str(CYCLE), "7", "show")
        self.assertEqual(value(shown, FPS, FPS_SLIDER), ("45", 8))  # the trackbar follows
        self.assertEqual(value(shown, CYCLE, CYCLE_SLIDER), ("7", 3))
        self.dialog("click", str(OK))
        self.assertEqual(run.wait(), 0)
        self.assertEqual(self.stored(), {"FramesPerSecond": 45, "FreshWebSeconds": 7})

        # /c: the stored values shown; the trackbar moved to its last stop
        # puts 1000 in the box; Never greys the interval and stores 0.
        run = Run(self.screen.env, "quadweb.scr", "/c")
        shown = self.dialog("show", "slide", str(FPS_SLIDER), "21", "click", str(NEVER), "show")
        self.assertEqual(value(shown, FPS, FPS_SLIDER), ("1000", 21))
        self.assertEqual((shown[NEVER][2], shown[CYCLE][1], shown[CYCLE_SLIDER][1]),
                         (True, False, False))
        self.dialog("click", str(OK))
        self.assertEqual(run.wait(), 0)
        self.assertEqual(self.stored(), {"FramesPerSecond": 1000, "FreshWebSeconds": 0})

        # /c:HWND: Never shown ticked, the interval greyed at its default;
        # unticked, an interval out of range is refused, then one taken.
        run = Run(self.screen.env, "quadweb.scr", "/c:12345")
        shown = self.dialog("show")
        self.assertEqual((shown[NEVER][2], shown[CYCLE][1], shown[CYCLE][4]), (True, False, "20"))
        self.dialog("click", str(NEVER), "type", str(FPS), "3", "type", str(CYCLE), "86401", "click",
                    str(OK))
        self.assertEqual(self.message_box(), web_message.format("86401"))
        self.dialog("type", str(CYCLE), "86400", "click", str(OK))
        self.assertEqual(run.wait(), 0)
        self.assertEqual(self.stored(), {"FramesPerSecond": 3, "FreshWebSeconds": 86400})

        # -C: Defaults puts the defaults back in the dialog; Escape (Cancel)
        # stores nothing of it. Then Defaults and OK store them.
        for args, leave, want in ([["-C"], "Escape", {"FramesPerSecond": 3,
                                                       "FreshWebSeconds": 86400}],
                                  [["/c"], None, {"FramesPerSecond": 30, "FreshWebSeconds": 20}]):
            run = Run(self.screen.env, "quadweb.scr", *args)
            shown = self.dialog("click", str(DEFAULTS), "show")
            self.assertEqual(value(shown, FPS, FPS_SLIDER), ("30", 7))
            self.assertEqual(value(shown, CYCLE, CYCLE_SLIDER), ("20", 6))
            self.assertEqual((shown[NEVER][2], shown[CYCLE][1]), (False, True))
            if leave:
                self.screen.xdotool("key", leave)
            else:
                self.dialog("click", str(OK))
            self.assertEqual(run.wait(), 0)
            self.assertEqual(self.stored(), want)

    def test_the_full_screen_runs_at_the_stored_frame_rate(self):
        # At 1 frame a second a second and a half shows at most three frames'
        # lines; at 1000 a second, hundreds of frames'.
        lit = {}
        for fps in (1, 1000):
            self.reg("add", r"HKCU\Software\quadweb", "/v", "FramesPerSecond", "/t", "REG_DWORD",
                     "/d", str(fps), "/f")
            self.reg("add", r"HKCU\Software\quadweb", "/v", "FreshWebSeconds", "/t", "REG_DWORD",
                     "/d", "0", "/f")
            run = self.start_saver("/s")
            time.sleep(1.5)
            shot = self.screen.grab(0, 0, self.screen.width, self.screen.height)
            self.screen.xdotool("key", "x")
            self.assertEqual(run.wait(), 0)
            lit[fps] = sum(1 for p in shot.getdata() if p != BLACK)
        # Three frames draw 48 lines of at most 640 pixels.
        self.assertLess(lit[1], 3 * 16 * 640)
        self.assertGreater(lit[1000], 10 * lit[1])

    def test_ctrl_c_ends_a_window_waiting_for_a_frame_or_a_key(self):
        # (Beside the saver for its screen.) A paced run waits for its next
        # frame, a finished one for a key: Ctrl+C ends either at once. The
        # unfinished run leaves no file; the finished one wrote its file
        # before it held the picture, as on Linux.
        with tempfile.TemporaryDirectory() as d:
            for args, left in ((["--fps", "2"], []), (["--frames", "10"], ["s.png"])):
                with self.subTest(args=args):
                    run = Run(self.screen.env, "quadweb.exe", "--window", *args, "--save", "s.png",
                              cwd=d)
                    probe_client(self.screen.env)
                    time.sleep(0.5)
                    started = time.monotonic()
                    run.proc.send_signal(signal.SIGINT)
                    self.assertEqual(run.wait(), 130)
                    self.assertLess(time.monotonic() - started, 3)
                    self.assertEqual(os.listdir(d), left)

    def test_a_bad_argument_gives_2_and_one_line_quoting_it_once(self):
        # Every way a command line can be wrong: an argument Windows never
        # gives, a window handle that is not a whole number that fits (never
        # wrapped round to one that may name a window), and a second argument
        # after one that is whole.
        use = " (use /s, /p HWND, /c or /?)"
        handle = " needs a window handle (a whole number from 1 to 4294967295)"
        for args, line in [
            (["/x"], "unknown screensaver argument '/x'" + use),
            (["--help"], "unknown screensaver argument '--help'" + use),
            (["/sx"], "unknown screensaver argument '/sx'" + use),
            (["/s:1"], "unknown screensaver argument '/s:1'" + use),
            (["/?:1"], "unknown screensaver argument '/?:1'" + use),
            (["s"], "unknown screensaver argument 's'" + use),
            (["/"], "unknown screensaver argument '/'" + use),
            (["/p"], "/p" + handle),
            (["/p:"], "/p" + handle + ", not ''"),
            (["/p", "abc"], "/p" + handle + ", not 'abc'"),
            (["/p:garbage"], "/p" + handle + ", not 'garbage'"),
            (["/p:0"], "/p" + handle + ", not '0'"),
            (["/p:1x"], "/p" + handle + ", not '1x'"),
            (["/P", "0"], "/P" + handle + ", not '0'"),
            (["-p", "-1"], "-p" + handle + ", not '-1'"),
            (["/p", " 12"], "/p" + handle + ", not ' 12'"),
            (["/p", "18446744073709551617"], "/p" + handle + ", not '18446744073709551617'"),
            (["/p", "99999999999999999999"], "/p" + handle + ", not '99999999999999999999'"),
            (["/p", "4294967297"], "/p" + handle + ", not '4294967297'"),
            (["/p:0x100000001"], "/p" + handle + ", not '0x100000001'"),
            (["/c:abc"], "/c" + handle + ", not 'abc'"),
            (["/c", "99999999999999999999"], "/c" + handle + ", not '99999999999999999999'"),
            (["/s", "/s"], "unexpected screensaver argument '/s' after /s" + use),
            (["/s", "/p", "0"], "unexpected screensaver argument '/p' after /s" + use),
            (["/p", "65538", "extra"], "unexpected screensaver argument 'extra' after /p" + use),
            (["/p:65538", "extra"], "unexpected screensaver argument 'extra' after /p" + use),
            (["/c", "1", "2"], "unexpected screensaver argument '2' after /c" + use),
            (["/?", "/s"], "unexpected screensaver argument '/s' after /?" + use),
        ]:
            with self.subTest(args=args):
                status, out, err = run_to_end(self.screen.env, "quadweb.scr", *args)
                self.assertEqual((status, out, err), (2, "", f"quadweb: {line}\n"))

    def test_the_usage_is_a_message_box_and_0(self):
        version = subprocess.run([LINUX, "--version"], capture_output=True,
                                 text=True).stdout.split()[1]
        for spelling in ("/?", "-?", "/h", "-H"):
            with self.subTest(spelling=spelling):
                run = Run(self.screen.env, "quadweb.scr", spelling)
                status, out, _ = run_to_end(self.screen.env, "probe.exe", "box", "quadweb")
                self.assertEqual(status, 0)
                lines = [line[5:] for line in out.replace("\r\n", "\n").splitlines()]
                self.assertEqual(lines[0], f"quadweb.scr, the quadweb screensaver {version}")
                self.assertEqual(lines[1], "Usage: quadweb.scr /s | /p HWND | /c | /?")
                for word in ("/s\t", "/p HWND", "/c\t", "/?\t"):
                    self.assertTrue(any(line.startswith(word) for line in lines), (word, lines))
                self.assertEqual(run.wait(), 0)
                self.assertEqual(run.stderr, "")

    def test_a_preview_window_that_is_not_there_is_the_graphics_error(self):
        # As Linux's --window-id of no window, and as quadweb.exe without a
        # window: 255. (No window of wine's has these handles: its first is
        # well above 1, and 0xffffffff is the top of the handle space.)
        for args, window in [(["/p", "1"], "1"), (["/p:4294967295"], "4294967295")]:
            with self.subTest(args=args):
                status, out, err = run_to_end(self.screen.env, "quadweb.scr", *args)
                self.assertEqual((status, out, err), (
                    255, "", f"quadweb: cannot open a display: no window {window} to preview in\n"))

class Monitors(unittest.TestCase):
    """quadweb.scr /s on three monitors of different sizes (one at twice the
    scale, one below another, a corner of the virtual screen no monitor
    shows): the same web on each, centred at its own whole scale, black
    everywhere else; a key still ends it."""

    MONITORS = [(805, 603, 0, 0), (1285, 967, 805, 0), (640, 480, 0, 603)]

    def test_the_saver_draws_the_same_web_on_every_monitor(self):
        screen = Screen(2090, 1083, self.MONITORS)
        try:
            env = screen.env

            def monitors():
                status, out, _ = run_to_end(env, "probe.exe", "monitors")
                found = [tuple(int(v) for v in line.split()[1:5]) for line in out.splitlines()]
                return sorted(found) == sorted((x, y, w, h) for w, h, x, y in self.MONITORS)
            # wine's desktop takes the monitors from the X server as it starts.
            wait_for(monitors, WAIT_SECONDS, "wine to see the three monitors")
            # One frame a second, one web: the picture changes seldom enough
            # for a grab to see one frame's on every monitor.
            for name, value in (("FramesPerSecond", 1), ("FreshWebSeconds", 0)):
                subprocess.run(["wine", "reg", "add", r"HKCU\Software\quadweb", "/v", name, "/t",
                                "REG_DWORD", "/d", str(value), "/f"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=HELPER_SECONDS)
            run = Run(env, "quadweb.scr", "/s")
            try:
                self.assertEqual(probe_client(env), (0, 0, 2090, 1083))
                pictures = None

                def same_web_everywhere():
                    nonlocal pictures
                    shot = screen.grab(0, 0, 2090, 1083)
                    want_black = Image.new("RGB", shot.size, BLACK)
                    pictures = []
                    for w, h, x, y in self.MONITORS:
                        scale, left, top = layout(w, h)
                        box = (x + left, y + top, x + left + 640 * scale, y + top + 480 * scale)
                        picture = shot.crop(box)
                        small = picture.resize((640, 480), Image.NEAREST)
                        # Each pixel of the picture a whole square of the monitor's.
                        if small.resize(picture.size, Image.NEAREST).tobytes() != picture.tobytes():
                            return False
                        pictures.append(small.tobytes())
                        want_black.paste(picture, box[:2])
                    lit = sum(1 for p in Image.frombytes("RGB", (640, 480), pictures[0]).getdata()
                              if p != BLACK)
                    # Black everywhere else, bars and the corner no monitor shows.
                    return (lit > 0 and len(set(pictures)) == 1 and
                            shot.tobytes() == want_black.tobytes())
                try:
                    wait_for(same_web_everywhere, WAIT_SECONDS, "the same web on every monitor")
                except AssertionError:
                    out = pathlib.Path(PREFIX).parent / "windows-monitors-mismatch.png"
                    screen.grab(0, 0, 2090, 1083).save(out)
                    raise AssertionError(f"the monitors do not show one web (the screen: {out})")
                screen.xdotool("key", "x")
                self.assertEqual(run.wait(), 0)
                self.assertEqual(run.stderr, "")
            finally:
                run.kill() if run.proc.poll() is None else None
        finally:
            screen.close()



class Installer(unittest.TestCase):
    """quadweb-setup.exe, silent (/S) as a deployment runs it: for this user,
    no administrator; what it puts down, and its uninstaller taking all of
    it away again, the settings only when asked; the same installer when
    made again from the same files."""

    UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\quadweb"
    DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
    SETTINGS_KEY = r"HKCU\Software\quadweb"
    PREVIOUS_SAVER = r"C:\windows\system32\scrnsave.scr"

    @classmethod
    def setUpClass(cls):
        cls.env = wine_env()
        start_server(cls.env)
        cls.version = subprocess.run([LINUX, "--version"], capture_output=True,
                                     text=True).stdout.split()[1]
        user = pathlib.Path(PREFIX) / "drive_c" / "users" / getpass.getuser()
        cls.folder = user / "AppData" / "Local" / "Programs" / "quadweb"
        cls.menu = user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs"
        cls.installed = "C:\\users\\" + getpass.getuser() + r"\AppData\Local\Programs\quadweb"

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.env)

    def reg(self, *args):
        with tempfile.TemporaryFile("w+") as out:
            status = subprocess.run(["wine", "reg", *args], env=self.env, stdout=out,
                                    stderr=subprocess.DEVNULL, timeout=HELPER_SECONDS).returncode
            out.seek(0)
            return status, out.read()

    def values(self, key):
        """The key's values (name -> text as reg shows it), or None when there is no key."""
        status, out = self.reg("query", key)
        if status != 0:
            return None
        return {m.group(1): m.group(3) for m in
                re.finditer(r"^    (\S+)    (REG_\w+)    (.*?)\r?$", out, re.M)}

    def uninstall(self, *options):
        status, _, err = run_to_end(self.env, str(self.folder / "uninstall.exe"), "/S", *options)
        self.assertEqual(status, 0, err)
        # The uninstaller runs on from a copy of itself in the temporary
        # folder, so that it can remove itself: its end is its folder's.
        wait_for(lambda: not self.folder.exists(), WAIT_SECONDS, "the uninstaller to end")

    def test_a_silent_install_puts_everything_down_and_the_uninstaller_takes_it_away(self):
        if (self.folder / "uninstall.exe").exists():  # a run killed half way left it
            self.uninstall("/REMOVESETTINGS")
        self.reg("add", self.DESKTOP_KEY, "/v", "SCRNSAVE.EXE", "/d", self.PREVIOUS_SAVER, "/f")
        for remove_settings in (False, True):
            with self.subTest(remove_settings=remove_settings):
                status, _, err = run_to_end(self.env, "quadweb-setup.exe", "/S")
                self.assertEqual((status, err), (0, ""))
                # The programs (the build's bytes), the text files, the uninstaller.
                self.assertEqual(sorted(os.listdir(self.folder)),
                                 ["LICENSE.txt", "README.txt", "quadweb.exe", "quadweb.scr",
                                  "uninstall.exe"])
                for name in ("quadweb.exe", "quadweb.scr"):
                    self.assertEqual((self.folder / name).read_bytes(),
                                     pathlib.Path(WINDIR, name).read_bytes())
                # The Start menu: the window, and the saver's settings.
                for shortcut, target, argument in (("quadweb.lnk", "quadweb.exe", "--window"),
                                                   ("quadweb screensaver settings.lnk",
                                                    "quadweb.scr", "/c")):
                    link = (self.menu / shortcut).read_bytes()
                    self.assertIn(argument.encode("utf-16-le"), link, shortcut)
                    self.assertIn(target.encode(), link, shortcut)
                # Apps & features.
                entry = self.values(self.UNINSTALL_KEY)
                self.assertIsNotNone(entry, "no uninstall key")
                self.assertEqual(entry["DisplayName"], "quadweb")
                self.assertEqual(entry["DisplayVersion"], self.version)
                self.assertEqual(entry["Publisher"], "quadweb developers")
                self.assertEqual(entry["DisplayIcon"], self.installed + r"\quadweb.exe,0")
                self.assertEqual(entry["UninstallString"], f'"{self.installed}\\uninstall.exe"')
                self.assertEqual(entry["QuietUninstallString"],
                                 f'"{self.installed}\\uninstall.exe" /S')
                # The user's screen saver, so that Screen Saver Settings lists it.
                self.assertEqual(self.values(self.DESKTOP_KEY)["SCRNSAVE.EXE"],
                                 self.installed + r"\quadweb.scr")
                # It runs from there.
                status, out, _ = run_to_end(self.env, os.path.join(self.folder, "quadweb.exe"),
                                            "--version")
                self.assertEqual((status, out.split()[1]), (0, self.version))

                self.reg("add", self.SETTINGS_KEY, "/v", "FramesPerSecond", "/t", "REG_DWORD",
                         "/d", "7", "/f")
                self.uninstall(*(["/REMOVESETTINGS"] if remove_settings else []))
                for shortcut in ("quadweb.lnk", "quadweb screensaver settings.lnk"):
                    self.assertFalse((self.menu / shortcut).exists(), shortcut)
                self.assertIsNone(self.values(self.UNINSTALL_KEY))
                self.assertEqual(self.values(self.DESKTOP_KEY)["SCRNSAVE.EXE"],
                                 self.PREVIOUS_SAVER)
                settings = self.values(self.SETTINGS_KEY)
                if remove_settings:
                    self.assertIsNone(settings)
                else:
                    self.assertEqual(settings["FramesPerSecond"], "0x7")

    def test_the_same_files_make_the_same_installer(self):
        # Made again from copies of the build's files, dated otherwise, at
        # another time: byte for byte the build's installer.
        with tempfile.TemporaryDirectory() as d:
            files = os.path.join(d, "files")
            shutil.copytree(os.path.join(WINDIR, "installer"), files)
            for name in os.listdir(files):
                os.utime(os.path.join(files, name), (1e9, 1e9))
            again = os.path.join(d, "again.exe")
            subprocess.run(["makensis", "-V1", "-NOCD", f"-DVERSION={self.version}",
                            f"-DOUTFILE={again}", f"-DFILES={files}",
                            str(pathlib.Path(__file__).resolve().parents[2] / "win" / "installer.nsi")],
                           check=True, timeout=HELPER_SECONDS, env=dict(os.environ, TZ="Asia/Tokyo"))
            with open(again, "rb") as a, open(os.path.join(WINDIR, "quadweb-setup.exe"), "rb") as b:
                self.assertTrue(a.read() == b.read(), "the installer made again differs")



if __name__ == "__main__":
    WINDIR, LINUX, PREFIX = (os.path.abspath(a) for a in sys.argv[1:4])
    # SIGTERM (ctest's timeout) ends the run through its exit handlers.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    prefix_lock = lock_prefix()
    make_prefix()
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
