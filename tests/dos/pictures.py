"""Pictures as lists of 640 x 480 colour indices, row after row: from the
Linux build's PNG files (4-bit palette images) and from the DOS build's
four-plane files."""
import struct
import zlib

WIDTH = 640
HEIGHT = 480
ROW_BYTES = WIDTH // 8
PLANE_BYTES = ROW_BYTES * HEIGHT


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


def from_planes(data):
    """Colour indices of four bit planes (plane 0 first, 80 bytes a row,
    leftmost pixel in bit 7)."""
    if len(data) != 4 * PLANE_BYTES:
        raise ValueError("plane file has %d bytes, not %d" % (len(data), 4 * PLANE_BYTES))
    pixels = [0] * (WIDTH * HEIGHT)
    for plane in range(4):
        base = plane * PLANE_BYTES
        value = 1 << plane
        for i in range(PLANE_BYTES):
            byte = data[base + i]
            if byte:
                for k in range(8):
                    if byte & (0x80 >> k):
                        pixels[i * 8 + k] |= value
    return pixels


def differences(a, b):
    """(count, first few (x, y, a, b)) of the pixels where a and b differ."""
    found = [(i % WIDTH, i // WIDTH, p, q) for i, (p, q) in enumerate(zip(a, b)) if p != q]
    return len(found), found[:5]
