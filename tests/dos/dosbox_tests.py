#!/usr/bin/env python3
"""quadweb.com under DOSBox, headless.

  dosbox_tests.py picture DOS_DIR LINUX_QUADWEB SEED FRAMES
      the DOS build's --save picture after FRAMES frames, a 16-colour BMP,
      equals the Linux build's --headless --save picture pixel for pixel
      and colour for colour, decoded here and by PIL as any viewer would.
  dosbox_tests.py entry DOS_DIR
      a keystroke already waiting: nothing drawn, the key consumed, text
      mode 3 back, status 0.
  dosbox_tests.py no-memory DOS_DIR
      too little memory for graphics mode: the graphics error, status 255,
      and no file left of the picture --save would have written.
  dosbox_tests.py options DOS_DIR
      bad command tails: a one-line message, status 2, the screen untouched.
  dosbox_tests.py usage DOS_DIR
      /?, -h and --help anywhere in the tail: the usage, which names every
      option the program takes, status 0, nothing drawn or written.

Exits 77 (skipped) when there is no dosbox."""
import io
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_run  # noqa: E402
import pictures  # noqa: E402
from PIL import Image  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def status_lines(result):
    """Batch lines writing the exit status just left (0, 1, 2, 255 or
    'other') to the file `result`, through IF ERRORLEVEL. They append: the
    redirection of an IF line whose test fails still opens the file."""
    return "\n".join([
        "if not errorlevel 1 echo status 0 >> %s" % result,
        "if errorlevel 1 if not errorlevel 2 echo status 1 >> %s" % result,
        "if errorlevel 2 if not errorlevel 3 echo status 2 >> %s" % result,
        "if errorlevel 3 if not errorlevel 255 echo status other >> %s" % result,
        "if errorlevel 255 echo status 255 >> %s" % result,
    ])


def text(drive, name):
    data = dosbox_run.read(drive, name)
    return None if data is None else data.decode("ascii", "replace").strip()


def programs(dos_dir, *names):
    """DOS name (8.3) -> the built program; keyread.com is keyonread.com."""
    return {n.upper(): os.path.join(dos_dir, "keyonread.com" if n == "keyread.com" else n)
            for n in names}


def test_picture(dos_dir, linux_quadweb, seed, frames):
    work = tempfile.mkdtemp(prefix="quadweb-linux-")
    try:
        png = os.path.join(work, "x.png")
        subprocess.run([linux_quadweb, "--headless", "--seed", seed, "--frames", frames,
                        "--save", png], check=True, timeout=60)
        with open(png, "rb") as f:
            png_data = f.read()
        expected = pictures.from_png(png_data)
        expected_palette = pictures.png_palette(png_data)
    finally:
        shutil.rmtree(work)

    # The resident helper answers the read that holds the picture after the
    # frame limit; the key tests during the run still find no key.
    batch = "\n".join([
        "keyread.com",
        "quadweb.com --seed %s --frames %s --save pic.bmp > out.txt" % (seed, frames),
        status_lines("status.txt"),
        "probe.com > probe.txt",
    ])
    drive, _ = dosbox_run.run(programs(dos_dir, "quadweb.com", "keyread.com", "probe.com"),
                              batch)
    try:
        check(text(drive, "status.txt") == "status 0", "exit status 0, got %r" % text(drive, "status.txt"))
        check(text(drive, "out.txt") == "", "nothing on the text screen, got %r" % text(drive, "out.txt"))
        check(text(drive, "probe.txt") == "mode 03 key 0",
              "text mode back and no key left, got %r" % text(drive, "probe.txt"))
        bmp = dosbox_run.read(drive, "pic.bmp")
        check(bmp is not None, "the picture was saved")
        if bmp is not None:
            actual, palette = pictures.from_bmp(bmp)
            count, first = pictures.differences(expected, actual)
            check(count == 0, "%d pixels differ from the Linux picture (x, y, linux, dos): %s"
                  % (count, first))
            check(palette == expected_palette[:16], "the palette is the PNG's: %s" % palette)
            check(frames == "0" or any(actual), "something was drawn")
            # As a viewer opens it: the same colours where the PNG has them.
            with Image.open(io.BytesIO(bmp)) as dos, Image.open(io.BytesIO(png_data)) as linux:
                check(dos.format == "BMP" and dos.mode == "P", "PIL opens a palette BMP")
                check(dos.convert("RGB").tobytes() == linux.convert("RGB").tobytes(),
                      "PIL shows the Linux picture's colours")
    finally:
        shutil.rmtree(drive)


