#!/usr/bin/python3
"""quadweb as the hack of a real XScreenSaver (Debian's xscreensaver) on a
virtual X server: `xscreensaver-command -activate` blanks the screen and the
screen shows quadweb's picture, exactly; `-deactivate` ends the hack; and
`xscreensaver-settings` shows it in its preview pane (the programs line's
command with --window-id added).

XScreenSaver refuses to run hacks as root, so run as root this test starts
the daemon as the unprivileged user nobody, with a home of its own.

Usage: xscreensaver_test.py PATH/TO/quadweb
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
from xvfb import start_xvfb, wait_for

QUADWEB = ""
SCREEN = (1024, 768)
SEED, FRAMES = 5, 200


@unittest.skipUnless(shutil.which("xscreensaver") and shutil.which("Xvfb") and
                     shutil.which("import"), "needs xscreensaver, Xvfb and ImageMagick")
class XScreenSaver(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o755)
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)
        # A copy the daemon's user can run, wherever the build is.
        self.hack = os.path.join(self.dir, "quadweb")
        shutil.copy(QUADWEB, self.hack)
        os.chmod(self.hack, 0o755)
        with open(os.path.join(self.home, ".xscreensaver"), "w") as f:
            f.write("mode:\tone\nselected:\t0\ntimeout:\t1:00:00\ncycle:\t0:00:00\n"
                    "lock:\tFalse\nfade:\tFalse\nunfade:\tFalse\nsplash:\tFalse\n"
                    "dpmsEnabled:\tFalse\n"
                    f"programs:\t\"quadweb\" {self.hack} --root --seed {SEED} "
                    f"--frames {FRAMES} --fps 1000 \\n\n")
        self.as_user = []
        if os.geteuid() == 0:
            for path in (self.home, os.path.join(self.home, ".xscreensaver")):
                os.chown(path, 65534, 65534)
            self.as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        self.xvfb, self.display = start_xvfb(*SCREEN)
        self.env = {"DISPLAY": self.display, "HOME": self.home, "PATH": "/usr/bin:/bin"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.log = open(os.path.join(self.dir, "xscreensaver.log"), "w+")
        self.daemon = subprocess.Popen(self.as_user + ["xscreensaver", "-no-splash", "-verbose"],
                                       env=self.env, cwd=self.home, stdin=subprocess.DEVNULL,
                                       stdout=self.log, stderr=subprocess.STDOUT)

    def tearDown(self):
        subprocess.run(self.as_user + ["xscreensaver-command", "-exit"], env=self.env,
                       capture_output=True, timeout=10)
        try:
            self.daemon.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()
        self.xvfb.terminate()
        self.xvfb.wait()
        self.log.close()
        shutil.rmtree(self.dir)

    def command(self, *args):
        return subprocess.run(self.as_user + ["xscreensaver-command", *args], env=self.env,
                              capture_output=True, text=True, timeout=10)

    def hack_processes(self):
        """{pid: arguments} of the running copies of the hack."""
        found = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().decode().split("\0")
                with open(f"/proc/{pid}/stat") as f:
                    zombie = f.read().rsplit(")", 1)[1].split()[0] == "Z"
            except OSError:
                continue
            if args[0] == self.hack and not zombie:
                found[int(pid)] = args[1:]
        return found

    def hack_pids(self):
        return list(self.hack_processes())

    def wait_for_daemon(self):
        def answers():
            if self.daemon.poll() is not None:
                self.fail(f"xscreensaver ended with {self.daemon.returncode}:\n{self.daemon_log()}")
            return self.command("-version").returncode == 0
        try:
            wait_for(answers, 30, "the daemon to answer")
        except AssertionError as e:
            self.fail(f"{e}; its log:\n{self.daemon_log()}")

    def daemon_log(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def test_activate_shows_quadweb_and_deactivate_ends_it(self):
        self.wait_for_daemon()
        screen = Image.new("RGB", SCREEN)
        screen.paste(headless_picture(QUADWEB, SEED, FRAMES),
                     ((SCREEN[0] - 640) // 2, (SCREEN[1] - 480) // 2))

        self.assertEqual(self.command("-activate").returncode, 0)
        pids = wait_for(self.hack_pids, 15, "xscreensaver to start quadweb\n" + self.daemon_log())
        shot_path = os.path.join(self.dir, "screen.png")

        def screen_shows_the_picture():
            subprocess.run(["import", "-window", "root", shot_path], env=self.env, check=True,
                           stderr=subprocess.DEVNULL)
            with Image.open(shot_path) as shot:
                return shot.convert("RGB").tobytes() == screen.tobytes()
        wait_for(screen_shows_the_picture, 15, "the screen to show quadweb's picture")

        self.assertEqual(self.command("-deactivate").returncode, 0)
        wait_for(lambda: not set(pids) & set(self.hack_pids()), 10, "the hack to end")
        self.assertNotIn("X Error", self.daemon_log())

    def test_the_settings_dialog_previews_it(self):
        self.wait_for_daemon()
        settings = subprocess.Popen(self.as_user + ["xscreensaver-settings"], env=self.env,
                                    cwd=self.home, stdin=subprocess.DEVNULL, stdout=self.log,
                                    stderr=subprocess.STDOUT)
        try:
            previews = wait_for(lambda: {p: a for p, a in self.hack_processes().items()
                                         if "--window-id" in a}, 30,
                                "the dialog to start quadweb in its preview\n" + self.daemon_log())
            args = next(iter(previews.values()))
            self.assertEqual(args[:2], ["--root", "--seed"], "the programs line, then --window-id")
            window = args[args.index("--window-id") + 1]
            shot_path = os.path.join(self.dir, "preview.png")

            def preview_shows_a_4_3_web():
                subprocess.run(["import", "-window", window, shot_path], env=self.env,
                               check=True, stderr=subprocess.DEVNULL)
                with Image.open(shot_path) as shot:
                    shot = shot.convert("RGB")
                    box = shot.getbbox()
                    if box is None:
                        return False
                    w, h = box[2] - box[0], box[3] - box[1]
                    colours = {c for _, c in shot.getcolors(1 << 20)}
                    figures = {(0xAA, 0, 0), (0, 0xAA, 0), (0, 0, 0xAA), (0xFF, 0xFF, 0x55)}
                    # Centred at 4:3, the four figures' colours in it.
                    return (figures <= colours and abs(w * 3 - h * 4) <= 8 and
                            abs(box[0] - (shot.width - box[2])) <= 2)
            wait_for(preview_shows_a_4_3_web, 15, "the preview to show the web")
        finally:
            settings.terminate()
            settings.wait(timeout=10)
        for pid in self.hack_pids():  # a preview left by the dialog, if any
            os.kill(pid, 15)


if __name__ == "__main__":
    QUADWEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
