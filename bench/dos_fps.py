#!/usr/bin/env python3
"""Frames a second of quadweb.com in DOSBox at a fixed cycles setting.

  bench/dos_fps.py DOS_DIR [CYCLES [FRAMES]]

DOSBox then emulates CYCLES instructions a millisecond of real time, so the
wall time of a run tracks the emulated machine's. Two runs, of FRAMES and of
none, cancel out DOSBox's own start and end. Default: 20000 cycles (very
roughly a fast 386 or a 486), 2000 frames, seed 1."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dos"))
import dosbox_run  # noqa: E402


def timed(dos_dir, cycles, frames):
    files = {"QUADWEB.COM": os.path.join(dos_dir, "quadweb.com"),
             "KEYREAD.COM": os.path.join(dos_dir, "keyonread.com")}
    batch = "keyread.com\nquadweb.com --seed 1 --frames %d" % frames
    drive, seconds = dosbox_run.run(files, batch, cycles="fixed %d" % cycles, timeout=280)
    shutil.rmtree(drive)
    return seconds


def main(argv):
    if dosbox_run.dosbox_path() is None:
        print("dosbox is not installed")
        return 1
    dos_dir = argv[0]
    cycles = int(argv[1]) if len(argv) > 1 else 20000
    frames = int(argv[2]) if len(argv) > 2 else 2000
    size = os.path.getsize(os.path.join(dos_dir, "quadweb.com"))
    base = min(timed(dos_dir, cycles, 0) for _ in range(2))
    run = timed(dos_dir, cycles, frames)
    print("quadweb.com: %d bytes; cycles=fixed %d: %d frames in %.2f s, %.1f frames/s"
          % (size, cycles, frames, run - base, frames / (run - base)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
