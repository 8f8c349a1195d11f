#!/usr/bin/python3
"""quadweb in a real window on a virtual X server: the window shows exactly the
picture the headless run saves, and only when it changed or the window needs
it; a key ends it at once with status 0, even when the run is paced.

Usage: window_test.py PATH/TO/quadweb
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

from other_user import as_nobody_with_no_thread_to_spare, copy_for_others, env_for_others
from pictures import headless_picture
from xvfb import start_xvfb, wait_for, x_environment

QUADWEB = ""


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool") and shutil.which("import"),
                     "needs Xvfb, xdotool and ImageMagick")
class Window(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_xvfb(1024, 768)
        cls.env = dict(os.environ, DISPLAY=cls.display)
        cls.env.pop("WAYLAND_DISPLAY", None)
        cls.env.pop("SDL_VIDEODRIVER", None)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              text=True).stdout.strip()

    def press_key(self, window, key):
        """Types `key` into the window. The program may close the window on
        the press, before xdotool sends the release; the server, which keeps
        its state across clients (-noreset), would then hold the key down, and
        the next window would be handed the press the moment it has the focus.
        So the key is let go again, whatever became of the window."""
        self.xdotool("key", "--window", window, key)
        self.xdotool("keyup", key)

    def window_id(self, proc):
        def find():
            if proc.poll() is not None:
                raise AssertionError(f"quadweb ended early with {proc.returncode}")
            ids = self.xdotool("search", "--onlyvisible", "--name", "^quadweb$").split()
            return ids[0] if ids else None
        return wait_for(find, 10, "the quadweb window")

    def screenshot(self, window, name):
        path = os.path.join(self.dir.name, name)
        subprocess.run(["import", "-window", window, path], env=self.env, check=True)
        with Image.open(path) as im:
            return im.convert("RGB")

    def test_window_shows_the_headless_picture_pixel_for_pixel_and_a_key_ends_it(self):
        # The last run draws on several threads while the window shows it.
        for seed, frames, threads in ((1, 3000, 1), (31337, 700, 1), (7, 5000, 4)):
            with self.subTest(seed=seed, frames=frames, threads=threads):
                proc = subprocess.Popen([QUADWEB, "--window", "--seed", str(seed),
                                         "--frames", str(frames), "--threads", str(threads)],
                                        env=self.env)
                try:
                    window = self.window_id(proc)
                    # The run holds its last picture; give it time to get there.
                    time.sleep(1.0)
                    self.assertIsNone(proc.poll(), "the picture must stay until a key")
                    shot = self.screenshot(window, f"window-{seed}.png")
                    self.assertEqual(shot.size, (640, 480))  # scale 1 on 1024 x 768
                    expected = headless_picture(QUADWEB, seed, frames)
                    self.assertEqual(shot.tobytes(), expected.tobytes(),
                                     "window and headless pictures differ")
                    self.press_key(window, "space")
                    start = time.monotonic()
                    proc.wait(timeout=5)
                    self.assertLess(time.monotonic() - start, 1.0)
                    self.assertEqual(proc.returncode, 0)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()

    def test_a_hacks_spellings_name_the_window_and_the_x_display(self):
        # As a user tries an XScreenSaver hack by hand: -window -display NAME
        # draws in a window on that X server, whatever DISPLAY says and even
        # where a Wayland desktop would take the window.
        env = dict(self.env, DISPLAY=":9999", WAYLAND_DISPLAY="no-such-wayland-display")
        proc = subprocess.Popen([QUADWEB, "-window", "-display", self.display, "--seed", "4",
                                 "--frames", "200"], env=env)
        try:
            window = self.window_id(proc)
            time.sleep(0.5)
            shot = self.screenshot(window, "hack.png")
            self.assertEqual(shot.size, (640, 480))
            self.assertEqual(shot.tobytes(), headless_picture(QUADWEB, 4, 200).tobytes())
            self.press_key(window, "space")
            self.assertEqual(proc.wait(timeout=5), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_software_opengl_is_passed_over_unless_sdl_render_driver_names_it(self):
        # Xvfb has no direct rendering: OpenGL there is Mesa on the CPU, so the
        # window is shown without loading OpenGL at all, unless asked for.
        for driver, loads_opengl in (("", False), ("software", False), ("opengl", True)):
            with self.subTest(driver=driver):
                env = dict(self.env, SDL_RENDER_DRIVER=driver)
                proc = subprocess.Popen([QUADWEB, "--window", "--seed", "5", "--frames", "500"],
                                        env=env)
                try:
                    window = self.window_id(proc)
                    time.sleep(0.5)
                    with open(f"/proc/{proc.pid}/maps") as f:
                        maps = f.read()
                    self.assertEqual("libGL" in maps, loads_opengl)
                    shot = self.screenshot(window, f"driver-{driver}.png")
                    self.assertEqual(shot.tobytes(), headless_picture(QUADWEB, 5, 500).tobytes())
                    self.press_key(window, "space")
                    self.assertEqual(proc.wait(timeout=5), 0)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()

    def test_full_screen_fills_the_screen_and_ends_on_a_key(self):
        proc = subprocess.Popen([QUADWEB, "--seed", "3"], env=self.env)
        try:
            window = self.window_id(proc)
            geometry = self.xdotool("getwindowgeometry", window)
            self.assertIn("1024x768", geometry)
            time.sleep(0.3)
            shot = self.screenshot(window, "full.png")
            colours = {c for _, c in shot.getcolors(1 << 20)}
            self.assertTrue({(0xAA, 0, 0), (0, 0xAA, 0), (0, 0, 0xAA), (0xFF, 0xFF, 0x55)} <= colours,
                            "the four figures' colours should all be on screen")
            self.press_key(window, "Escape")
            self.assertEqual(proc.wait(timeout=5), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_closing_the_window_ends_the_run_like_a_key(self):
        from Xlib import X, display, protocol
        proc = subprocess.Popen([QUADWEB, "--window", "--seed", "2"], env=self.env)
        try:
            window_id = int(self.window_id(proc))
            x = display.Display(self.display)
            window = x.create_resource_object("window", window_id)
            protocols = x.intern_atom("WM_PROTOCOLS")
            delete = x.intern_atom("WM_DELETE_WINDOW")
            window.send_event(protocol.event.ClientMessage(
                window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
            x.flush()
            self.assertEqual(proc.wait(timeout=5), 0)
            x.close()
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def count_damage(self, window_id, seconds):
        """How many times the window's contents were drawn over `seconds`."""
        from Xlib import display
        from Xlib.ext import damage
        x = display.Display(self.display)
        errors = []
        x.set_error_handler(lambda error, request: errors.append(error))
        try:
            x.damage_query_version()
            window = x.create_resource_object("window", window_id)
            report = window.damage_create(damage.DamageReportNonEmpty)
            x.sync()
            self.assertEqual(errors, [])
            # A new damage object starts with the whole window in it.
            x.damage_subtract(report)
            x.sync()
            while x.pending_events():
                x.next_event()
            count = 0
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                while x.pending_events():
                    if x.next_event().type == x.extension_event.DamageNotify:
                        count += 1
                        x.damage_subtract(report)
                        x.sync()
                time.sleep(0.01)
            return count
        finally:
            x.close()

    def test_the_window_is_drawn_only_when_the_picture_changed(self):
        # (options, most drawings in 3 s): at --fps 2 the picture changes six
        # times; held after its frames, never. Showing it 60 times a second
        # whatever happens draws some 180 times.
        for args, most in ((["--fps", "2"], 20), (["--frames", "50"], 0)):
            with self.subTest(args=args):
                proc = subprocess.Popen([QUADWEB, "--window", "--seed", "5", *args], env=self.env)
                try:
                    window = int(self.window_id(proc))
                    time.sleep(0.5)
                    self.assertLessEqual(self.count_damage(window, 3.0), most)
                finally:
                    proc.kill()
                    proc.wait()

    def test_a_window_uncovered_or_resized_shows_its_picture_again(self):
        proc = subprocess.Popen([QUADWEB, "--window", "--seed", "9", "--frames", "400"],
                                env=self.env)
        try:
            window = self.window_id(proc)
            time.sleep(0.5)
            expected = headless_picture(QUADWEB, 9, 400)
            # Unmapped, a window's contents are gone (Xvfb keeps no backing
            # store): mapped again, it is exposed and must be drawn anew.
            self.xdotool("windowunmap", "--sync", window)
            self.xdotool("windowmap", "--sync", window)
            time.sleep(0.5)
            self.assertEqual(self.screenshot(window, "mapped.png").tobytes(), expected.tobytes())
            # Wider than 4:3: the picture fills the height, centred between
            # black bars. (The screenshot takes what is on the screen.)
            self.xdotool("windowmove", "--sync", window, "0", "0")
            self.xdotool("windowsize", "--sync", window, "1000", "600")
            time.sleep(0.5)
            shot = self.screenshot(window, "resized.png")
            self.assertEqual(shot.size, (1000, 600))
            drawn = shot.getbbox()
            self.assertIsNotNone(drawn, "the resized window is blank")
            self.assertGreaterEqual(drawn[0], 100)
            self.assertLessEqual(drawn[2], 900)
            colours = {c for _, c in shot.getcolors(1 << 20)}
            self.assertTrue({(0xAA, 0, 0), (0, 0xAA, 0), (0, 0, 0xAA)} <= colours)
            self.assertIsNone(proc.poll())
        finally:
            proc.kill()
            proc.wait()

    def test_a_key_ends_a_paced_run_at_once(self):
        # A key typed well before the next frame is due must not wait for it.
        for fps in (1, 3):
            with self.subTest(fps=fps):
                proc = subprocess.Popen([QUADWEB, "--window", "--fps", str(fps)], env=self.env)
                try:
                    window = self.window_id(proc)
                    time.sleep(0.1)
                    start = time.monotonic()
                    self.press_key(window, "space")
                    self.assertEqual(proc.wait(timeout=5), 0)
                    self.assertLess(time.monotonic() - start, 0.2)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()

    def test_ctrl_c_and_sigterm_close_the_window_with_130_and_143(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig):
                proc = subprocess.Popen([QUADWEB, "--window"], env=self.env)
                self.window_id(proc)
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=5), status)

    @unittest.skipUnless(os.geteuid() == 0, "needs root, to run as another user")
    def test_with_no_thread_to_be_had_the_drawing_thread_shows_the_picture(self):
        # Every way of showing a picture, at the process limit: the picture
        # is exact where it is shown at scale 1, and the run ends as it would
        # with threads (a key, the window destroyed, a signal), never aborts.
        from Xlib import X, display
        x = display.Display(self.display)
        screen = x.screen()
        # (name, options, how it ends, its status); Mesa's OpenGL on the CPU
        # starts rasterizer threads of its own.
        cases = (("window", ["--window", "--seed", "1", "--frames", "700"], "key", 0),
                 ("window, OpenGL", ["--window", "--seed", "1", "--frames", "700"], "key", 0),
                 ("window, 4 threads asked for", ["--window", "--seed", "7", "--frames", "900",
                                                  "--threads", "4"], "key", 0),
                 ("window, paced", ["--window", "--seed", "2", "--fps", "5"], "key", 0),
                 ("window, SIGTERM", ["--window", "--seed", "2"], "SIGTERM", 143),
                 ("full screen", ["--seed", "3", "--frames", "300"], "key", 0),
                 ("window-id", ["--seed", "4", "--frames", "500", "--fps", "10000"], "destroy", 0),
                 ("root", ["--root", "--seed", "5", "--frames", "300", "--fps", "10000"],
                  "SIGTERM", 143))
        for name, args, how, status in cases:
            with self.subTest(name):
                owned = None
                if name == "window-id":
                    owned = screen.root.create_window(0, 0, 640, 480, 0, screen.root_depth,
                                                      X.InputOutput, X.CopyFromParent,
                                                      background_pixel=screen.white_pixel,
                                                      override_redirect=True)
                    owned.map()
                    x.sync()
                    args = ["--window-id", hex(owned.id), *args]
                env = dict(self.env, SDL_RENDER_DRIVER="opengl") if "OpenGL" in name else self.env
                proc = subprocess.Popen([copy_for_others(QUADWEB), *args], env=env_for_others(env),
                                        preexec_fn=as_nobody_with_no_thread_to_spare,
                                        stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    if owned is not None:
                        window = str(owned.id)
                    elif name == "root":
                        window = str(screen.root.id)
                    else:
                        window = self.window_id(proc)
                    frames = args[args.index("--frames") + 1] if "--frames" in args else None
                    seed = int(args[args.index("--seed") + 1])
                    time.sleep(1.0)
                    self.assertIsNone(proc.poll(), proc.stderr.read() if proc.poll() else "")
                    shot = self.screenshot(window, "no-threads.png")
                    if name in ("window", "window, OpenGL", "window, 4 threads asked for",
                                "window-id"):
                        self.assertEqual(shot.tobytes(),
                                         headless_picture(QUADWEB, seed, int(frames)).tobytes())
                    else:
                        colours = {c for _, c in shot.getcolors(1 << 22)}
                        self.assertTrue({(0xAA, 0, 0), (0, 0xAA, 0), (0, 0, 0xAA)} <= colours,
                                        "the figures' colours should be on screen")
                    start = time.monotonic()
                    if how == "key":
                        self.press_key(window, "space")
                    elif how == "destroy":
                        owned.destroy()
                        x.sync()
                    else:
                        proc.terminate()
                    _, err = proc.communicate(timeout=5)
                    self.assertLess(time.monotonic() - start, 1.0)
                    self.assertEqual((proc.returncode, err), (status, b""))
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.communicate()
        x.close()


NOT_INITIALIZED = "\nGraphics error: graphics not initialized (use 'graphics_open')\n\n"


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool") and shutil.which("import"),
                     "needs Xvfb, xdotool and ImageMagick")