def test_entry(dos_dir):
    batch = "\n".join([
        # As a user starts it, with a key already typed.
        "stuffkey.com",
        "quadweb.com > out1.txt",
        status_lines("status1.txt"),
        "probe.com > probe1.txt",
        # The same again, this time keeping the picture it left.
        "stuffkey.com",
        "quadweb.com --save pic.bmp > out2.txt",
        status_lines("status2.txt"),
        "probe.com > probe2.txt",
    ])
    drive, _ = dosbox_run.run(programs(dos_dir, "quadweb.com", "stuffkey.com", "probe.com"), batch)
    try:
        for run in ("1", "2"):
            check(text(drive, "status" + run + ".txt") == "status 0",
                  "run %s: exit status 0, got %r" % (run, text(drive, "status" + run + ".txt")))
            check(text(drive, "out" + run + ".txt") == "",
                  "run %s: nothing on the text screen, got %r" % (run, text(drive, "out" + run + ".txt")))
            check(text(drive, "probe" + run + ".txt") == "mode 03 key 0",
                  "run %s: mode 3 back and the key consumed, got %r"
                  % (run, text(drive, "probe" + run + ".txt")))
        bmp = dosbox_run.read(drive, "pic.bmp")
        check(bmp is not None and len(bmp) == pictures.BMP_BYTES, "the picture was saved")
        check(bmp is not None and not any(pictures.from_bmp(bmp)[0]), "nothing was drawn")
    finally:
        shutil.rmtree(drive)


def test_no_memory(dos_dir):
    """No memory for the graphics work buffer: graphics mode is not entered,
    and the first drawing call ends the run with the graphics error."""
    batch = "\n".join([
        "eatmem.com",
        "quadweb.com --seed 1 > out.txt",
        status_lines("status.txt"),
        "probe.com > probe.txt",
        # The picture's file, made before the run, is not left behind.
        "quadweb.com --seed 1 --save pic.bmp > out2.txt",
        status_lines("status2.txt"),
    ])
    drive, _ = dosbox_run.run(programs(dos_dir, "quadweb.com", "eatmem.com", "probe.com"), batch)
    try:
        check(text(drive, "status.txt") == "status 255",
              "exit status 255, got %r" % text(drive, "status.txt"))
        out = dosbox_run.read(drive, "out.txt")
        check(out == b"\r\nGraphics error: graphics not initialized (use 'graphics_open')\r\n\r\n",
              "the graphics error between line breaks, got %r" % out)
        check(text(drive, "probe.txt") == "mode 03 key 0",
              "the text mode untouched, got %r" % text(drive, "probe.txt"))
        check(text(drive, "status2.txt") == "status 255" and dosbox_run.read(drive, "out2.txt") == out,
              "with --save: the same error and status, got %r" % text(drive, "status2.txt"))
        check(dosbox_run.read(drive, "pic.bmp") is None, "no picture file is left")
    finally:
        shutil.rmtree(drive)


SAVE_NAME = "quadweb: --save writes FILE.BMP (a name without an extension is a BMP too), not "
# (tail, message, status): 2 for a bad option or value, found before anything
# starts; 1 for a file that cannot be created.
BAD_TAILS = [
    ("--seed 65536", "quadweb: --seed needs a whole number from 0 to 65535, not '65536'", 2),
    ("--seed=-1", "quadweb: --seed needs a whole number from 0 to 65535, not '-1'", 2),
    ("--frames 1x", "quadweb: --frames needs a whole number from 0 to 9223372036854775807, "
     "not '1x'", 2),
    ("--frames 9223372036854775808", "quadweb: --frames needs a whole number from 0 to "
     "9223372036854775807, not '9223372036854775808'", 2),
    ("--frames 99999999999999999999", "quadweb: --frames needs a whole number from 0 to "
     "9223372036854775807, not '99999999999999999999'", 2),
    ("--frames", "quadweb: option '--frames' needs a value", 2),
    ("--seed 1 /x", "quadweb: unknown option '/x'", 2),
    ("-help", "quadweb: unknown option '-help'", 2),
    ("/? --seed x", "quadweb: --seed needs a whole number from 0 to 65535, not 'x'", 2),
    ("--save pic.png", SAVE_NAME + "'pic.png'", 2),
    ("--save pic.vga", SAVE_NAME + "'pic.vga'", 2),
    ("--save pic.bmpx", SAVE_NAME + "'pic.bmpx'", 2),
    ("--save pic.bm", SAVE_NAME + "'pic.bm'", 2),
    ("--save pics.bmp\\web.gif", SAVE_NAME + "'pics.bmp\\web.gif'", 2),
    ("--save nodir\\pic.bmp", "quadweb: cannot create 'nodir\\pic.bmp'", 1),
    ("--save nodir.d\\pic", "quadweb: cannot create 'nodir.d\\pic'", 1),
    ("--save nodir\\PIC.Bmp", "quadweb: cannot create 'nodir\\PIC.Bmp'", 1),
]


