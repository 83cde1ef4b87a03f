#!/usr/bin/env python3
"""Draws the demo title's pictures: two backgrounds, a character with alpha,
a message window, the transparent page its text is typed into and a rule
(transition mask). Everything is procedural, so
the repository holds no third-party art.

usage: make-demo-art.py OUT_DIR
"""
import math
import os
import struct
import sys
import zlib

W, H = 1280, 720


def write_png(path, width, height, rows, alpha):
    """rows: list of bytearrays, RGB or RGBA per pixel."""
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path + ".tmp", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    os.replace(path + ".tmp", path)


def lerp(a, b, t):
    return int(a + (b - a) * t + 0.5)


def mix(c1, c2, t):
    return tuple(lerp(a, b, t) for a, b in zip(c1, c2))


def landscape(top, horizon, hill, hill_dark, sun):
    rows = []
    sx, sy, sr = sun
    for y in range(H):
        row = bytearray(W * 3)
        sky = mix(top, horizon, min(1.0, y / (H * 0.65)))
        for x in range(W):
            hill1 = H * 0.62 + 40 * math.sin(x / 170.0) + 18 * math.sin(x / 53.0 + 1.3)
            hill2 = H * 0.74 + 30 * math.sin(x / 120.0 + 2.0)
            if y > hill2:
                c = mix(hill_dark, (10, 10, 20), (y - hill2) / H)
            elif y > hill1:
                c = mix(hill, hill_dark, (y - hill1) / (H * 0.3))
            else:
                d = math.hypot(x - sx, y - sy)
                c = sky if d > sr + 30 else mix(sky, (255, 250, 220), max(0.0, 1.0 - max(0.0, d - sr) / 30.0))
            row[x * 3:x * 3 + 3] = bytes(c)
        rows.append(row)
    return rows


def character():
    cw, ch = 400, 640
    rows = []
    for y in range(ch):
        row = bytearray(cw * 4)
        for x in range(cw):
            # head, hair and a dress: distance fields with soft edges
            head = math.hypot(x - 200, y - 150) - 90
            body = max(abs(x - 200) - (70 + (y - 240) * 0.35), 240 - y) if y < 640 else 1
            hair = math.hypot(x - 200, y - 120) - 110
            shape = min(head, body, hair if y < 200 else 99)
            a = max(0.0, min(1.0, 0.5 - shape / 2.0))
            if head < 0:
                c = (250, 220, 200)
            elif hair < 0 and y < 200:
                c = (90, 50, 40)
            else:
                c = mix((200, 60, 90), (120, 30, 70), (y - 240) / 400.0) if y >= 240 else (250, 220, 200)
            row[x * 4:x * 4 + 4] = bytes(c + (int(a * 255 + 0.5),))
        rows.append(row)
    return cw, ch, rows


def window_panel():
    ww, wh = 1200, 200
    rows = []
    for y in range(wh):
        row = bytearray(ww * 4)
        for x in range(ww):
            dx = max(0, abs(x - ww / 2) - (ww / 2 - 24))
            dy = max(0, abs(y - wh / 2) - (wh / 2 - 24))
            d = math.hypot(dx, dy) - 20
            a = max(0.0, min(1.0, 0.5 - d))
            c = mix((30, 40, 90), (10, 15, 40), y / wh)
            if -4 < d <= 0:
                c = (220, 220, 255)
            row[x * 4:x * 4 + 4] = bytes(c + (int(a * 255 + 0.5),))
        rows.append(row)
    return ww, wh, rows


def text_page():
    # The layer the message text is typed into: transparent until written.
    tw, th = 1120, 150
    return tw, th, [bytearray(tw * 4) for _ in range(th)]


def rule():
    rows = []
    for y in range(H):
        row = bytearray(W * 3)
        for x in range(W):
            v = int(255 * min(1.0, (x / W) * 0.8 + (y / H) * 0.2))
            row[x * 3:x * 3 + 3] = bytes((v, v, v))
        rows.append(row)
    return rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "bg_day.png"), W, H,
              landscape((70, 130, 220), (190, 220, 250), (80, 160, 70), (40, 90, 40), (1000, 140, 50)), False)
    write_png(os.path.join(out, "bg_dusk.png"), W, H,
              landscape((40, 30, 90), (240, 140, 90), (90, 70, 90), (40, 30, 50), (300, 430, 70)), False)
    cw, ch, rows = character()
    write_png(os.path.join(out, "chara.png"), cw, ch, rows, True)
    ww, wh, rows = window_panel()
    write_png(os.path.join(out, "window.png"), ww, wh, rows, True)
    tw, th, rows = text_page()
    write_png(os.path.join(out, "text.png"), tw, th, rows, True)
    write_png(os.path.join(out, "rule.png"), W, H, rule(), False)


if __name__ == "__main__":
    main()
