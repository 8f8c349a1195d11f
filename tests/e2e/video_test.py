#!/usr/bin/python3
"""--record FILE.mp4 and FILE.webm as a user meets them: what ffprobe says of
each file, every image decoded here and compared with the picture a headless
run saves after as many frames, and the file rules of every output (no file
after a signal or a failed write, a stream to a pipe, a bad extension refused
before the run).

The MP4's images are decoded to raw 4:2:0 by ffmpeg and turned into colours
here, each pixel with the chroma sample it lies in (not swscale's
interpolation), then snapped to the nearest of the 16 colours.

Usage: video_test.py PATH/TO/quadweb
"""
import io
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np
from PIL import Image

from emulator import NO_THREAD, why_not

QUADWEB = ""
FOREVER = "9000000000"
W, H = 640, 480
SEED, FRAMES, EVERY, RATE = "1", 400, 20, 50
# The images a recording of FRAMES frames takes: one every EVERY frames from
# the first boundary on (not at the one where the run stops), then the final
# picture, held two seconds.
CAPTURES = list(range(0, FRAMES, EVERY))
HOLD = 2 * RATE
VIDEO_FRAMES = len(CAPTURES) + HOLD


def environment(threads=True):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
        env.pop(name, None)
    if not threads:
        # LeakSanitizer needs a thread of its own at the exit.
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    return env


def quadweb(args, timeout=60, setup=None, threads=True, **popen):
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    p = subprocess.run([QUADWEB, *args], env=environment(threads), stdin=subprocess.DEVNULL, timeout=timeout,
                       preexec_fn=setup, **popen)
    return p.returncode, p.stdout or b"", (p.stderr or b"").decode(errors="replace")


def probe(path_or_bytes):
    """ffprobe's view of the first stream and the container, frames counted."""
    source = "-" if isinstance(path_or_bytes, bytes) else path_or_bytes
    p = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json",
                        source], input=path_or_bytes if source == "-" else None, capture_output=True, check=True)
    data = json.loads(p.stdout)
    return data["streams"][0], data["format"]


