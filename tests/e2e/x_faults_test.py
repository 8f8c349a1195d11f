#!/usr/bin/python3
"""quadweb when its X server misbehaves: one that accepts the connection and
never answers, one that goes away at any moment of the start-up or of the
run, one that stops answering, another client destroying the window. Each
ends one way only: given up on like a server that is not there (status 255
after the reason), the display lost (status 1, one line, no file left), or the
window closed (status 0, no X error text). A signal ends the program at any
moment, the start-up included, within a second.

Usage: x_faults_test.py PATH/TO/quadweb
"""
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from other_user import as_nobody_with_no_thread_to_spare, copy_for_others, env_for_others
from process_signals import wait_until_it_catches
from xvfb import start_xvfb, wait_for

QUADWEB = ""

LOST = b"quadweb: lost the display\n"
NOT_INITIALIZED = b"\nGraphics error: graphics not initialized (use 'graphics_open')\n\n"


class SilentXServer:
    """A socket where an X server's would be, which accepts every connection
    and never says a word."""

    def __init__(self):
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # The first number nobody holds; a bind that another test (or another
        # run of this one) won meanwhile moves on to the next.
        for number in range(600, 1000):
            path = f"/tmp/.X11-unix/X{number}"
            if os.path.exists(path) or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            try:
                self.listener.bind(path)
                break
            except OSError:
                continue
        else:
            raise RuntimeError("no free X display number from :600 to :999")
        self.display = f":{number}"
        self.path = path
        self.listener.listen(16)
        self.accepted = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            while True:
                self.accepted.append(self.listener.accept()[0])
        except OSError:
            pass

    def close(self):
        self.listener.close()
        for c in self.accepted:
            c.close()
        os.unlink(self.path)


def run_env(display):
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("SDL_VIDEODRIVER", None)
    return env


def hold_display_number(display):
    """Keeps another X server from starting on `display` once its own server
    is dead: the server's name in the abstract namespace, bound and never
    listened on, so a client's connection there is refused as on a dead
    server. Xvfb -displayfd (every test's) takes the lowest number whose
    names are free, and a killed server frees them at once: without this
    the next server anyone starts may take the number a moment later, and
    quadweb, still starting, runs on that one. None when another server had
    taken it already."""
    holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        holder.bind("\0/tmp/.X11-unix/X" + display[1:].split(".")[0])
    except OSError:
        holder.close()
        return None
    return holder


def visible_window(env, proc):
    def find():
        if proc.poll() is not None:
            raise AssertionError(f"quadweb ended early with {proc.returncode}")
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^quadweb$"],
                             env=env, capture_output=True, text=True).stdout.split()
        return ids[0] if ids else None
    return wait_for(find, 10, "the quadweb window")


def clear(directory):
    for name in os.listdir(directory):
        os.unlink(os.path.join(directory, name))


