#!/usr/bin/python3
"""--save and --record as a user meets them, under faults: whatever the name
leads to, whichever descriptors are closed, whichever signal ends the run and
whichever write fails, no file is lost, replaced when it must not be, or left
half written.

Usage: outputs_test.py PATH/TO/quadweb
Some cases need root (device nodes, another user, a bind mount); they are
skipped otherwise.
"""
import os
import resource
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image

from emulator import REAL_TIME_SIGNALS, is_real_time, why_not
from other_user import NOBODY, copy_for_others

QUADWEB = ""
ROOT = os.geteuid() == 0
FOREVER = "9000000000"  # frames: a run that only a signal or a failure ends
# A third user, who runs nothing here: the links it "planted" are made by root
# and given to it.
STRANGER = 4242


def environment():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
        env.pop(name, None)
    # Under the sanitizers, leave the crash signals to the program itself.
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
    return env


def child_setup(uid=None, file_limit=None, close_fds=()):
    def setup():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        os.umask(0o022)
        if file_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        for fd in close_fds:
            os.close(fd)
        if uid is not None:
            os.setgid(uid)
            os.setuid(uid)
    return setup


def quadweb(args, timeout=30, program=None, **popen):
    """Runs quadweb to its end; returns (status, stdout bytes, stderr text)."""
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    popen.setdefault("stdin", subprocess.DEVNULL)
    setup = popen.pop("setup", child_setup())
    p = subprocess.Popen([program or QUADWEB, *args], env=environment(), preexec_fn=setup, **popen)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        raise AssertionError(f"quadweb {' '.join(args)} still ran after {timeout} s")
    return p.returncode, out or b"", (err or b"").decode(errors="replace")


def image_format(data_or_path):
    import io
    source = io.BytesIO(data_or_path) if isinstance(data_or_path, bytes) else data_or_path
    try:
        with Image.open(source) as im:
            im.load()
            return im.format
    except Exception:  # noqa: BLE001 - anything that does not decode
        return None


FORMATS = {"--save": "PNG", "--record": "GIF"}
# The extension each option's format takes in a name.
EXTENSIONS = {"--save": ".png", "--record": ".gif"}


class Case(tempfile.TemporaryDirectory):
    """One row's scratch directory."""

    def __enter__(self):
        return self

    def path(self, *names):
        return os.path.join(self.name, *names)


def entries(d):
    return sorted(os.listdir(d))


def stdout_link(d):
    """A link made as /dev/stdout is, in the row's own directory: code that
    wrongly replaced it would replace this one, never the system's."""
    os.symlink("/proc/self/fd/1", d.path("stdout"))
    return d.path("stdout")


