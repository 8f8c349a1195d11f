#!/usr/bin/env python3
"""Packs the project's PNG icons (dist/icons/SIZE/quadweb.png) into one
Windows .ico, each image stored as the PNG it is (Windows Vista and later
read them so).
    make_icon.py ICONS_DIR OUT.ico"""
import pathlib
import struct
import sys

SIZES = (16, 24, 32, 48, 64, 128, 256)


def main(icons, out):
    images = [pathlib.Path(icons, f"{s}x{s}", "quadweb.png").read_bytes() for s in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in zip(SIZES, images):
        # Width and height 0 mean 256; 32 bits a pixel.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    pathlib.Path(out).write_bytes(header + entries + b"".join(images))


if __name__ == "__main__":
    main(*sys.argv[1:3])