def test_options(dos_dir):
    lines = []
    for i, (tail, _, _) in enumerate(BAD_TAILS):
        lines += ["quadweb.com %s > out%d.txt" % (tail, i), status_lines("status%d.txt" % i),
                  "probe.com > probe%d.txt" % i]
    drive, _ = dosbox_run.run(programs(dos_dir, "quadweb.com", "probe.com"), "\n".join(lines))
    try:
        for i, (tail, message, status) in enumerate(BAD_TAILS):
            expected_status = "status %d" % status
            check(text(drive, "status%d.txt" % i) == expected_status,
                  "%r: exit status %s, got %r" % (tail, expected_status, text(drive, "status%d.txt" % i)))
            check(text(drive, "out%d.txt" % i) == message,
                  "%r: message %r, got %r" % (tail, message, text(drive, "out%d.txt" % i)))
            check(text(drive, "probe%d.txt" % i) == "mode 03 key 0",
                  "%r: the text mode untouched, got %r" % (tail, text(drive, "probe%d.txt" % i)))
    finally:
        shutil.rmtree(drive)


# Tails that ask for the usage, wherever the word is; the file --save names
# is not made.
USAGE_TAILS = ["/?", "-h", "--help", "--seed 1 /?", "-h --frames 5 --save web.bmp"]
USAGE_NAMES = ["--seed", "--frames", "--save", "/?", "-h", "--help"]


def test_usage(dos_dir):
    lines = []
    for i, tail in enumerate(USAGE_TAILS):
        lines += ["quadweb.com %s > out%d.txt" % (tail, i), status_lines("status%d.txt" % i),
                  "probe.com > probe%d.txt" % i]
    # Each option the usage names is one the program takes: given a bad
    # value, it says so rather than that it does not know the option.
    for name in USAGE_NAMES[:3]:
        lines.append("quadweb.com %s= >> taken.txt" % name)
    drive, _ = dosbox_run.run(programs(dos_dir, "quadweb.com", "probe.com"), "\n".join(lines))
    try:
        usage = dosbox_run.read(drive, "out0.txt")
        check(usage is not None and usage.startswith(b"Usage: quadweb.com [--seed N]"),
              "the usage, got %r" % usage)
        usage = (usage or b"").decode("ascii")
        check(usage.endswith("\r\n") and "\n" not in usage.replace("\r\n", ""),
              "DOS line ends, got %r" % usage)
        check(all(len(line) < 80 for line in usage.split("\r\n")),
              "no line wraps on an 80-column screen")
        for name in USAGE_NAMES:
            check(name in usage, "the usage names %s" % name)
        for i, tail in enumerate(USAGE_TAILS):
            check(text(drive, "status%d.txt" % i) == "status 0",
                  "%r: exit status 0, got %r" % (tail, text(drive, "status%d.txt" % i)))
            check(dosbox_run.read(drive, "out%d.txt" % i) == usage.encode("ascii"),
                  "%r: the same usage" % tail)
            check(text(drive, "probe%d.txt" % i) == "mode 03 key 0",
                  "%r: the text mode untouched, got %r" % (tail, text(drive, "probe%d.txt" % i)))
        check(dosbox_run.read(drive, "web.bmp") is None, "no picture file made")
        taken = text(drive, "taken.txt") or ""
        check("unknown option" not in taken and len(taken.splitlines()) == 3,
              "the options the usage names are taken, got %r" % taken)
    finally:
        shutil.rmtree(drive)


def main(argv):
    if dosbox_run.dosbox_path() is None:
        print("dosbox is not installed: skipped")
        return dosbox_run.SKIP
    if len(argv) >= 5 and argv[0] == "picture":
        test_picture(argv[1], argv[2], argv[3], argv[4])
    elif len(argv) == 2 and argv[0] == "entry":
        test_entry(argv[1])
    elif len(argv) == 2 and argv[0] == "no-memory":
        test_no_memory(argv[1])
    elif len(argv) == 2 and argv[0] == "options":
        test_options(argv[1])
    elif len(argv) == 2 and argv[0] == "usage":
        test_usage(argv[1])
    else:
        print(__doc__)
        return 2
    if failures:
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
