"""Pictures as lists of 640 x 480 colour indices, row after row: from the
Linux build's PNG files (4-bit palette images) and from the DOS build's BMP
files."""
import struct
import zlib

WIDTH = 640
HEIGHT = 480
BMP_BYTES = 14 + 40 + 16 * 4 + WIDTH // 2 * HEIGHT


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def from_png(data):
    """Colour indices of a non-interlaced palette PNG of 1, 2, 4 or 8 bits."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos = 8
    idat = b""
    header = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, color_type, _, _, interlace = header
    if color_type != 3 or interlace != 0 or depth not in (1, 2, 4, 8):
        raise ValueError("not a palette PNG of the expected kind")
    raw = zlib.decompress(idat)
    stride = (width * depth + 7) // 8
    bpp = max(1, depth // 8)
    pixels = []
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + _paeth(a, b, c)) & 0xFF
        per_byte = 8 // depth
        mask = (1 << depth) - 1
        for x in range(width):
            byte = line[x // per_byte]
            shift = 8 - depth * (x % per_byte + 1)
            pixels.append((byte >> shift) & mask)
        previous = line
    if (width, height) != (WIDTH, HEIGHT):
        raise ValueError("picture is %d x %d" % (width, height))
    return pixels


def from_bmp(data):
    """(colour indices, palette as (r, g, b) tuples) of a 640 x 480 BMP as
    quadweb.com writes it, and only that: a BITMAPINFOHEADER, 4 bits a pixel,
    no compression, 16 colours, the rows bottom-up."""
    if data[:2] != b"BM":
        raise ValueError("not a BMP file")
    size, _, offset = struct.unpack("<III", data[2:14])
    (header, width, height, planes, bits, compression, image, _, _, used,
     _) = struct.unpack("<IiiHHIIiiII", data[14:54])
    if (header, width, height, planes, bits, compression, used) != (40, WIDTH, HEIGHT, 1, 4, 0, 16):
        raise ValueError("not a 640 x 480 bottom-up 4-bit BMP with 16 colours: %r"
                         % ((header, width, height, planes, bits, compression, used),))
    stride = WIDTH // 2
    if offset != 54 + 16 * 4 or size != len(data) or image != stride * HEIGHT \
            or len(data) != offset + image:
        raise ValueError("sizes do not add up: file %d (says %d), image %d at %d"
                         % (len(data), size, image, offset))
    palette = [(r, g, b) for b, g, r, _ in struct.iter_unpack("<BBBB", data[54:offset])]
    pixels = []
    for y in range(HEIGHT):
        row = data[offset + (HEIGHT - 1 - y) * stride:offset + (HEIGHT - y) * stride]
        for byte in row:
            pixels += [byte >> 4, byte & 15]
    return pixels, palette


def png_palette(data):
    """The (r, g, b) entries of a PNG's PLTE chunk."""
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"PLTE":
            body = data[pos + 8:pos + 8 + length]
            return [tuple(body[i:i + 3]) for i in range(0, length, 3)]
        pos += 12 + length
    raise ValueError("no palette")


def differences(a, b):
    """(count, first few (x, y, a, b)) of the pixels where a and b differ."""
    found = [(i % WIDTH, i // WIDTH, p, q) for i, (p, q) in enumerate(zip(a, b)) if p != q]
    return len(found), found[:5]
