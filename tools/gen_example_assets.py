#!/usr/bin/env python3
"""Writes the small assets of the example manifests in examples/.

Everything is drawn here from scratch: a 3 x 5 pixel alphabet scaled into the
8-, 16- and 32-pixel font pictures, a COPPERLINE logo, a background, star,
ball and bob pictures, object texts and a four-channel tracker module with
synthesised samples. Only the Python standard library is used.

Regenerate (from the project root):  python3 tools/gen_example_assets.py
The outputs are committed; running the script again gives the same bytes.
"""

import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")

# 3 x 5 glyphs, rows top to bottom, '#' = ink.
GLYPHS = {
    " ": "... ... ... ... ...", "A": ".#. #.# ### #.# #.#", "B": "##. #.# ##. #.# ##.",
    "C": ".## #.. #.. #.. .##", "D": "##. #.# #.# #.# ##.", "E": "### #.. ##. #.. ###",
    "F": "### #.. ##. #.. #..", "G": ".## #.. #.# #.# .##", "H": "#.# #.# ### #.# #.#",
    "I": "### .#. .#. .#. ###", "J": "..# ..# ..# #.# .#.", "K": "#.# #.# ##. #.# #.#",
    "L": "#.. #.. #.. #.. ###", "M": "#.# ### ### #.# #.#", "N": "##. #.# #.# #.# #.#",
    "O": ".#. #.# #.# #.# .#.", "P": "##. #.# ##. #.. #..", "Q": ".#. #.# #.# ##. .##",
    "R": "##. #.# ##. #.# #.#", "S": ".## #.. .#. ..# ##.", "T": "### .#. .#. .#. .#.",
    "U": "#.# #.# #.# #.# ###", "V": "#.# #.# #.# #.# .#.", "W": "#.# #.# ### ### #.#",
    "X": "#.# #.# .#. #.# #.#", "Y": "#.# #.# .#. .#. .#.", "Z": "### ..# .#. #.. ###",
    "0": "### #.# #.# #.# ###", "1": ".#. ##. .#. .#. ###", "2": "##. ..# .#. #.. ###",
    "3": "##. ..# .#. ..# ##.", "4": "#.# #.# ### ..# ..#", "5": "### #.. ##. ..# ##.",
    "6": ".## #.. ### #.# ###", "7": "### ..# .#. .#. .#.", "8": "### #.# ### #.# ###",
    "9": "### #.# ### ..# ##.", ".": "... ... ... ... .#.", ",": "... ... ... .#. #..",
    "!": ".#. .#. .#. ... .#.", "?": "##. ..# .#. ... .#.", "-": "... ... ### ... ...",
    ":": "... .#. ... .#. ...", "'": ".#. .#. ... ... ...", "(": "..# .#. .#. .#. ..#",
    ")": "#.. .#. .#. .#. #..", "/": "..# ..# .#. #.. #..", "+": "... .#. ### .#. ...",
    "=": "... ### ... ### ...", "*": "#.# .#. #.# ... ...",
}


def glyph(ch):
    g = GLYPHS.get(ch.upper(), GLYPHS["?"])
    return [row for row in g.split(" ")]


def write_png(path, w, h, pixel):
    """pixel(x, y) -> (r, g, b)."""
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def font_picture(path, cell, rows, scale, top, bottom):
    """A font picture 320 pixels wide: cell k holds character 32 + k, with a
    vertical colour gradient from `top` to `bottom` inside every cell."""
    per_row = 320 // cell
    gw, gh = 3 * scale, 5 * scale
    ox, oy = (cell - gw) // 2, (cell - gh) // 2

    def pixel(x, y):
        k = (y // cell) * per_row + x // cell
        cx, cy = x % cell - ox, y % cell - oy
        if not (0 <= cx < gw and 0 <= cy < gh):
            return (0, 0, 0)
        if glyph(chr(32 + k))[cy // scale][cx // scale] != "#":
            return (0, 0, 0)
        t = cy / max(1, gh - 1)
        return tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))

    write_png(path, 320, rows * cell, pixel)