def temporaries(directory):
    return glob.glob(os.path.join(directory, "*.tmp-*"))


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"), "needs Xvfb and xdotool")
class AtStartUp(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "web.png")

    def tearDown(self):
        self.dir.cleanup()

    def test_a_server_that_never_answers_is_given_up_on_and_a_signal_ends_the_wait(self):
        # (the arguments, whether it runs as another user with no thread to
        # spare, so that the drawing thread opens the display itself, the
        # signal sent half a second in or none, the status): either way it
        # gives up after 3 s, or ends at once on the signal.
        rows = [(["--window", "--save", self.out], False, sig, status)
                for sig, status in ((None, 255), (signal.SIGINT, 130), (signal.SIGTERM, 143),
                                    (signal.SIGHUP, 129))]
        rows += [(args, True, sig, status) for args in (["--window"], ["--root"])
                 for sig, status in ((None, 255), (signal.SIGTERM, 143))]
        for args, other_user, sig, status in rows:
            with self.subTest(args=args, other_user=other_user, signal=sig):
                if other_user and os.geteuid() != 0:
                    self.skipTest("needs root, to run as another user")
                server = SilentXServer()
                try:
                    env = run_env(server.display)
                    program, preexec = QUADWEB, None
                    if other_user:
                        os.chmod(server.path, 0o777)
                        program, env = copy_for_others(QUADWEB), env_for_others(env)
                        preexec = as_nobody_with_no_thread_to_spare
                    start = time.monotonic()
                    proc = subprocess.Popen([program, *args], env=env, preexec_fn=preexec,
                                            stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    if sig is not None:
                        wait_until_it_catches(proc, sig)
                        time.sleep(0.5)
                        start = time.monotonic()
                        proc.send_signal(sig)
                    try:
                        _, err = proc.communicate(timeout=10)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.communicate()
                        self.fail("quadweb hangs on a server that never answers")
                    took = time.monotonic() - start
                    if sig is None:
                        self.assertEqual((proc.returncode, err), (255, (
                            b"quadweb: cannot open a display: x11: the X server on " +
                            server.display.encode() + b" did not answer within 3 s\n" +
                            NOT_INITIALIZED)))
                        self.assertTrue(2.5 < took < 6, took)
                    else:
                        self.assertEqual((proc.returncode, err), (status, b""))
                        self.assertLess(took, 1.0)
                    self.assertEqual(os.listdir(self.dir.name), [])
                finally:
                    server.close()
                    clear(self.dir.name)

    def test_the_server_going_away_at_any_moment_of_the_start_up_is_a_lost_display(self):
        # Xvfb killed this many ms after quadweb was started, with either
        # renderer (OpenGL's driver has more of its own to lose): before the
        # connection, quadweb finds no display (255); after it, the display
        # is lost (1). Never anything else, never a file left behind. The
        # first 20 ms, where the connections are made, closely.
        delays_ms = sorted(set(range(0, 21, 2)) | set(range(0, 201, 10)))
        for renderer in ("software", "opengl"):
            lost = 0
            for delay_ms in delays_ms:
                with self.subTest(renderer=renderer, delay_ms=delay_ms):
                    # (A try whose display number another server took in the
                    # instant after the kill says nothing: tried again.)
                    for _ in range(5):
                        xvfb, display = start_xvfb(800, 600)
                        env = dict(run_env(display), SDL_RENDER_DRIVER=renderer)
                        proc = subprocess.Popen([QUADWEB, "--window", "--save", self.out],
                                                env=env, stdin=subprocess.DEVNULL,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                        time.sleep(delay_ms / 1000)
                        xvfb.kill()
                        xvfb.wait()
                        holder = hold_display_number(display)
                        if holder is None:
                            proc.kill()
                            proc.communicate()
                            clear(self.dir.name)
                            continue
                        try:
                            _, err = proc.communicate(timeout=10)
                        except subprocess.TimeoutExpired:
                            proc.kill()
                            proc.communicate()
                            self.fail("quadweb hangs when its server goes away")
                        finally:
                            holder.close()
                        break
                    else:
                        self.fail(f"another server took {display} each time")
                    if proc.returncode == 1:
                        self.assertEqual(err, LOST)
                        lost += 1
                    else:
                        self.assertEqual(proc.returncode, 255, err)
                        self.assertTrue(err.startswith(b"quadweb: cannot open a display: "), err)
                        self.assertTrue(err.endswith(NOT_INITIALIZED), err)
                    self.assertEqual(os.listdir(self.dir.name), [])
                clear(self.dir.name)
            self.assertGreater(lost, 0, "no delay fell inside the start-up")


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"), "needs Xvfb and xdotool")
class DuringTheRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_xvfb(1024, 768)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "web.png")

    def tearDown(self):
        self.dir.cleanup()

    def test_the_server_going_away_during_the_run_is_a_lost_display(self):
        # (options, seconds after the window appeared): drawing flat out,
        # paced, and holding the picture after its frames (saved by then).
        for args in ([], ["--fps", "10"], ["--frames", "50"]):
            for delay in (0, 0.1, 0.5):
                with self.subTest(args=args, delay=delay):
                    xvfb, display = start_xvfb(800, 600)
                    env = run_env(display)
                    proc = subprocess.Popen([QUADWEB, "--window", "--save", self.out, *args],
                                            env=env, stderr=subprocess.PIPE)
                    try:
                        visible_window(env, proc)
                        time.sleep(delay)
                        xvfb.kill()
                        xvfb.wait()
                        _, err = proc.communicate(timeout=10)
                        self.assertEqual((proc.returncode, err), (1, LOST))
                        self.assertEqual(temporaries(self.dir.name), [])
                        if "--frames" not in args:
                            self.assertEqual(os.listdir(self.dir.name), [])
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.communicate()
                        if xvfb.poll() is None:
                            xvfb.kill()
                            xvfb.wait()
                    clear(self.dir.name)

    def test_a_signal_ends_the_run_within_a_second_when_the_server_stops_answering(self):
        # Xvfb stopped: the window cannot even be closed, and the program
        # leaves it to the process's end rather than wait for ever.
        for args, sig, status in (([], signal.SIGTERM, 143), (["--fps", "10"], signal.SIGINT, 130),
                                  (["--frames", "50"], signal.SIGHUP, 129)):
            with self.subTest(args=args, signal=sig):
                xvfb, display = start_xvfb(800, 600)
                env = run_env(display)
                proc = subprocess.Popen([QUADWEB, "--window", "--save", self.out, *args], env=env,
                                        stderr=subprocess.PIPE)
                try:
                    visible_window(env, proc)
                    time.sleep(0.2)
                    xvfb.send_signal(signal.SIGSTOP)
                    time.sleep(0.3)
                    start = time.monotonic()
                    proc.send_signal(sig)
                    _, err = proc.communicate(timeout=10)
                    self.assertLess(time.monotonic() - start, 1.0)
                    self.assertEqual((proc.returncode, err), (status, b""))
                    self.assertEqual(temporaries(self.dir.name), [])
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.communicate()
                    xvfb.send_signal(signal.SIGCONT)
                    xvfb.kill()
                    xvfb.wait()
                clear(self.dir.name)

    def destroy_with_xlib(self, window):
        from Xlib import display
        x = display.Display(self.display)
        x.create_resource_object("window", int(window)).destroy()
        x.sync()
        x.close()

    def test_another_client_destroying_the_window_ends_the_run_as_closing_it(self):
        # The picture is saved as after a key; no X error text, no temporary.
        env = run_env(self.display)
        destroyers = {
            "xdotool windowclose": lambda w: subprocess.run(["xdotool", "windowclose", w], env=env),
            "XDestroyWindow": self.destroy_with_xlib,
        }
        for renderer in ("software", "opengl"):
            for how, destroy in destroyers.items():
                for args in ([], ["--fps", "5"], ["--frames", "50"]):
                    with self.subTest(renderer=renderer, how=how, args=args):
                        proc = subprocess.Popen([QUADWEB, "--window", "--save", self.out, *args],
                                                env=dict(env, SDL_RENDER_DRIVER=renderer),
                                                stderr=subprocess.PIPE)
                        try:
                            window = visible_window(env, proc)
                            time.sleep(0.2)
                            destroy(window)
                            _, err = proc.communicate(timeout=10)
                            self.assertEqual((proc.returncode, err), (0, b""))
                            self.assertEqual(os.listdir(self.dir.name), ["web.png"])
                        finally:
                            if proc.poll() is None:
                                proc.kill()
                                proc.communicate()
                        clear(self.dir.name)


class MuteCompositor:
    """A socket where a Wayland compositor's would be, in a runtime folder of
    its own, which takes every connection and never says a word (or, with
    hang_up, closes it at once)."""

    def __init__(self, name="mute", hang_up=False):
        self.dir = tempfile.mkdtemp(prefix="quadweb-mute-")
        self.hang_up = hang_up
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(os.path.join(self.dir, name))
        self.listener.listen(16)
        self.accepted = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            while True:
                connection = self.listener.accept()[0]
                if self.hang_up:
                    connection.close()
                else:
                    self.accepted.append(connection)
        except OSError:
            pass

    def close(self):
        self.listener.close()
        for c in self.accepted:
            c.close()
        shutil.rmtree(self.dir, ignore_errors=True)


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"), "needs Xvfb and xdotool")
class DisplayChoice(unittest.TestCase):
    """What the variables name that is not a display: each is one line
    naming the cause and the graphics error's 255, or, where a working X
    server is there too, the window on it, as where the compositor is not
    there at all."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_xvfb(1024, 768)
        cls.mute = MuteCompositor()
        cls.hangs_up = MuteCompositor("hangs-up", hang_up=True)
        cls.dead = tempfile.mkdtemp(prefix="quadweb-dead-")
        # A socket nobody listens on any more.
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(os.path.join(cls.dead, "dead"))
        s.close()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait()
        cls.mute.close()
        cls.hangs_up.close()
        shutil.rmtree(cls.dead, ignore_errors=True)

    def environment(self, x, **variables):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR",
                            "XSCREENSAVER_WINDOW")}
        if x:
            env["DISPLAY"] = self.display
        env.update(variables)
        return env

    def compositors(self):
        """(what, variables, the cause said where no X is there)."""
        return [
            ("XDG_RUNTIME_DIR unset", dict(WAYLAND_DISPLAY="wayland-0"),
             "wayland: the compositor 'wayland-0' cannot be found: XDG_RUNTIME_DIR, where its "
             "socket is, is not set"),
            ("XDG_RUNTIME_DIR not a path", dict(WAYLAND_DISPLAY="wayland-0",
                                                XDG_RUNTIME_DIR="run"),
             "wayland: the compositor 'wayland-0' cannot be found: XDG_RUNTIME_DIR, where its "
             "socket is, is not a path"),
            ("a dead socket", dict(WAYLAND_DISPLAY="dead", XDG_RUNTIME_DIR=self.dead),
             "wayland: cannot connect to the compositor 'dead'"),
            ("a mute compositor", dict(WAYLAND_DISPLAY="mute", XDG_RUNTIME_DIR=self.mute.dir),
             "wayland: the compositor 'mute' did not answer within 3 s"),
            ("a compositor that hangs up", dict(WAYLAND_DISPLAY="hangs-up",
                                                XDG_RUNTIME_DIR=self.hangs_up.dir),
             "wayland: the compositor 'hangs-up' ended the connection"),
        ]

    def test_a_compositor_that_cannot_be_had_is_one_line_naming_why(self):
        for what, variables, cause in self.compositors():
            with self.subTest(what):
                start = time.monotonic()
                p = subprocess.run([QUADWEB, "--window", "--frames", "5"],
                                   env=self.environment(False, **variables),
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=15)
                self.assertEqual((p.returncode, p.stderr.decode()),
                                 (255, f"quadweb: cannot open a display: {cause}\n" +
                                  NOT_INITIALIZED.decode()))
                self.assertLess(time.monotonic() - start, 6)

    def test_where_x_answers_the_window_opens_on_x_whatever_the_compositor(self):
        for what, variables, _ in self.compositors():
            for args in (["--window"], []):
                with self.subTest(what, args=args):
                    env = self.environment(True, **variables)
                    start = time.monotonic()
                    proc = subprocess.Popen([QUADWEB, *args, "--frames", "5"], env=env,
                                            stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    try:
                        try:
                            visible_window(env, proc)
                        except AssertionError as e:
                            raise AssertionError(f"{e} after {time.monotonic() - start:.2f} s: "
                                                 f"{proc.communicate()[1]!r}") from None
                        # Half the time a server is given, for the compositor.
                        self.assertLess(time.monotonic() - start, 3)
                        proc.terminate()
                        _, err = proc.communicate(timeout=10)
                        self.assertEqual((proc.returncode, err), (143, b""))
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.communicate()

    def test_a_driver_that_shows_nothing_is_refused_naming_headless(self):
        for driver in ("dummy", "offscreen", "evdev"):
            for args in (["--window"], []):
                with self.subTest(driver=driver, args=args):
                    start = time.monotonic()
                    p = subprocess.run([QUADWEB, *args, "--frames", "5"],
                                       env=self.environment(True, SDL_VIDEODRIVER=driver),
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=15)
                    err = p.stderr.decode()
                    self.assertEqual(p.returncode, 255, err)
                    self.assertTrue(err.endswith(NOT_INITIALIZED.decode()), err)
                    line = err[:-len(NOT_INITIALIZED)]
                    self.assertEqual(line.count("\n"), 1, err)
                    self.assertTrue(line.startswith("quadweb: cannot open a display: "
                                                    f"SDL_VIDEODRIVER={driver} shows nothing"), err)
                    self.assertIn("--headless", line)
                    self.assertLess(time.monotonic() - start, 6)


if __name__ == "__main__":
    QUADWEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
