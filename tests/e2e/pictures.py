"""The pictures the displays' tests compare their screenshots with."""
import functools
import io
import subprocess

from PIL import Image


@functools.cache
def headless_picture(program, seed, frames):
    """What `program --headless` shows after `frames` frames of `seed`, in
    RGB; one run for each (seed, frames), the image shared, so not to be
    changed by a caller."""
    png = subprocess.run([program, "--headless", "--seed", str(seed), "--frames", str(frames),
                          "--save", "/dev/stdout"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         check=True).stdout
    with Image.open(io.BytesIO(png)) as im:
        return im.convert("RGB")