def decoded_frames(path_or_bytes, pix_fmt, width, height):
    """Each image of the video as raw planes, as ffmpeg's decoder gives them."""
    source = "-" if isinstance(path_or_bytes, bytes) else path_or_bytes
    sizes = {"yuv420p": width * height * 3 // 2, "gbrp": width * height * 3}
    p = subprocess.run(["ffmpeg", "-v", "error", "-i", source, "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"],
                       input=path_or_bytes if source == "-" else None, capture_output=True, check=True)
    size = sizes[pix_fmt]
    assert len(p.stdout) % size == 0, len(p.stdout)
    return [np.frombuffer(p.stdout, np.uint8, size, k * size) for k in range(len(p.stdout) // size)]


def saved_picture(frames, cache={}):
    """The picture after `frames` frames, as --save writes it: indices into
    its own palette, and that palette."""
    if frames not in cache:
        status, png, err = quadweb(["--headless", "--seed", SEED, "--frames", str(frames), "--save", "/dev/stdout"])
        assert status == 0, err
        with Image.open(io.BytesIO(png)) as im:
            palette = np.array(im.getpalette()[:48], np.int32).reshape(16, 3)
            cache[frames] = (np.array(im, np.uint8), palette)
    return cache[frames]


def bt709_lut(palette):
    """The nearest of the 16 colours for every limited-range BT.709 (Y, Cb,
    Cr), as a table indexed [Y, Cb, Cr]. The nearest p to x has the largest
    x.p - |p|^2 / 2."""
    pal = palette.astype(np.float32)
    half_norms = (pal ** 2).sum(1) / 2
    cb, cr = np.meshgrid(np.arange(256, dtype=np.float32), np.arange(256, dtype=np.float32), indexing="ij")
    pb, pr = ((cb - 128) * 255 / 224).ravel(), ((cr - 128) * 255 / 224).ravel()
    lut = np.empty((256, 256 * 256), np.uint8)
    for y in range(256):
        yy = (y - 16) * 255 / 219
        rgb = np.stack([yy + 1.5748 * pr,
                        yy - (0.2126 * 1.5748 / 0.7152) * pr - (0.0722 * 1.8556 / 0.7152) * pb,
                        yy + 1.8556 * pb], 1)
        lut[y] = np.argmax(rgb @ pal.T - half_norms, 1)
    return lut.reshape(256, 256, 256)


def mp4_indices(planes, lut):
    """A decoded 1280 x 960 4:2:0 image as colour indices at 1280 x 960,
    each pixel with the chroma sample it lies in."""
    w, h = 2 * W, 2 * H
    y = planes[: w * h].reshape(h, w)
    u = planes[w * h: w * h + W * H].reshape(H, W).repeat(2, 0).repeat(2, 1)
    v = planes[w * h + W * H:].reshape(H, W).repeat(2, 0).repeat(2, 1)
    return lut[y, u, v]


def expected_frames():
    """The picture each video frame should show, frame after frame."""
    return [c for c in CAPTURES] + [FRAMES] * HOLD


def top_level_boxes(data):
    boxes, at = [], 0
    while at + 8 <= len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        boxes.append(data[at + 4:at + 8].decode("latin-1"))
        if size == 1:
            size = int.from_bytes(data[at + 8:at + 16], "big")
        if size < 8:
            break
        at += size
    return boxes


class Case(tempfile.TemporaryDirectory):
    def __enter__(self):
        return self

    def path(self, *names):
        return os.path.join(self.name, *names)


def record(d, name, *more, setup=None, threads=True, **popen):
    args = ["--headless", "--seed", SEED, "--frames", str(FRAMES), "--record-every", str(EVERY), *more,
            "--record", name if name.startswith("/") else d.path(name)]
    return quadweb(args, setup=setup, threads=threads, **popen)


class VideoFiles(unittest.TestCase):
    """What each format's file is, as a player's probe and decoder see it."""

    @classmethod
    def setUpClass(cls):
        cls.dir = Case()
        for name in ("x.mp4", "x.webm", "x.gif"):
            status, _, err = record(cls.dir, name)
            assert (status, err) == (0, ""), err
        _, palette = saved_picture(0)
        cls.lut = bt709_lut(palette)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_what_ffprobe_sees(self):
        rows = [
            ("x.mp4", {"codec_name": "h264", "profile": "High", "pix_fmt": "yuv420p", "width": 2 * W,
                       "height": 2 * H, "color_range": "tv", "color_space": "bt709", "color_transfer": "bt709",
                       "color_primaries": "bt709", "r_frame_rate": f"{RATE}/1"}),
            ("x.webm", {"codec_name": "vp9", "profile": "Profile 1", "pix_fmt": "gbrp", "width": W, "height": H,
                        "color_space": "gbr", "color_range": "pc", "r_frame_rate": f"{RATE}/1"}),
        ]
        for name, want in rows:
            with self.subTest(file=name):
                stream, container = probe(self.dir.path(name))
                self.assertEqual({k: stream.get(k) for k in want}, want)
                self.assertEqual(int(stream["nb_read_frames"]), VIDEO_FRAMES)
                self.assertAlmostEqual(float(container["duration"]), VIDEO_FRAMES / RATE, delta=0.021)
        with open(self.dir.path("x.mp4"), "rb") as f:
            boxes = top_level_boxes(f.read())
        # +faststart: the index before the data, so a player starts at once.
        self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)
        self.assertNotIn("moof", boxes)

    def test_every_mp4_image_is_the_picture_in_its_colours(self):
        frames = decoded_frames(self.dir.path("x.mp4"), "yuv420p", 2 * W, 2 * H)
        self.assertEqual(len(frames), VIDEO_FRAMES)
        equal = total = 0
        previous = None
        for k, (planes, at) in enumerate(zip(frames, expected_frames())):
            want = saved_picture(at)[0].repeat(2, 0).repeat(2, 1)
            # The held picture decodes to the same bytes again and again.
            if previous is None or previous[:2] != (at, planes.tobytes()):
                previous = (at, planes.tobytes(), int((mp4_indices(planes, self.lut) == want).sum()))
            same = previous[2]
            equal, total = equal + same, total + want.size
            if k == len(frames) - 1:
                self.assertGreaterEqual(same / want.size, 0.995, f"the last image: {same / want.size:.4%}")
        self.assertGreaterEqual(equal / total, 0.998, f"all images: {equal / total:.4%}")

    def test_every_webm_image_is_exact(self):
        frames = decoded_frames(self.dir.path("x.webm"), "gbrp", W, H)
        self.assertEqual(len(frames), VIDEO_FRAMES)
        for k, (planes, at) in enumerate(zip(frames, expected_frames())):
            indices, palette = saved_picture(at)
            rgb = palette[indices]
            g, b, r = planes.reshape(3, H, W)
            with self.subTest(image=k, frames=at):
                self.assertTrue(np.array_equal(np.stack([r, g, b], -1), rgb))

    def test_the_same_images_as_the_gif(self):
        # The GIF of the same run: each distinct image, in order, and the last
        # one's two seconds.
        with Image.open(self.dir.path("x.gif")) as im:
            images, delays = [], []
            for k in range(im.n_frames):
                im.seek(k)
                images.append(np.array(im.convert("RGB")))
                delays.append(im.info["duration"])
        frames = decoded_frames(self.dir.path("x.webm"), "gbrp", W, H)
        shown = []
        for planes in frames:
            g, b, r = planes.reshape(3, H, W)
            rgb = np.stack([r, g, b], -1)
            if not shown or not np.array_equal(shown[-1][0], rgb):
                shown.append([rgb, 0])
            shown[-1][1] += 1000 // RATE
        self.assertEqual(len(shown), len(images))
        for (rgb, ms), image, delay in zip(shown, images, delays):
            self.assertTrue(np.array_equal(rgb, image))
            self.assertEqual(ms, delay)


class VideoOutputRules(unittest.TestCase):
    """The rules every output file keeps, for a video."""

    def test_a_pipe_gets_a_stream_that_plays(self):
        # An MP4 to a pipe is fragmented (a pipe cannot be gone back over);
        # a WebM is written as a live stream.
        for name, codec in (("x.mp4", "h264"), ("x.webm", "vp9")):
            with self.subTest(format=name), Case() as d:
                os.symlink("/proc/self/fd/1", d.path(name))
                status, out, err = record(d, name)
                self.assertEqual((status, err), (0, ""))
                stream, _ = probe(out)
                self.assertEqual((stream["codec_name"], int(stream["nb_read_frames"])), (codec, VIDEO_FRAMES))
                if name == "x.mp4":
                    boxes = top_level_boxes(out)
                    self.assertIn("moof", boxes)
                    self.assertLess(boxes.index("moov"), boxes.index("mdat"))
                self.assertEqual(os.listdir(d.name), [name])

    def test_a_signal_leaves_no_file(self):
        for name in ("x.mp4", "x.webm"):
            for signo in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(format=name, signal=signal.Signals(signo).name), Case() as d:
                    p = subprocess.Popen([QUADWEB, "--headless", "--frames", FOREVER, "--record", d.path(name)],
                                         env=environment(), stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    deadline = time.monotonic() + 10
                    # Well into the run: images written into the temporary file.
                    while time.monotonic() < deadline:
                        sizes = [os.path.getsize(d.path(e)) for e in os.listdir(d.name)]
                        if sizes and sizes[0] > 200000:
                            break
                        time.sleep(0.05)
                    p.send_signal(signo)
                    _, err = p.communicate(timeout=10)
                    self.assertEqual(p.returncode, 128 + signo, err)
                    self.assertEqual(os.listdir(d.name), [])

    def test_a_failing_write_ends_the_run_with_one_line_and_no_file(self):
        def file_too_large(d, name):
            def setup():
                resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
            return setup, "File too large"

        def disk_full(d, name):
            os.symlink("/dev/full", d.path(name))
            return None, "No space left on device"

        for name in ("x.mp4", "x.webm"):
            for make in (file_too_large, disk_full):
                with self.subTest(format=name, case=make.__name__), Case() as d:
                    setup, reason = make(d, name)
                    before = os.listdir(d.name)
                    status, _, err = quadweb(["--headless", "--frames", FOREVER, "--record", d.path(name)],
                                             timeout=20, setup=setup)
                    self.assertEqual(status, 1, err)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn(reason, err)
                    self.assertEqual(os.listdir(d.name), before)

    def test_the_name_chooses_the_format(self):
        # An extension no recorder writes is a bad value before the run; a
        # name without one (a device, a FIFO) is a GIF, as it always was.
        rows = [("x.mkv", None), ("x.mp3", None), ("x.png", None), ("x.gif.avi", None),
                ("x.GIF", "GIF"), ("x", "GIF"), (".hidden", "GIF"), ("dir.d/x", "GIF"),
                ("X.MP4", "mp4"), ("x.WebM", "webm")]
        for name, kind in rows:
            with self.subTest(name=name), Case() as d:
                os.mkdir(d.path("dir.d"))
                status, _, err = quadweb(["--headless", "--frames", FOREVER if kind is None else "40",
                                          "--record", d.path(name)], timeout=20)
                if kind is None:
                    self.assertEqual(status, 2, err)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn("--record writes FILE.gif, FILE.mp4 or FILE.webm", err)
                    self.assertIn("(see 'quadweb --help')", err)
                    self.assertEqual(sorted(os.listdir(d.name)), ["dir.d"])
                    continue
                self.assertEqual((status, err), (0, ""))
                if kind == "GIF":
                    with Image.open(d.path(name)) as im:
                        self.assertEqual(im.format, "GIF")
                else:
                    stream, container = probe(d.path(name))
                    self.assertIn(kind, container["format_name"])

    @unittest.skipIf(why_not(NO_THREAD), why_not(NO_THREAD))
    def test_without_threads_it_records_on_the_drawing_thread(self):
        # As an ordinary user at the process limit: no thread can be started,
        # for the encoder or its libraries.
        def setup():
            os.setgid(65534)
            os.setuid(65534)
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))

        global QUADWEB
        if os.geteuid() != 0:
            self.skipTest("needs root to run as another user")
        with Case() as d:
            os.chmod(d.name, 0o777)
            program = d.path("quadweb")
            # The program and its video module beside it, where the other
            # user can read them.
            for source, copy in ((QUADWEB, program),
                                 (os.path.join(os.path.dirname(QUADWEB), MODULE), d.path(MODULE))):
                with open(source, "rb") as src, open(copy, "wb") as dst:
                    dst.write(src.read())
                os.chmod(copy, 0o755)
            saved, QUADWEB = QUADWEB, program
            try:
                for name in ("x.mp4", "x.webm"):
                    with self.subTest(format=name):
                        status, _, err = record(d, name, setup=setup, threads=False)
                        self.assertEqual((status, err), (0, ""))
                        stream, _ = probe(d.path(name))
                        self.assertEqual(int(stream["nb_read_frames"]), VIDEO_FRAMES)
            finally:
                QUADWEB = saved


# The video module (FFmpeg's encoders, a package of its own): only a run
# that records a video loads it.
MODULE = "quadweb-video.so"
INSTALLED_MODULE = "/usr/lib/x86_64-linux-gnu/quadweb/" + MODULE


def loaded_libraries(args, program=None, cwd=None):
    """(status, the shared objects the run loaded, its stderr without them)."""
    env = environment()
    env["LD_DEBUG"] = "files"
    p = subprocess.run([program or QUADWEB, *args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    loaded, said = set(), []
    for line in p.stderr.decode(errors="replace").splitlines():
        fields = line.split()
        if fields and fields[0].endswith(":") and fields[0][:-1].isdigit():  # the loader's
            for field in fields:
                if field.startswith("file="):
                    loaded.add(os.path.basename(field[5:]))
        elif line.strip():
            said.append(line)
    return p.returncode, loaded, said


class VideoModule(unittest.TestCase):
    def test_only_a_video_recording_loads_the_video_libraries(self):
        with Case() as d:
            runs = [(["--version"], False),
                    (["--headless", "--frames", "2", "--save", d.path("a.png")], False),
                    (["--headless", "--frames", "2", "--record", d.path("a.gif")], False),
                    (["--headless", "--frames", "2", "--record", d.path("a.mp4")], True),
                    (["--headless", "--frames", "2", "--record", d.path("a.webm")], True)]
            for args, video in runs:
                with self.subTest(args=args[-1]):
                    status, loaded, said = loaded_libraries(args)
                    self.assertEqual((status, said), (0, []))
                    ffmpeg = sorted(name for name in loaded
                                    if name.startswith(("libavcodec", "libavformat", "libavutil",
                                                        "libx264", "libvpx", MODULE)))
                    if video:
                        self.assertIn(MODULE, ffmpeg)
                        self.assertTrue(any(n.startswith("libavcodec") for n in ffmpeg), ffmpeg)
                    else:
                        self.assertEqual(ffmpeg, [])

    @unittest.skipIf(os.path.exists(INSTALLED_MODULE), "the video module is installed here")
    def test_without_the_module_a_video_is_one_line_naming_the_package_before_the_run(self):
        # The program alone, as a system without quadweb-video has it: every
        # other output works; a video is refused with status 2 before
        # anything is drawn or written.
        with Case() as d:
            alone = d.path("bin/quadweb")
            os.mkdir(d.path("bin"))
            subprocess.run(["cp", QUADWEB, alone], check=True)
            for name in ("a.png", "a.gif"):
                option = "--save" if name.endswith(".png") else "--record"
                p = subprocess.run([alone, "--headless", "--frames", "2", option, d.path(name)],
                                   env=environment(), capture_output=True, timeout=60)
                self.assertEqual((p.returncode, p.stderr), (0, b""), name)
            for name in ("a.mp4", "a.webm", "A.MP4"):
                with self.subTest(name=name):
                    p = subprocess.run([alone, "--headless", "--frames", FOREVER, "--record",
                                        d.path(name)], env=environment(), capture_output=True,
                                       timeout=10)
                    lines = p.stderr.decode().splitlines()
                    self.assertEqual(p.returncode, 2, lines)
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn("quadweb-video", lines[0])
                    self.assertIn("apt install quadweb-video", lines[0])
                    self.assertFalse(os.path.exists(d.path(name)))


if __name__ == "__main__":
    QUADWEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