def word_picture(path, text, scale, pad):
    w = len(text) * 4 * scale + 2 * pad
    h = 5 * scale + 2 * pad

    def pixel(x, y):
        gx, gy = x - pad, y - pad
        if gy < 0 or gy >= 5 * scale or gx < 0:
            return (0, 0, 0)
        i, cx = divmod(gx, 4 * scale)
        if i >= len(text) or cx >= 3 * scale:
            return (0, 0, 0)
        if glyph(text[i])[gy // scale][cx // scale] != "#":
            return (0, 0, 0)
        t = gy / (5 * scale - 1)
        edge = (cx % scale == 0) or (gy % scale == 0)
        base = (255, int(220 - 160 * t), int(40 + 180 * t))
        return tuple(min(255, c + 40) for c in base) if edge else base

    write_png(path, w, h, pixel)


def ball_picture(path, size, colour):
    r = size / 2 - 0.5

    def pixel(x, y):
        dx, dy = x - r, y - r
        d = math.hypot(dx, dy) / r
        if d > 1:
            return (0, 0, 0)
        light = max(0.0, 1 - math.hypot(dx + r / 3, dy + r / 3) / (1.4 * r))
        return tuple(max(1, min(255, int(c * (0.35 + 0.65 * (1 - d * d)) + 200 * light ** 3))) for c in colour)

    write_png(path, size, size, pixel)


def background_picture(path, w, h):
    def pixel(x, y):
        t = y / (h - 1)
        check = ((x // 20) + (y // 20)) % 2
        return (int(10 + 30 * t), int(10 + 20 * check), int(60 + 120 * t))

    write_png(path, w, h, pixel)


def tracker_module(path):
    """A four-channel module: lead, bass, hihat and kick, two patterns."""
    rate = 8363

    def square(n, period):
        return bytes((60 if (i % period) < period // 2 else -60) & 255 for i in range(n))

    def saw(n, period):
        return bytes(int(-70 + 140 * (i % period) / period) & 255 for i in range(n))

    def hihat(n):
        x, out = 12345, bytearray()
        for i in range(n):
            x = (x * 1103515245 + 12345) & 0x7FFFFFFF
            out.append(int(((x >> 16) % 120 - 60) * (1 - i / n) ** 2) & 255)
        return bytes(out)

    def kick(n):
        out, ph = bytearray(), 0.0
        for i in range(n):
            ph += 2 * math.pi * (180 - 140 * i / n) / rate
            out.append(int(110 * math.sin(ph) * (1 - i / n)) & 255)
        return bytes(out)

    samples = [
        ("lead", square(64, 32), 40, 0, 32),
        ("bass", saw(64, 64), 48, 0, 32),
        ("hihat", hihat(800), 30, 0, 1),
        ("kick", kick(2400), 64, 0, 1),
    ]
    per = {"C1": 856, "D1": 762, "E1": 678, "F1": 640, "G1": 570, "A1": 508, "B1": 453,
           "C2": 428, "D2": 381, "E2": 339, "F2": 320, "G2": 285, "A2": 254, "B2": 226,
           "C3": 214, "D3": 190, "E3": 170}

    def cell(note, sample, effect=0, param=0):
        if note is None:
            return b"\0\0\0\0"
        p = per[note]
        return bytes([(sample & 0xF0) | (p >> 8), p & 0xFF, ((sample & 15) << 4) | effect, param])

    melody = [["E2", "G2", "A2", "G2", "E2", "D2", "C2", "D2"], ["C2", "E2", "G2", "C3", "B2", "G2", "E2", "D2"]]
    bass = [["A1", "A1", "F1", "G1"], ["C1", "C1", "G1", "G1"]]
    patterns = b""
    for pat in range(2):
        rows = b""
        for row in range(64):
            lead = cell(melody[pat][row // 8], 1) if row % 8 == 0 else (cell(melody[pat][row // 8], 1, 0xC, 20) if row % 8 == 4 else cell(None, 0))
            bs = cell(bass[pat][row // 16], 2) if row % 4 == 0 else cell(None, 0)
            hh = cell("C3", 3) if row % 2 == 0 else cell(None, 0)
            kk = cell("C2", 4) if row % 8 == 0 else cell(None, 0)
            rows += lead + bs + hh + kk
        patterns += rows

    head = b"copperline example".ljust(20, b"\0")
    for i in range(31):
        if i < len(samples):
            name, data, vol, rep, replen = samples[i]
            head += name.encode().ljust(22, b"\0") + struct.pack(">HBBHH", len(data) // 2, 0, vol, rep, replen)
        else:
            head += b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    order = [0, 1, 0, 1]
    head += bytes([len(order), 127]) + bytes(order + [0] * (128 - len(order))) + b"M.K."
    with open(path, "wb") as f:
        f.write(head + patterns + b"".join(s[1] for s in samples))


def write_text(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("latin-1"))


VECTOR_CUBE = """FX   = Vector
Colors = 4
Points = 7
Surfaces = 5
Color 1, 255, 80, 40
Color 2, 40, 200, 255
Color 3, 255, 220, 40
Data -50, -50, -50
Data 50, -50, -50
Data 50, 50, -50
Data -50, 50, -50
Data -50, -50, 50
Data 50, -50, 50
Data 50, 50, 50
Data -50, 50, 50
Poly 0, 1, 2, 3, 1, 255, 0
Poly 4, 5, 6, 7, 1, 255, 0
Poly 0, 1, 5, 4, 2, 255, 0
Poly 3, 2, 6, 7, 2, 255, 0
Poly 0, 3, 7, 4, 3, 255, 0
Poly 1, 2, 6, 5, 3, 255, 0
AnimZ 6, 20, 4, 0, 0
"""


def bob_ring():
    lines = ["FX   = 3DBobs", "Name = ring"]
    for i in range(16):
        a = 2 * math.pi * i / 16
        lines.append("DATA %d, %d, %d, %d, 40, 0" % (round(160 * math.cos(a)), round(160 * math.sin(a)), 0, i % 8))
    lines.append("animz 0, 30, 6, 0, 0")
    return "\n".join(lines) + "\n"


def main():
    out = {k: os.path.join(ROOT, k) for k in ("text", "raster", "pictures", "3d", "music")}
    for d in out.values():
        os.makedirs(d, exist_ok=True)

    font_picture(os.path.join(out["text"], "font8.png"), 8, 2, 1, (200, 255, 200), (40, 160, 40))
    font_picture(os.path.join(out["text"], "font16.png"), 16, 4, 3, (255, 255, 120), (255, 60, 0))
    font_picture(os.path.join(out["text"], "font32.png"), 32, 6, 6, (120, 220, 255), (40, 40, 200))
    write_text(os.path.join(out["text"], "scroller1.txt"),
               "WELCOME TO COPPERLINE!    A SMALL EXAMPLE OF THE WAVE SCROLLER ...    ")
    write_text(os.path.join(out["text"], "scroller2.txt"), "BIG LETTERS FOR THE SECOND SCROLLER ...    ")
    # Info text: lines end in CR LF, byte 1 ends the text; four lines a page.
    pages = [["COPPERLINE", "TEXT EXAMPLE", "", "PAGE ONE"], ["KEYS:", "ESCAPE ENDS", "THE DEMO", "PAGE TWO"]]
    write_text(os.path.join(out["text"], "info.txt"),
               "".join(line + "\r\n" for page in pages for line in page) + "\x01")

    star = os.path.join(out["raster"], "star.png")
    write_png(star, 5, 5, lambda x, y: (255, 255, 255) if (x == 2 or y == 2) else ((90, 90, 140) if abs(x - 2) + abs(y - 2) == 2 else (0, 0, 0)))

    word_picture(os.path.join(out["pictures"], "logo.png"), "COPPERLINE", 6, 4)
    background_picture(os.path.join(out["pictures"], "background.png"), 640, 480)

    colours = [(255, 60, 60), (60, 255, 60), (60, 60, 255), (255, 255, 60),
               (255, 60, 255), (60, 255, 255), (255, 140, 40), (220, 220, 220)]
    for k, c in enumerate(colours):
        ball_picture(os.path.join(out["3d"], "ball%d.png" % k), 16, c)
    ball_picture(os.path.join(out["3d"], "bob.png"), 32, (255, 160, 40))
    write_text(os.path.join(out["3d"], "cube.txt"), VECTOR_CUBE)
    write_text(os.path.join(out["3d"], "ring.txt"), bob_ring())

    tracker_module(os.path.join(out["music"], "tune.mod"))


if __name__ == "__main__":
    main()
