#!/usr/bin/python3
"""Memory that runs out, as a user meets it under `ulimit -v`: every output
(PNG, GIF, MP4, WebM), drawn on one thread and on many, at limits from just
above what the program needs to start to a few hundred MB more. Each run
either succeeds (the file there, nothing on stderr) or ends with status 1 and
one line that names memory: no abort, no library's own words on stderr, no
file and no temporary file left.

Usage: memory_test.py PATH/TO/quadweb
(Not run in sanitizer builds, whose shadow memory no address-space limit
leaves room for.)
"""
import os
import resource
import subprocess
import sys
import tempfile
import unittest

from emulator import ADDRESS_SPACE, why_not

QUADWEB = ""
KB, MB = 1024, 1024 * 1024
# Above the least limit a picture is saved at: a few MB (the threads'
# stacks), tens (the GIF's and the encoders' buffers), hundreds (x264's
# look-ahead and threads).
MARGINS_MB = [1, 2, 4, 8, 16, 32, 64, 128, 192, 256, 384]
# Below it, from where the program starts (--version), in steps this fine:
# the program's own allocations and libpng's fail there.
FINE_STEP = 128 * KB
# Just above the least limit --version runs at, a library's constructor
# that cannot allocate (GLib's) may abort before main: where the program
# itself starts is past that.
START_MARGIN = 128 * KB
OUTPUTS = [("--save", "a.png"), ("--record", "a.gif"), ("--record", "a.mp4"),
           ("--record", "a.webm")]
THREADS = ["1", "4", "64"]


def run(args, limit, cwd):
    def setup():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    p = subprocess.run([QUADWEB] + args, cwd=cwd, env=env, preexec_fn=setup,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return p.returncode, p.stderr.decode(errors="replace")


def least_limit(args):
    """The least address-space limit, to 16 KiB, at which a run with `args`
    succeeds (below it the loader cannot map the libraries, or the run runs
    out of memory)."""
    with tempfile.TemporaryDirectory() as d:
        lo, hi = 1 * MB, 1024 * MB
        while hi - lo > 16 * KB:
            mid = (lo + hi) // 2
            status, _ = run(args, mid, d)
            if status == 0:
                hi = mid
            else:
                lo = mid
        return hi


def limits():
    start = least_limit(["--version"]) + START_MARGIN
    picture = least_limit(["--headless", "--frames", "1", "--threads", "1", "--save", "x.png"])
    fine = list(range(start, picture + MB, FINE_STEP))
    return fine + [picture + m * MB for m in MARGINS_MB]


@unittest.skipIf(why_not(ADDRESS_SPACE), why_not(ADDRESS_SPACE))
class UnderAMemoryLimit(unittest.TestCase):
    def test_every_output_on_any_threads_ends_in_one_line_or_a_whole_file(self):
        tried = limits()
        failed = {name: 0 for _, name in OUTPUTS}
        for threads in THREADS:
            for option, name in OUTPUTS:
                for limit in tried:
                    with tempfile.TemporaryDirectory() as d:
                        args = ["--headless", "--seed", "1", "--frames", "300", "--threads",
                                threads, option, name]
                        if option == "--record":
                            args += ["--record-every", "2"]
                        status, err = run(args, limit, d)
                        left = sorted(os.listdir(d))
                        what = f"{' '.join(args)} under {limit // 1024} KiB"
                        if status == 0:
                            self.assertEqual(err, "", what)
                            self.assertEqual(left, [name], what)
                            self.assertGreater(os.path.getsize(os.path.join(d, name)), 0, what)
                            continue
                        failed[name] += 1
                        self.assertEqual(status, 1, f"{what}: {err!r}")
                        lines = err.splitlines()
                        self.assertEqual(len(lines), 1, f"{what}: {err!r}")
                        self.assertTrue(lines[0].startswith("quadweb: "), f"{what}: {err!r}")
                        self.assertIn("memory", lines[0], what)
                        self.assertEqual(left, [], what)
        # Every output ran out somewhere in the range: the case was met, not
        # only the runs that had room.
        for name, count in failed.items():
            self.assertGreater(count, 0, f"{name} never ran out of memory at {tried}")


if __name__ == "__main__":
    QUADWEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
