#!/usr/bin/python3
"""quadweb as a screensaver hack on a virtual X server: it draws into a window
that this test makes the way a screensaver daemon does (--root with
XSCREENSAVER_WINDOW in hexadecimal or decimal, --window-id, or the root
window), shows exactly the headless picture, scaled and letterboxed, follows
resizes, and ends on SIGTERM (143) or when the window is destroyed (0, with
nothing on stderr and nothing left behind).

Usage: saver_test.py PATH/TO/quadweb
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

from pictures import headless_picture
from xvfb import start_xvfb, wait_for, x_environment

QUADWEB = ""
SCREEN = (1600, 1200)  # room for windows larger than the picture



class DaemonWindow:
    """A window made as xscreensaver and xsecurelock make theirs: a plain
    InputOutput child of the root, mapped, its key and button presses selected
    by its owner (so a hack that selected button presses too would fail)."""

    def __init__(self, x_display, width, height, owner_input=True, x=0):
        from Xlib import X
        self.X = X
        self.display = x_display
        screen = x_display.screen()
        mask = X.KeyPressMask | X.ButtonPressMask if owner_input else 0
        self.window = screen.root.create_window(
            x, 0, width, height, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=screen.white_pixel, event_mask=mask, override_redirect=True)
        self.window.map()
        x_display.sync()
        self.id = self.window.id

    def resize(self, width, height):
        self.window.configure(width=width, height=height)
        self.display.sync()

    def all_event_masks(self):
        return self.window.get_attributes().all_event_masks

    def destroy(self):
        if self.window is not None:
            self.window.destroy()
            self.display.sync()
            self.window = None


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("import"), "needs Xvfb and ImageMagick")
class Saver(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from Xlib import display
        cls.xvfb, cls.display_name = start_xvfb(*SCREEN)
        cls.x = display.Display(cls.display_name)
        cls.env = x_environment(cls.display_name)

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        cls.xvfb.terminate()
        cls.xvfb.wait()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.cwd = os.path.join(self.dir.name, "cwd")
        os.mkdir(self.cwd)
        self.windows = []
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for w in self.windows:
            w.destroy()
        self.dir.cleanup()

    def daemon_window(self, width, height, owner_input=True, x=0):
        w = DaemonWindow(self.x, width, height, owner_input, x)
        self.windows.append(w)
        return w

    def start(self, *args, env=None):
        proc = subprocess.Popen([QUADWEB, *args], env=env or self.env, cwd=self.cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.procs.append(proc)
        return proc

    def screenshot(self, window_id):
        path = os.path.join(self.dir.name, "shot.png")
        subprocess.run(["import", "-window", str(window_id), path], env=self.env, check=True,
                        stderr=subprocess.DEVNULL)
        with Image.open(path) as im:
            return im.convert("RGB")

    def wait_for_picture(self, proc, window_id, expected, timeout=10):
        """Screenshots the window until it is `expected`; fails with the last one."""
        deadline = time.monotonic() + timeout
        while True:
            if proc.poll() is not None:
                self.fail(f"quadweb ended early with {proc.returncode}: {proc.stderr.read()}")
            shot = self.screenshot(window_id)
            if shot.size == expected.size and shot.tobytes() == expected.tobytes():
                return
            if time.monotonic() > deadline:
                shot.save(os.path.join(self.dir.name, "last.png"))
                self.fail(f"window {window_id:#x} never showed the expected picture")
            time.sleep(0.1)

    def letterboxed(self, seed, frames, width, height, scale):
        picture = headless_picture(QUADWEB, seed, frames)
        canvas = Image.new("RGB", (width, height))
        scaled = picture.resize((640 * scale, 480 * scale), Image.NEAREST)
        canvas.paste(scaled, ((width - 640 * scale) // 2, (height - 480 * scale) // 2))
        return canvas

    def end_with_sigterm(self, proc):
        proc.terminate()
        _, err = proc.communicate(timeout=5)
        self.assertEqual(proc.returncode, 143)
        self.assertEqual(err, b"")

    def test_each_way_of_naming_the_window_shows_the_exact_picture(self):
        window = self.daemon_window(640, 480)
        other = self.daemon_window(320, 240, x=900)  # beside it, not over it
        ways = [("--window-id hexadecimal", ["--window-id", hex(window.id)], {}),
                ("-window-id decimal", ["-window-id", str(window.id)], {}),
                ("--root, XSCREENSAVER_WINDOW hexadecimal", ["--root"],
                 {"XSCREENSAVER_WINDOW": hex(window.id)}),
                ("-root, XSCREENSAVER_WINDOW decimal", ["-root"],
                 {"XSCREENSAVER_WINDOW": str(window.id)}),
                # xscreensaver-settings' preview: the programs line's command,
                # --window-id added, and the variable set too (here to
                # another window: the one named by --window-id wins).
                ("--root --window-id", ["--root", "--window-id", hex(window.id)],
                 {"XSCREENSAVER_WINDOW": hex(other.id)})]
        for seed, (what, args, env) in enumerate(ways, start=11):
            with self.subTest(what):
                proc = self.start(*args, "--seed", str(seed), "--frames", "300", "--fps", "10000",
                                  env=dict(self.env, **env))
                self.wait_for_picture(proc, window.id, headless_picture(QUADWEB, seed, 300))
                self.end_with_sigterm(proc)

    def test_the_picture_is_scaled_whole_letterboxed_and_follows_resizes(self):
        window = self.daemon_window(800, 600)
        proc = self.start("--window-id", hex(window.id), "--seed", "4", "--frames", "200",
                          "--fps", "10000")
        for width, height, scale in ((800, 600, 1), (1280, 960, 2), (1000, 980, 1),
                                     (1300, 1000, 2), (640, 480, 1)):
            with self.subTest(size=(width, height)):
                window.resize(width, height)
                self.wait_for_picture(proc, window.id,
                                      self.letterboxed(4, 200, width, height, scale))
        self.end_with_sigterm(proc)

    def test_a_preview_smaller_than_the_picture_gets_it_whole_at_4_3(self):
        window = self.daemon_window(400, 200)
        proc = self.start("--window-id", str(window.id), "--seed", "1", "--frames", "600",
                          "--fps", "10000")
        # 4:3 in 400 x 200: 266 x 199, centred.
        inside = (67, 0, 67 + 266, 199)
        deadline = time.monotonic() + 10
        while True:
            shot = self.screenshot(window.id)
            box = shot.getbbox()
            if box is not None and box[0] >= inside[0] and box[2] <= inside[2] and \
                    box[2] - box[0] > 240 and box[3] - box[1] > 180:
                break
            self.assertLess(time.monotonic(), deadline, f"the picture is at {box}, not in {inside}")
            time.sleep(0.1)
        colours = {c for _, c in shot.crop(inside).getcolors(1 << 16)}
        self.assertTrue({(0xAA, 0, 0), (0, 0xAA, 0), (0, 0, 0xAA), (0xFF, 0xFF, 0x55)} <= colours)
        self.assertEqual(shot.crop((0, 0, inside[0], 200)).getbbox(), None, "left border black")
        self.assertEqual(shot.crop((inside[2], 0, 400, 200)).getbbox(), None, "right border black")
        self.end_with_sigterm(proc)

    def test_destroying_the_window_ends_the_run_with_0_quietly_leaving_nothing(self):
        for frames in (None, 50):  # still drawing, or holding its picture
            with self.subTest(frames=frames):
                window = self.daemon_window(640, 480)
                args = ["--window-id", hex(window.id), "--seed", "2"]
                if frames:
                    args += ["--frames", str(frames), "--fps", "10000"]
                proc = self.start(*args)
                if frames:
                    self.wait_for_picture(proc, window.id, headless_picture(QUADWEB, 2, frames))
                else:
                    time.sleep(1)
                    self.assertIsNone(proc.poll())
                window.destroy()
                out, err = proc.communicate(timeout=5)
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(err, b"", "no X error, nothing at all")
                self.assertEqual(out, b"")
                self.assertEqual(os.listdir(self.cwd), [])

    def test_a_window_destroyed_at_any_moment_of_the_start_up_ends_the_run_quietly(self):
        # (how the window is named, ms after the start it is destroyed): a
        # window the daemon named in XSCREENSAVER_WINDOW ends the run with 0
        # and nothing said, however early it goes, as it does later; one named
        # by hand that is gone before the program looked is a wrong id, said
        # in one line (255), and quiet 0 from then on.
        for how in ("XSCREENSAVER_WINDOW", "--window-id"):
            for delay_ms in (0, 5, 10, 15, 20, 25, 30, 40, 60, 100):
                with self.subTest(how=how, delay_ms=delay_ms):
                    window = self.daemon_window(640, 480)
                    if how == "--window-id":
                        proc = self.start("--window-id", hex(window.id))
                    else:
                        proc = self.start("--root", env=dict(self.env,
                                                             XSCREENSAVER_WINDOW=hex(window.id)))
                    time.sleep(delay_ms / 1000)
                    window.destroy()
                    out, err = proc.communicate(timeout=5)
                    if how == "--window-id" and proc.returncode == 255:
                        self.assertEqual(err.decode(), (
                            f"quadweb: cannot open a display: there is no X window {window.id:#x}"
                            f" on display '{self.display_name}'\n\nGraphics error: graphics not "
                            f"initialized (use 'graphics_open')\n\n"))
                    else:
                        self.assertEqual((proc.returncode, err, out), (0, b"", b""))
                    self.assertEqual(os.listdir(self.cwd), [])

    def test_selects_resizes_and_exposures_only_never_the_owners_input(self):
        from Xlib import X
        window = self.daemon_window(640, 480, owner_input=False)
        proc = self.start("--window-id", hex(window.id), "--seed", "3", "--frames", "10",
                          "--fps", "10000")
        self.wait_for_picture(proc, window.id, headless_picture(QUADWEB, 3, 10))
        self.assertEqual(window.all_event_masks(), X.StructureNotifyMask | X.ExposureMask)
        self.end_with_sigterm(proc)

    def test_root_without_a_window_named_draws_on_the_root_window(self):
        root = self.x.screen().root.id
        proc = self.start("--root", "--seed", "8", "--frames", "100", "--fps", "10000")
        self.wait_for_picture(proc, root, self.letterboxed(8, 100, *SCREEN, 2))
        self.end_with_sigterm(proc)

    def test_paced_by_default_in_a_saver_window(self):
        window = self.daemon_window(640, 480)
        start = time.monotonic()
        proc = self.start("--window-id", hex(window.id), "--seed", "6", "--frames", "15", "--stats")
        line = proc.stderr.readline().decode()  # when the 15 frames are drawn
        elapsed = time.monotonic() - start
        self.assertRegex(line, r"^quadweb: 15 frames, ")
        # At 30 a second the 15th frame cannot begin before 14/30 s (unpaced,
        # the 15 frames take microseconds).
        self.assertGreaterEqual(elapsed, 14 / 30)
        self.wait_for_picture(proc, window.id, headless_picture(QUADWEB, 6, 15))
        self.end_with_sigterm(proc)

    def test_losing_the_x_server_ends_the_run_with_1_and_leaves_nothing(self):
        from Xlib import display
        # The drawing thread hands a picture over 1000 times a second here,
        # and may be the first to find the server gone: whichever thread
        # does, the run ends the same way. (Seconds after the first picture:
        # on a loaded machine the program may not even have connected 0.2 s
        # after its start.)
        for delay in (0.0, 0.25, 0.5):
            with self.subTest(delay=delay):
                xvfb, name = start_xvfb(640, 480)
                try:
                    x = display.Display(name)
                    window = DaemonWindow(x, 640, 480)
                    out = os.path.join(self.cwd, "never.png")
                    proc = self.start("--window-id", hex(window.id), "--fps", "1000", "--save", out,
                                      env=dict(self.env, DISPLAY=name))

                    def drawn():  # the window mostly black, no longer white
                        if proc.poll() is not None:
                            self.fail(f"quadweb ended early with {proc.returncode}")
                        image = window.window.get_image(0, 0, 640, 480, window.X.ZPixmap,
                                                        0xFFFFFFFF)
                        shot = Image.frombytes("RGBX", (640, 480), bytes(image.data))
                        colours = shot.convert("RGB").getcolors(640 * 480)
                        return max(colours)[1] == (0, 0, 0)
                    wait_for(drawn, 10, "the first picture")
                    time.sleep(delay)
                    xvfb.kill()
                    xvfb.wait()
                    _, err = proc.communicate(timeout=10)
                    self.assertEqual(proc.returncode, 1, err)
                    self.assertTrue(err.endswith(b"quadweb: lost the display\n"), err)
                    self.assertEqual(os.listdir(self.cwd), [], "no file, not even a temporary one")
                finally:
                    if xvfb.poll() is None:
                        xvfb.kill()
                        xvfb.wait()

    def test_bad_windows_are_refused_with_one_line(self):
        r = subprocess.run([QUADWEB, "--root"], env=dict(self.env, XSCREENSAVER_WINDOW="0xnope"),
                           capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, "quadweb: XSCREENSAVER_WINDOW needs an X11 window id "
                                   "(0x1a00003 or 27262979), not '0xnope'\n")
        r = subprocess.run([QUADWEB, "--window-id", "0x7ffffff"], env=self.env,
                           capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 255)
        self.assertTrue(r.stderr.startswith(
            f"quadweb: cannot open a display: there is no X window 0x7ffffff on display "
            f"'{self.display_name}'\n"), r.stderr)
        self.assertTrue(r.stderr.endswith(
            "\nGraphics error: graphics not initialized (use 'graphics_open')\n\n"), r.stderr)


if __name__ == "__main__":
    QUADWEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
