#!/usr/bin/python3
"""Writes the grey-scale images of the luma wipe into a folder.

Each image holds, per pixel, the point of the wipe (0 first, 255 last) at
which that pixel switches from the old scene to the new one. Standard
library only (zlib for the PNG stream), so the build needs nothing more.

usage: make_luma_wipes.py <output folder>
"""

import math
import os
import struct
import sys
import zlib

WIDTH = 640
HEIGHT = 360


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_grey_png(path, rows):
    """rows: HEIGHT byte strings of WIDTH grey values each."""
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 0, 0, 0, 0)  # 8-bit grey
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 per row
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def level(value):
    """0..1 to a byte, rounded."""
    return max(0, min(255, int(value * 255.0 + 0.5)))


def image(shape):
    """shape(u, v) -> 0..1 with u, v the pixel centre in 0..1."""
    rows = []
    for y in range(HEIGHT):
        v = (y + 0.5) / HEIGHT
        rows.append(bytes(level(shape((x + 0.5) / WIDTH, v)) for x in range(WIDTH)))
    return rows


def ramp(position, count):
    """Pixel index to 0..1 with 0 and 1 on the first and last pixels."""
    return position / (count - 1)


def linear_h():
    row = bytes(level(ramp(x, WIDTH)) for x in range(WIDTH))
    return [row] * HEIGHT


def linear_v():
    return [bytes([level(ramp(y, HEIGHT))]) * WIDTH for y in range(HEIGHT)]


def radial(u, v):
    # a circle in pixels, reaching 1 at the corners
    return math.hypot((u - 0.5) * WIDTH, (v - 0.5) * HEIGHT) / math.hypot(WIDTH / 2, HEIGHT / 2)


def box(u, v):
    return max(abs(u - 0.5), abs(v - 0.5)) * 2.0


def clock(u, v):
    # clockwise from twelve o'clock, angles in pixels
    angle = math.atan2((u - 0.5) * WIDTH, (0.5 - v) * HEIGHT)
    return (angle / (2.0 * math.pi)) % 1.0


IMAGES = {
    "linear-h.png": linear_h,
    "linear-v.png": linear_v,
    "diagonal-tl.png": lambda: image(lambda u, v: (u + v) / 2.0),
    "diagonal-tr.png": lambda: image(lambda u, v: ((1.0 - u) + v) / 2.0),
    "radial.png": lambda: image(radial),
    "box.png": lambda: image(box),
    "clock.png": lambda: image(clock),
}


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in IMAGES.items():
        write_grey_png(os.path.join(out, name), make())
    return 0


if __name__ == "__main__":
    sys.exit(main())