class Screens(unittest.TestCase):
    """Screens that are not the usual 24-bit desktop of 640 x 480 or more."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.servers = []

    def tearDown(self):
        for proc in self.servers:
            proc.kill()
            proc.wait()
        self.dir.cleanup()

    def server(self, width, height, depth):
        proc, display = start_xvfb(width, height, depth)
        self.servers.append(proc)
        return x_environment(display)

    def xdotool(self, env, *args):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True,
                              text=True).stdout.strip()

    def test_a_screen_that_cannot_show_16_colours_is_no_graphics_mode_in_every_mode(self):
        env = self.server(1024, 768, 8)
        root = self.xdotool(env, "search", "--maxdepth", "0", "--name", "")
        screen = "x11: the screen is 8-bit PseudoColor"
        window = "X window {} is 8-bit PseudoColor"
        # (options, what is said before the reason)
        for args, what in ((["--window"], screen), ([], screen), (["--root"], window),
                           (["--window-id", "ROOT"], window)):
            with self.subTest(args=args):
                if args[-1:] == ["ROOT"]:
                    args = [args[0], root]
                out = os.path.join(self.dir.name, "never.png")
                try:
                    r = subprocess.run([QUADWEB, *args, "--save", out], env=env, timeout=10,
                                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
                except subprocess.TimeoutExpired:
                    self.fail("runs on a screen it cannot draw on")
                x_id = hex(int(root)) if root else ""
                reason = what.format(x_id)
                kind = "screen" if what == screen else "window"
                self.assertEqual((r.returncode, r.stderr),
                                 (255, f"quadweb: cannot open a display: {reason}: the 16 colours "
                                       f"need a true-colour {kind} of 15 bits or more\n" +
                                       NOT_INITIALIZED))
                self.assertFalse(os.path.exists(out))

    def test_a_window_on_a_screen_smaller_than_the_picture_is_the_largest_4_3_that_fits(self):
        # (screen, the window's size): the whole picture, scaled down and on
        # the screen, never 640 x 480 hanging off its edges.
        for screen, size in (((320, 240), (320, 240)), ((600, 400), (533, 399)),
                             ((640, 400), (533, 399)), ((1024, 768), (640, 480))):
            with self.subTest(screen=screen):
                env = self.server(*screen, 24)
                proc = subprocess.Popen([QUADWEB, "--window", "--seed", "1", "--frames", "600"],
                                        env=env)
                try:
                    def find():
                        if proc.poll() is not None:
                            raise AssertionError(f"quadweb ended early with {proc.returncode}")
                        ids = self.xdotool(env, "search", "--onlyvisible", "--name",
                                           "^quadweb$").split()
                        return ids[0] if ids else None
                    window = wait_for(find, 10, "the quadweb window")
                    time.sleep(0.5)
                    geometry = self.xdotool(env, "getwindowgeometry", window)
                    self.assertIn(f"Geometry: {size[0]}x{size[1]}", geometry)
                    position = geometry.split("Position: ")[1].split()[0].split(",")
                    x, y = int(position[0]), int(position[1])
                    self.assertTrue(0 <= x and x + size[0] <= screen[0] and
                                    0 <= y and y + size[1] <= screen[1], geometry)
                    path = os.path.join(self.dir.name, "small.png")
                    subprocess.run(["import", "-window", "root", path], env=env, check=True)
                    with Image.open(path) as im:
                        shot = im.convert("RGB").crop((x, y, x + size[0], y + size[1]))
                    colours = {c for _, c in shot.getcolors(1 << 20)}
                    self.assertTrue({(0xAA, 0, 0), (0, 0xAA, 0), (0, 0, 0xAA),
                                     (0xFF, 0xFF, 0x55)} <= colours)
                    # All four corners' figures are in: the picture is not cropped.
                    box = shot.getbbox()
                    self.assertTrue(box[0] <= size[0] // 8 and box[2] >= size[0] * 7 // 8 and
                                    box[1] <= size[1] // 8 and box[3] >= size[1] * 7 // 8, box)
                finally:
                    proc.kill()
                    proc.wait()


if __name__ == "__main__":
    QUADWEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