class OutputTargets(unittest.TestCase):
    """Whatever the name given to --save or --record leads to."""

    def check_row(self, option, name, make, expect):
        with self.subTest(option=option, target=name), Case() as d:
            d.extension = EXTENSIONS[option]
            target = make(d)
            status, out, err = expect["run"](d, option, target)
            expect["check"](self, d, option, target, status, out, err)

    # -- what each row does and expects ---------------------------------------

    @staticmethod
    def run_short(d, option, target):
        return quadweb(["--headless", "--seed", "3", "--frames", "300", option, target])

    @staticmethod
    def run_forever(d, option, target):
        # Refused before the first frame, or this never ends.
        return quadweb(["--headless", "--frames", FOREVER, option, target], timeout=10)

    def written(self, follow=None, mode=None, kind=None):
        """Status 0, the file at `follow` (default the target) decodes, the
        target is still of `kind` (an os.stat S_IS... test) and has `mode`."""
        def check(t, d, option, target, status, out, err):
            t.assertEqual((status, err), (0, ""))
            where = d.path(follow) if follow else target
            if kind is None:
                t.assertEqual(image_format(where), FORMATS[option])
            else:
                t.assertTrue(kind(os.lstat(target).st_mode), oct(os.lstat(target).st_mode))
            if mode is not None:
                t.assertEqual(stat.S_IMODE(os.stat(where).st_mode), mode)
            t.assertFalse([e for e in os.listdir(d.name) if ".tmp-" in e])
        return {"run": self.run_short, "check": check}

    def refused(self, message, kind=None, run=None):
        """Status 1 at once with one line naming the reason; the target is
        left as it was (still of `kind`), no temporary file."""
        def check(t, d, option, target, status, out, err):
            t.assertEqual(status, 1, err)
            t.assertEqual(len(err.splitlines()), 1, err)
            t.assertRegex(err, r"^quadweb: cannot (write|create|replace) '")
            t.assertIn(message, err)
            if kind is not None:
                t.assertTrue(kind(os.lstat(target).st_mode), oct(os.lstat(target).st_mode))
            t.assertFalse([e for e in os.listdir(d.name) if ".tmp-" in e])
        return {"run": run or self.run_forever, "check": check}

    # -- the table --------------------------------------------------------------

    def test_each_kind_of_target(self):
        def new_file(d):
            return d.path("new")

        def kept_mode(mode):
            def make(d):
                with open(d.path("old"), "w") as f:
                    f.write("old")
                os.chmod(d.path("old"), mode)
                return d.path("old")
            return make

        def link_to(text, make_target=True, subdir=None):
            def make(d):
                if subdir:
                    os.mkdir(d.path(subdir))
                if make_target:
                    with open(d.path(subdir or "", "file"), "w") as f:
                        f.write("old")
                os.symlink(text, d.path("link"))
                return d.path("link")
            return make

        def chain(d):
            os.mkdir(d.path("sub"))
            with open(d.path("sub", "c"), "w") as f:
                f.write("old")
            os.symlink("c", d.path("sub", "b"))
            os.symlink("sub/b", d.path("a"))
            return d.path("a")

        def directory(d):
            os.mkdir(d.path("dir"))
            return d.path("dir")

        def link_to_directory(d):
            os.mkdir(d.path("dir"))
            os.symlink("dir", d.path("link"))
            return d.path("link")

        def device(major, minor, block=False):
            def make(d):
                os.mknod(d.path("node"), (stat.S_IFBLK if block else stat.S_IFCHR) | 0o666,
                         os.makedev(major, minor))
                return d.path("node")
            return make

        def fifo(d):
            os.mkfifo(d.path("fifo"))
            return d.path("fifo")

        def unix_socket(d):
            s = socket.socket(socket.AF_UNIX)
            s.bind(d.path("sock"))
            d.socket = s
            return d.path("sock")

        # Names with the extension of the option's format.
        def long_name(length):
            def make(d):
                return d.path("n" * (length - len(d.extension)) + d.extension)
            return make

        def longest_existing(d):
            path = d.path("e" * (255 - len(d.extension)) + d.extension)
            with open(path, "w") as f:
                f.write("old")
            return path

        rows = [
            ("a new file", new_file, self.written(mode=0o644)),
            ("a file of mode 600", kept_mode(0o600), self.written(mode=0o600)),
            ("a file of mode 664", kept_mode(0o664), self.written(mode=0o664)),
            ("a link to a file", link_to("file"), self.written(follow="file", kind=stat.S_ISLNK)),
            ("a link to nothing yet", link_to("file", make_target=False),
             self.written(follow="file", kind=stat.S_ISLNK)),
            ("links through a directory", chain, self.written(follow="sub/c", kind=stat.S_ISLNK)),
            ("a directory", directory, self.refused("Is a directory", kind=stat.S_ISDIR)),
            ("a link to a directory", link_to_directory, self.refused("Is a directory", kind=stat.S_ISLNK)),
            ("a name ending in /", lambda d: d.path("x") + "/", self.refused("Is a directory")),
            ("a FIFO nobody reads", fifo, self.refused("nothing is reading", kind=stat.S_ISFIFO)),
            ("a socket", unix_socket, self.refused("socket", kind=stat.S_ISSOCK)),
            ("a name of 255 bytes", long_name(255), self.written()),
            ("an existing name of 255 bytes", longest_existing, self.written()),
            ("a name of 256 bytes", long_name(256), self.refused("File name too long")),
            ("a directory that is missing", lambda d: d.path("no", "x"),
             self.refused("No such file or directory")),
        ]
        if ROOT:
            rows += [
                ("a character device", device(1, 3), self.written(kind=stat.S_ISCHR)),
                ("a full device", device(1, 7),
                 self.refused("No space left on device", kind=stat.S_ISCHR, run=self.run_short)),
                # Major 0 is no driver: nothing could be written to it anyway.
                ("a block device", device(0, 0, block=True), self.refused("block device", kind=stat.S_ISBLK)),
            ]
        else:
            rows += [("the null device", lambda d: "/dev/null", self.written(kind=stat.S_ISCHR)),
                     ("the full device", lambda d: "/dev/full",
                      self.refused("No space left on device", run=self.run_short))]
        for option in ("--save", "--record"):
            for name, make, expect in rows:
                self.check_row(option, name, make, expect)

    def test_the_save_name_chooses_the_format_as_the_record_name_does(self):
        # --save writes PNG: an extension it does not write is a bad value
        # before the run (this one would never end), and a name without one
        # (a device, a FIFO) is a PNG.
        rows = [("x.jpg", False), ("x.gif", False), ("x.png.bak", False), ("dir.d/x.webm", False),
                ("x.png", True), ("X.PNG", True), ("x", True), (".hidden", True),
                ("dir.d/x", True), ("x.", True)]
        for name, taken in rows:
            with self.subTest(name=name), Case() as d:
                os.mkdir(d.path("dir.d"))
                status, _, err = quadweb(["--headless", "--frames", FOREVER if not taken else "40",
                                          "--save", d.path(name)], timeout=20)
                if not taken:
                    self.assertEqual(status, 2, err)
                    self.assertEqual(err, "quadweb: --save writes FILE.png (a name without an "
                                     f"extension is a PNG too), not '{d.path(name)}' "
                                     "(see 'quadweb --help')\n")
                    self.assertEqual(entries(d.name), ["dir.d"])
                    self.assertEqual(os.listdir(d.path("dir.d")), [])
                    continue
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(image_format(d.path(name)), "PNG")

    def test_a_fifo_with_a_reader_gets_the_data_and_stays_a_fifo(self):
        for option in ("--save", "--record"):
            with self.subTest(option=option), Case() as d:
                path = d.path("fifo")
                os.mkfifo(path)
                got = []
                fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)

                def read_all():
                    chunks = []
                    while True:
                        try:
                            chunk = os.read(fd, 65536)
                        except BlockingIOError:
                            time.sleep(0.01)
                            continue
                        if not chunk and chunks:
                            break
                        if not chunk:
                            time.sleep(0.01)  # no writer yet
                            continue
                        chunks.append(chunk)
                    got.append(b"".join(chunks))

                reader = threading.Thread(target=read_all)
                reader.start()
                status, _, err = quadweb(["--headless", "--seed", "3", "--frames", "300", option, path])
                reader.join(timeout=10)
                os.close(fd)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(image_format(got[0]), FORMATS[option])
                self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))

    def test_standard_output_by_name(self):
        """/dev/stdout (a link to /proc/self/fd/1), /dev/fd/1 and /proc/self/fd/1
        write where the descriptor goes: a pipe, or a file the shell opened,
        which is written, not replaced."""
        names = {"a link like /dev/stdout": stdout_link, "/dev/fd/1": lambda d: "/dev/fd/1",
                 "/proc/self/fd/1": lambda d: "/proc/self/fd/1"}
        for option in ("--save", "--record"):
            for name, make in names.items():
                with self.subTest(option=option, name=name), Case() as d:
                    status, out, err = quadweb(["--headless", "--seed", "3", "--frames", "300", option, make(d)])
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(image_format(out), FORMATS[option])
                    self.assertFalse([e for e in os.listdir(d.name) if ".tmp-" in e])
                with self.subTest(option=option, name=name, stdout="file"), Case() as d:
                    target = make(d)
                    with open(d.path("out"), "wb") as f:
                        ino = os.fstat(f.fileno()).st_ino
                        status, _, err = quadweb(["--headless", "--seed", "3", "--frames", "300", option, target],
                                                 stdout=f)
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(image_format(d.path("out")), FORMATS[option])
                    self.assertEqual(os.stat(d.path("out")).st_ino, ino)
                    self.assertEqual([e for e in os.listdir(d.name) if e != "stdout"], ["out"])

    @unittest.skipUnless(ROOT, "needs root to run as another user")
    def test_another_users_file_in_a_sticky_directory_is_refused_before_the_run(self):
        for option in ("--save", "--record"):
            with self.subTest(option=option), Case() as d:
                shared = d.path("shared")
                os.mkdir(shared)
                os.chmod(d.name, 0o755)
                os.chmod(shared, 0o1777)
                theirs = os.path.join(shared, "theirs")
                with open(theirs, "w") as f:
                    f.write("theirs")
                os.chmod(theirs, 0o666)
                status, _, err = quadweb(["--headless", "--frames", FOREVER, option, theirs], timeout=10,
                                         program=copy_for_others(QUADWEB), setup=child_setup(uid=NOBODY))
                self.assertEqual(status, 1, err)
                self.assertIn("belongs to another user", err)
                with open(theirs) as f:
                    self.assertEqual(f.read(), "theirs")
                self.assertEqual(entries(shared), ["theirs"])

    @unittest.skipUnless(ROOT, "needs root to bind-mount")
    def test_a_mount_point_is_refused_before_the_run(self):
        with Case() as d:
            for name in ("mounted", "source"):
                with open(d.path(name), "w") as f:
                    f.write(name)
            if subprocess.run(["mount", "--bind", d.path("source"), d.path("mounted")],
                              stderr=subprocess.DEVNULL).returncode != 0:
                self.skipTest("mount --bind is not allowed here")
            try:
                for option in ("--save", "--record"):
                    with self.subTest(option=option):
                        status, _, err = quadweb(["--headless", "--frames", FOREVER, option, d.path("mounted")],
                                                 timeout=10)
                        self.assertEqual(status, 1, err)
                        self.assertIn("mount point", err)
            finally:
                subprocess.run(["umount", d.path("mounted")])
            self.assertEqual(entries(d.name), ["mounted", "source"])

    def test_the_same_file_for_save_and_record_is_a_bad_option(self):
        def same(d):
            return "same", "same"

        def dotted(d):
            os.mkdir(d.path("sub"))
            return "same", "sub/../same"

        def via_link(d):
            with open(d.path("file"), "w") as f:
                f.write("old")
            os.symlink("file", d.path("link"))
            return "file", "link"

        def dangling_link(d):
            os.symlink("file", d.path("link"))
            return "link", "file"

        def hard_link(d):
            with open(d.path("file"), "w") as f:
                f.write("old")
            os.link(d.path("file"), d.path("other"))
            return "file", "other"

        def absolute(d):
            return "same", d.path("same")

        for make in (same, dotted, via_link, dangling_link, hard_link, absolute,
                     lambda d: (stdout_link(d), "/dev/fd/1")):
            with self.subTest(case=make.__name__), Case() as d:
                save, record = make(d)
                before = entries(d.name)
                status, _, err = quadweb(["--headless", "--frames", "10", "--save", save, "--record", record],
                                         cwd=d.name)
                self.assertEqual(status, 2, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("the same file", err)
                self.assertIn("--help", err)
                self.assertEqual(entries(d.name), before)
        with Case() as d:  # two files: both written
            status, _, err = quadweb(["--headless", "--frames", "10", "--save", "a", "--record", "b"], cwd=d.name)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(entries(d.name), ["a", "b"])


@unittest.skipUnless(ROOT, "needs root to run as another user and to give links away")
class LinksInSharedDirectories(unittest.TestCase):
    """In a sticky world-writable directory (/tmp), a symbolic link is followed
    only where the kernel's fs.protected_symlinks would follow it: the link is
    the runner's own or the directory owner's. Anyone else's is refused before
    the run, wherever it is on the way: the last name, a directory on the way,
    or one reached through other links. The program walks the name itself, so
    this holds whatever the machine's setting is."""

    @staticmethod
    def layout(d, victim, shared_owner=0, shared_mode=0o1777):
        """The victim's home with a file worth keeping, and a shared directory."""
        os.chmod(d.name, 0o755)
        os.mkdir(d.path("home"))
        with open(d.path("home", "profile"), "w") as f:
            f.write("profile")
        for name in ("home", "home/profile"):
            os.chown(d.path(name), victim, victim)
        os.mkdir(d.path("shared"))
        os.chown(d.path("shared"), shared_owner, shared_owner)
        os.chmod(d.path("shared"), shared_mode)

    @staticmethod
    def link(d, name, text, owner):
        os.symlink(text, d.path(name))
        os.lchown(d.path(name), owner, owner)

    @staticmethod
    def tree(d):
        found = []
        for top, dirs, files in os.walk(d.name):
            found += [os.path.relpath(os.path.join(top, n), d.name) for n in dirs + files]
        return sorted(found)

    def test_links_of_other_users_are_followed_only_where_the_kernel_would(self):
        # (name, make(d, victim) -> (target, link named in the refusal or None))
        def strangers_last_name(d, victim):
            self.layout(d, victim)
            self.link(d, "shared/x", d.path("home", "profile"), STRANGER)
            return d.path("shared", "x"), d.path("shared", "x")

        def strangers_directory_on_the_way(d, victim):
            self.layout(d, victim)
            self.link(d, "shared/evil", d.path("home"), STRANGER)
            return d.path("shared", "evil", "profile"), d.path("shared", "evil")

        def strangers_link_reached_through_the_users_own(d, victim):
            self.layout(d, victim)
            self.link(d, "shared/evil", "../home", STRANGER)
            self.link(d, "home/out", "../shared/evil/profile", victim)
            return d.path("home", "out"), d.path("shared", "evil")

        def strangers_link_to_the_users_own_link(d, victim):
            self.layout(d, victim)
            self.link(d, "shared/mine", d.path("home", "profile"), victim)
            self.link(d, "shared/x", "mine", STRANGER)
            return d.path("shared", "x"), d.path("shared", "x")

        def directory_owners_link(d, victim):
            self.layout(d, victim, shared_owner=STRANGER)
            self.link(d, "shared/x", d.path("home", "profile"), STRANGER)
            return d.path("shared", "x"), None

        def users_own_link_in_the_shared_directory(d, victim):
            self.layout(d, victim)
            self.link(d, "shared/x", d.path("home", "profile"), victim)
            return d.path("shared", "x"), None

        def strangers_link_in_the_users_own_tree(d, victim):
            # As a tar archive unpacked by root leaves them.
            self.layout(d, victim)
            self.link(d, "home/x", "profile", STRANGER)
            return d.path("home", "x"), None

        def shared_directory_without_the_sticky_bit(d, victim):
            self.layout(d, victim, shared_mode=0o777)
            self.link(d, "shared/x", d.path("home", "profile"), STRANGER)
            return d.path("shared", "x"), None

        def sticky_directory_others_cannot_write(d, victim):
            self.layout(d, victim, shared_mode=0o1775)
            self.link(d, "shared/x", d.path("home", "profile"), STRANGER)
            return d.path("shared", "x"), None

        rows = [strangers_last_name, strangers_directory_on_the_way,
                strangers_link_reached_through_the_users_own, strangers_link_to_the_users_own_link,
                directory_owners_link, users_own_link_in_the_shared_directory,
                strangers_link_in_the_users_own_tree, shared_directory_without_the_sticky_bit,
                sticky_directory_others_cannot_write]
        for victim in (0, NOBODY):
            program, setup = (QUADWEB, child_setup()) if victim == 0 else \
                (copy_for_others(QUADWEB), child_setup(uid=NOBODY))
            for option in ("--save", "--record"):
                for make in rows:
                    with self.subTest(victim=victim, option=option, case=make.__name__), Case() as d:
                        target, refused_link = make(d, victim)
                        before = self.tree(d)
                        frames = FOREVER if refused_link else "300"
                        status, _, err = quadweb(["--headless", "--seed", "3", "--frames", frames, option, target],
                                                 timeout=10, program=program, setup=setup)
                        if refused_link:
                            self.assertEqual(status, 1, err)
                            self.assertEqual(len(err.splitlines()), 1, err)
                            self.assertIn(f"quadweb: cannot write '{target}': '{refused_link}' is another "
                                          "user's symbolic link, in a sticky directory\n", err)
                            with open(d.path("home", "profile")) as f:
                                self.assertEqual(f.read(), "profile")
                        else:
                            self.assertEqual((status, err), (0, ""))
                            self.assertEqual(image_format(d.path("home", "profile")), FORMATS[option])
                            self.assertEqual(os.stat(d.path("home", "profile")).st_uid, victim)
                        self.assertEqual(self.tree(d), before)


class DescriptorHygiene(unittest.TestCase):
    """Started with standard descriptors closed, the files are still whole and
    nothing meant for the standard streams goes into them."""

    def test_closed_standard_descriptors(self):
        with Case() as d:
            args = ["--headless", "--seed", "7", "--frames", "400", "--stats"]
            status, _, err = quadweb(args + ["--save", d.path("ref.png"), "--record", d.path("ref.gif")])
            self.assertEqual(status, 0, err)
            with open(d.path("ref.png"), "rb") as f:
                png = f.read()
            with open(d.path("ref.gif"), "rb") as f:
                gif = f.read()
            for closed in ((0,), (1,), (2,), (1, 2), (0, 1, 2)):
                with self.subTest(closed=closed):
                    for name in ("x.png", "x.gif"):
                        if os.path.exists(d.path(name)):
                            os.unlink(d.path(name))
                    status, _, _ = quadweb(args + ["--save", d.path("x.png"), "--record", d.path("x.gif")],
                                           setup=child_setup(close_fds=closed))
                    self.assertEqual(status, 0)
                    with open(d.path("x.png"), "rb") as f:
                        self.assertEqual(f.read(), png)
                    with open(d.path("x.gif"), "rb") as f:
                        self.assertEqual(f.read(), gif)
                    self.assertEqual(entries(d.name), ["ref.gif", "ref.png", "x.gif", "x.png"])


class FatalSignals(unittest.TestCase):
    """However a signal ends the run, no temporary file is left."""

    def test_every_ending_signal(self):
        ends = [signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
                signal.SIGIO, signal.SIGXCPU, signal.SIGPWR, signal.SIGSYS, signal.SIGSTKFLT,
                signal.SIGQUIT, signal.SIGABRT, signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE,
                signal.SIGILL, signal.SIGTRAP, signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX]
        rows = [(s, -s) for s in ends]
        # The run's own: a clean end with 128 + the signal.
        rows += [(s, 128 + s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)]
        # Ignored, so that a write fails instead: the run goes on.
        rows += [(s, None) for s in (signal.SIGPIPE, signal.SIGXFSZ)]
        for signo, status in rows:
            with self.subTest(signal=signal.Signals(signo).name if signo in signal.Signals._value2member_map_
                              else signo), Case() as d:
                if is_real_time(signo) and why_not(REAL_TIME_SIGNALS):
                    self.skipTest(why_not(REAL_TIME_SIGNALS))
                p = subprocess.Popen([QUADWEB, "--headless", "--frames", FOREVER, "--fps", "1000",
                                      "--save", d.path("x.png"), "--record", d.path("x.gif")],
                                     env=environment(), preexec_fn=child_setup(),
                                     stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 10
                while len(os.listdir(d.name)) < 2 and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertEqual(len(os.listdir(d.name)), 2)
                p.send_signal(signo)
                if status is None:
                    time.sleep(0.3)
                    self.assertIsNone(p.poll(), "ended by an ignored signal")
                    p.send_signal(signal.SIGTERM)
                    status = 128 + signal.SIGTERM
                _, err = p.communicate(timeout=10)
                self.assertEqual(p.returncode, status, err)
                self.assertEqual(os.listdir(d.name), [])


class StalledReaders(unittest.TestCase):
    """A pipe whose reader has stopped reading holds a write up, but never
    past the end of the run: a signal still ends it at once, with its own
    status."""

    def test_a_signal_ends_a_write_to_a_full_pipe(self):
        def standard_output(d, w):
            # As `quadweb --record /dev/stdout | reader` gives it: the shell's
            # descriptor, which blocks.
            return stdout_link(d), {"stdout": w}

        def fifo_by_name(d, w):
            os.mkfifo(d.path("fifo"))
            return d.path("fifo"), {}

        # --record writes as it goes; --save only at the end of its 300 frames.
        for option, frames in (("--record", FOREVER), ("--save", "300")):
            for make in (standard_output, fifo_by_name):
                for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                    with self.subTest(option=option, target=make.__name__, signal=signal.Signals(signo).name), \
                            Case() as d:
                        self.check_stalled(d, option, frames, make, signo)

    def check_stalled(self, d, option, frames, make, signo):
        r, w = os.pipe()
        try:
            target, popen = make(d, w)
            if target != d.path("fifo"):
                reader, writer = r, w
            else:
                reader = os.open(target, os.O_RDONLY | os.O_NONBLOCK)
                writer = os.open(target, os.O_WRONLY | os.O_NONBLOCK)
            # Full before the run: the program's first write has to wait.
            os.set_blocking(writer, False)
            try:
                while True:
                    os.write(writer, b"\0" * 4096)
            except BlockingIOError:
                pass
            os.set_blocking(writer, True)
            p = subprocess.Popen([QUADWEB, "--headless", "--seed", "1", "--frames", frames, option, target],
                                 env=environment(), preexec_fn=child_setup(), stdin=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, **popen)
            time.sleep(0.5)
            self.assertIsNone(p.poll(), "ended before the signal")
            p.send_signal(signo)
            started = time.monotonic()
            try:
                _, err = p.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                self.fail("a write to a full pipe held the run past its signal")
            self.assertEqual(p.returncode, 128 + signo, err)
            # The wait looks for the end every 100 ms; slack for a loaded machine.
            self.assertLess(time.monotonic() - started, 2)
            self.assertEqual([e for e in os.listdir(d.name) if ".tmp-" in e], [])
            if target == d.path("fifo"):
                os.close(reader)
                os.close(writer)
        finally:
            os.close(r)
            os.close(w)


class WriteFailures(unittest.TestCase):
    """A write that fails ends the run when it fails, with status 1, one line
    and no file: it does not wait for the end of a run that may never come."""

    def test_failing_writes(self):
        # A recording writes as it goes: it must fail during a run that would
        # never end. The picture is written at the end of its run.
        frames = {"--record": FOREVER, "--save": "300"}

        def file_too_large(d, option):
            return d.path("x"), {"setup": child_setup(file_limit=1000)}, "File too large"

        def disk_full(d, option):
            if not ROOT:
                return "/dev/full", {}, "No space left on device"
            os.mknod(d.path("full"), stat.S_IFCHR | 0o666, os.makedev(1, 7))
            return d.path("full"), {}, "No space left on device"

        def closed_pipe(d, option):
            r, w = os.pipe()
            os.close(r)
            d.pipe = w
            return stdout_link(d), {"stdout": w}, "Broken pipe"

        # A recording of one image every 256 frames is drawn on several
        # threads, and its images are written by whichever one drew them.
        runs = [("--record", []), ("--record", ["--threads", "4", "--record-every", "256"]), ("--save", [])]
        for option, more in runs:
            for make in (file_too_large, disk_full, closed_pipe):
                with self.subTest(option=option, more=more, case=make.__name__), Case() as d:
                    target, popen, reason = make(d, option)
                    try:
                        status, _, err = quadweb(["--headless", "--seed", "1", "--frames", frames[option], *more,
                                                  option, target], timeout=10, **popen)
                    finally:
                        if hasattr(d, "pipe"):
                            os.close(d.pipe)
                    self.assertEqual(status, 1, err)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn(reason, err)
                    self.assertEqual([e for e in os.listdir(d.name) if e not in ("full", "stdout")], [])

    def test_a_recording_that_cannot_be_written_leaves_no_file(self):
        # Says why in one line and ends with status 1: a path that cannot be
        # created (found before the run), a disk that fills up during it.
        with Case() as d:
            missing = d.path("no", "such", "dir", "w.gif")
            status, _, err = quadweb(["--headless", "--frames", "10", "--record", missing])
            self.assertEqual(status, 1, err)
            self.assertEqual(err, f"quadweb: cannot create '{missing}': No such file or directory\n")

            status, _, err = quadweb(["--headless", "--seed", "1", "--frames", "2000", "--record", d.path("w.gif")],
                                     setup=child_setup(file_limit=20000))
            self.assertEqual(status, 1, err)
            self.assertEqual(err, f"quadweb: cannot write '{d.path('w.gif')}': File too large\n")
            self.assertEqual(entries(d.name), [])

            # No display to draw in: the process ends at the first drawing,
            # without unwinding, and still leaves no temporary file.
            env = environment()
            env["SDL_VIDEODRIVER"] = "x11"
            p = subprocess.run([QUADWEB, "--window", "--frames", "10", "--record", d.path("w.gif"),
                                "--save", d.path("w.png")], env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=30, preexec_fn=child_setup())
            self.assertEqual(p.returncode, 255, p.stderr)
            self.assertEqual(entries(d.name), [])

            # Interrupted once the recording is under way: no file either, and
            # the signal's status.
            p = subprocess.Popen([QUADWEB, "--headless", "--frames", "100000", "--fps", "100", "--record",
                                  d.path("w.gif")], env=environment(), stdin=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, preexec_fn=child_setup())
            for _ in range(500):
                if os.listdir(d.name):
                    break
                time.sleep(0.01)
            time.sleep(0.1)  # well into the run
            p.send_signal(signal.SIGTERM)
            _, err = p.communicate(timeout=30)
            self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
            self.assertEqual(entries(d.name), [])

    def test_a_closed_error_stream_fails_the_stats_line_and_leaves_no_file(self):
        with Case() as d:
            r, w = os.pipe()
            os.close(r)
            try:
                status, _, _ = quadweb(["--headless", "--frames", "100", "--stats", "--save", d.path("x.png"),
                                        "--record", d.path("x.gif")], stderr=w)
            finally:
                os.close(w)
            self.assertEqual(status, 1)
            self.assertEqual(os.listdir(d.name), [])


class Quoting(unittest.TestCase):
    """An argument echoed in a message never reaches the terminal raw."""

    def test_unprintable_bytes_are_escaped(self):
        rows = [
            (["--seed", "1\x1b[31m"], "'1\\x1b[31m'"),
            (["--nope\n"], "'--nope\\x0a'"),
            (["--frames", "\x9b2J"], "'\\xc2\\x9b2J'"),
            (["--save", "no/dir\x07/x"], "'no/dir\\x07/x'"),
            (["--record", "no/\u202eevil"], "'no/\\xe2\\x80\\xaeevil'"),
            (["--save", "no/caf\u00e9/x"], "'no/caf\u00e9/x'"),
        ]
        for args, shown in rows:
            with self.subTest(args=args):
                status, _, err = quadweb(["--headless", "--frames", "1", *args])
                self.assertIn(status, (1, 2))
                self.assertEqual(len(err.splitlines()), 1, repr(err))
                self.assertIn(shown, err)
                self.assertTrue(all(c == "\n" or c.isprintable() for c in err), repr(err))


if __name__ == "__main__":
    QUADWEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
