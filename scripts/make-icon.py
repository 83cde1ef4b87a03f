#!/usr/bin/env python3
"""Draws the program's icon at the sizes a desktop asks for: a dusk sky in a
rounded square, a crescent moon and a message window, drawn from distance
functions so that every size is smooth at its edges without supersampling.
The repository holds no picture files; the build makes these.

usage: make-icon.py OUT_DIR NAME
writes OUT_DIR/<n>x<n>/apps/NAME.png for each size of the hicolor theme.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)


def write_png(path, size, rows):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path + ".tmp", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    os.replace(path + ".tmp", path)


def rounded_box(x, y, cx, cy, hw, hh, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    qx = abs(x - cx) - hw + r
    qy = abs(y - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def over(dst, colour, alpha):
    """Source-over of a straight colour with coverage `alpha` onto RGBA."""
    if alpha <= 0.0:
        return dst
    r, g, b, a = dst
    out_a = alpha + a * (1.0 - alpha)
    if out_a <= 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    mixc = [(c * alpha + d * a * (1.0 - alpha)) / out_a for c, d in zip(colour, (r, g, b))]
    return (mixc[0], mixc[1], mixc[2], out_a)


def coverage(distance, scale):
    """Coverage of a pixel by a shape from its distance in icon units."""
    return max(0.0, min(1.0, 0.5 - distance * scale))


def draw(size):
    scale = size / 1.0  # the icon is drawn in a unit square
    rows = []
    for py in range(size):
        row = bytearray(size * 4)
        for px in range(size):
            x = (px + 0.5) / size
            y = (py + 0.5) / size
            pixel = (0.0, 0.0, 0.0, 0.0)
            # The tile: a sky from deep blue at the top to dusk orange.
            t = y
            sky = (40 + 200 * t * t, 40 + 80 * t, 110 - 40 * t)
            pixel = over(pixel, sky, coverage(rounded_box(x, y, 0.5, 0.5, 0.46, 0.46, 0.12), scale))
            # The moon: a bright disc with a darker disc cut out of it.
            moon = coverage(circle(x, y, 0.66, 0.30, 0.15), scale)
            bite = coverage(circle(x, y, 0.73, 0.25, 0.13), scale)
            pixel = over(pixel, (255, 244, 200), moon * (1.0 - bite))
            # The message window, with three lines of text in it.
            pixel = over(pixel, (250, 250, 255), 0.92 * coverage(rounded_box(x, y, 0.5, 0.74, 0.36, 0.14, 0.05), scale))
            if size >= 24:
                for k, width in enumerate((0.26, 0.20, 0.12)):
                    line_y = 0.67 + k * 0.07
                    d = rounded_box(x, y, 0.22 + width, line_y, width, 0.012 + 0.5 / size, 0.01)
                    pixel = over(pixel, (70, 60, 110), coverage(d, scale))
            row[px * 4:px * 4 + 4] = bytes(max(0, min(255, int(round(v)))) for v in
                                           (pixel[0], pixel[1], pixel[2], pixel[3] * 255))
        rows.append(row)
    return rows


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make-icon.py OUT_DIR NAME")
    out, name = sys.argv[1], sys.argv[2]
    for size in SIZES:
        folder = os.path.join(out, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, name + ".png"), size, draw(size))


if __name__ == "__main__":
    main()
