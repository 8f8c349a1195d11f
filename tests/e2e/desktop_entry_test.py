#!/usr/bin/python3
"""The menu entry as a desktop user meets it: installed where desktops look,
valid for desktop-file-validate, and each of its commands (the entry's own
and its actions, what a right-click on the launcher offers) run as the
desktop runs it, on a virtual X server. The entry opens a window at a pace
to watch; the actions go full screen at that pace, and draw as fast as the
machine does in a window; a key ends each with status 0.

    desktop_entry_test.py install BUILD_DIR   (cmake --install into a temporary root)
    desktop_entry_test.py root ROOT           (a root the package was unpacked into)
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pictures import headless_picture  # noqa: E402
from xvfb import start_xvfb, wait_for, x_environment  # noqa: E402

ROOT = ""
ENTRY = "share/applications/quadweb.desktop"
SAVER_ENTRY = "share/applications/screensavers/quadweb.desktop"
# What a right-click on the launcher shows: action -> (its name, where it
# draws, paced or not).
ACTIONS = {"full-screen": ("Full Screen", "full screen", True),
           "as-fast-as-it-draws": ("As Fast as It Draws", "window", False)}
# Without --seed the seed is the clock ticks since the start: nearly always
# 0 or 1, more on a loaded machine.
CLOCK_SEEDS = range(0, 19)
PACE = re.compile(r"--fps (\d+)")


def find(root, tail):
    found = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files
             if os.path.join(d, f).endswith("/" + tail)]
    if len(found) != 1:
        raise AssertionError(f"{tail}: found {found} under {root}")
    return found[0]


def read_entry(path):
    """group -> {key: value} of a desktop entry file."""
    groups, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line.strip("[]")
                groups[group] = {}
                continue
            key, _, value = line.partition("=")
            groups[group][key] = value
    return groups


def lit(picture):
    """How many pixels of an RGB picture are not black."""
    black = picture.getcolors(1 << 24)
    return picture.width * picture.height - sum(n for n, c in black if c == (0, 0, 0))


class DesktopEntry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.entry_path = find(ROOT, ENTRY)
        cls.entry = read_entry(cls.entry_path)

    def test_both_entries_are_valid(self):
        for path in (self.entry_path, find(ROOT, SAVER_ENTRY)):
            with self.subTest(entry=path):
                done = subprocess.run(["desktop-file-validate", "--no-hints", path], capture_output=True,
                                      text=True)
                self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def test_the_actions_are_the_ones_offered(self):
        main = self.entry["Desktop Entry"]
        self.assertEqual(main["Actions"], ";".join(ACTIONS) + ";")
        for action, (name, _, _) in ACTIONS.items():
            self.assertEqual(self.entry[f"Desktop Action {action}"]["Name"], name)
        program = shlex.split(main["Exec"])[0]
        self.assertEqual(main["TryExec"], program)
        self.assertTrue(os.path.isabs(program), program)
        for group in self.entry.values():
            if "Exec" in group:
                self.assertEqual(shlex.split(group["Exec"])[0], program)

    def test_the_pace_lets_the_web_thicken_over_tens_of_seconds(self):
        # At the entry's pace the first lines show within a second and half
        # the screen takes more than five to light up (most of it some
        # thirty): as fast as it draws, or at a screensaver's 30 a second,
        # it would be covered before anyone looked.
        fps = int(PACE.search(self.entry["Desktop Entry"]["Exec"]).group(1))
        for seed in (0, 1):
            with self.subTest(seed=seed):
                first_second = headless_picture(PROGRAM, seed, fps)
                self.assertGreater(lit(first_second) / (640 * 480), 0.005)
                five_seconds = headless_picture(PROGRAM, seed, 5 * fps)
                self.assertLess(lit(five_seconds) / (640 * 480), 0.5)


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool") and shutil.which("import"),
                     "needs Xvfb, xdotool and ImageMagick")
class Commands(unittest.TestCase):
    """Each command as the desktop runs it, its program the installed one."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_xvfb(1024, 768)
        cls.env = x_environment(cls.display)
        cls.entry = read_entry(find(ROOT, ENTRY))
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait()
        cls.dir.cleanup()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              text=True).stdout.strip()

    def command(self, group):
        """The group's Exec as argv, its program where ROOT has it (through
        the emulator a cross build's tests name)."""
        argv = shlex.split(self.entry[group]["Exec"])
        self.assertFalse([a for a in argv if a.startswith("%")], argv)  # takes no files
        return [*EMULATOR, os.path.join(ROOT, argv[0].lstrip("/")), *argv[1:]], argv[1:]

    def shot(self, window):
        path = os.path.join(self.dir.name, "shot.png")
        subprocess.run(["import", "-window", window, path], env=self.env, check=True)
        with Image.open(path) as im:
            return im.convert("RGB")

    def frames_shown(self, shot, most):
        """The frame count, at most `most`, and the seed whose headless
        picture the window shows exactly, or None."""
        count = lit(shot)
        for seed in CLOCK_SEEDS:
            # Nothing is erased, so the lit pixels only grow with the frames.
            low, high = 0, most
            while low < high:
                middle = (low + high) // 2
                if lit(headless_picture(PROGRAM, seed, middle)) < count:
                    low = middle + 1
                else:
                    high = middle
            for frames in range(low, most + 1):
                picture = headless_picture(PROGRAM, seed, frames)
                if lit(picture) != count:
                    break
                if picture.tobytes() == shot.tobytes():
                    return frames, seed
        return None

    def run_group(self, group, where, paced):
        argv, options = self.command(group)
        # The pace is the entry's own: the same for the entry and its
        # full-screen action, none for the other.
        fps = int(options[options.index("--fps") + 1]) if "--fps" in options else None
        self.assertEqual(fps is not None, paced, options)
        started = time.monotonic()
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL)
        try:
            def window():
                if proc.poll() is not None:
                    raise AssertionError(f"{argv} ended early with {proc.returncode}")
                ids = self.xdotool("search", "--onlyvisible", "--name", "^quadweb$").split()
                return ids[0] if ids else None
            shown = wait_for(window, 10, "the quadweb window")
            geometry = self.xdotool("getwindowgeometry", shown)
            self.assertIn("640x480" if where == "window" else "1024x768", geometry)
            time.sleep(1.0)
            if where == "window" and paced:
                # The window shows exactly the headless picture of as many
                # frames as the pace allows since the start, or fewer.
                for attempt in range(3):
                    most = int(fps * (time.monotonic() - started)) + 1
                    found = self.frames_shown(self.shot(shown), most)
                    if found:
                        break
                self.assertIsNotNone(found, f"no picture of at most {most} frames")
                self.assertGreater(found[0], 0)
            else:
                # Full screen the picture is scaled, and as fast as it draws
                # the frames are too many to find: what counts is how much of
                # it is lit. At the entry's pace after a second, a few per
                # cent; as fast as it draws, all but a few pixels.
                shot = self.shot(shown)
                fraction = lit(shot) / (shot.width * shot.height)
                if paced:
                    self.assertLess(fraction, 0.3)
                else:
                    self.assertGreater(fraction, 0.95)
            self.xdotool("key", "--window", shown, "space")
            self.xdotool("keyup", "space")
            self.assertEqual(proc.wait(timeout=10), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_the_entry_opens_a_paced_window(self):
        self.run_group("Desktop Entry", "window", True)

    def test_each_action_changes_one_thing(self):
        for action, (_, where, paced) in ACTIONS.items():
            with self.subTest(action=action):
                self.run_group(f"Desktop Action {action}", where, paced)


def main(argv):
    global ROOT, PROGRAM
    if len(argv) != 2 or argv[0] not in ("install", "root"):
        sys.exit(__doc__.split("\n\n")[1])
    with tempfile.TemporaryDirectory() as tmp:
        if argv[0] == "install":
            ROOT = tmp
            subprocess.run(["cmake", "--install", argv[1]], env=dict(os.environ, DESTDIR=tmp),
                           check=True, stdout=subprocess.DEVNULL)
        else:
            ROOT = os.path.abspath(argv[1])
        program = shlex.split(read_entry(find(ROOT, ENTRY))["Desktop Entry"]["Exec"])[0]
        PROGRAM = os.path.join(ROOT, program.lstrip("/"))
        if EMULATOR:
            PROGRAM = os.path.join(tmp, "quadweb-emulated")
            with open(PROGRAM, "w") as f:
                f.write('#!/bin/sh\nexec %s "$@"\n' % shlex.join(
                    [*EMULATOR, os.path.join(ROOT, program.lstrip("/"))]))
            os.chmod(PROGRAM, 0o755)
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


PROGRAM = ""
# A cross build's tests run the program through this (qemu-user).
EMULATOR = shlex.split(os.environ.get("QUADWEB_EMULATOR", ""))

if __name__ == "__main__":
    main(sys.argv[1:])
