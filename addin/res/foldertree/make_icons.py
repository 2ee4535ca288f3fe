#!/usr/bin/env python3
"""Draws the folder tree's 16x16 icons (32-bit colour with alpha and an AND mask) and
writes them as .ico files beside this script. Run it again after changing a drawing."""
import os
import struct

W = H = 16


class Canvas:
    def __init__(self):
        self.px = [[None] * W for _ in range(H)]  # (r, g, b) or None for transparent

    def set(self, x, y, c):
        if 0 <= x < W and 0 <= y < H:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def hline(self, x0, x1, y, c):
        for x in range(x0, x1 + 1):
            self.set(x, y, c)

    def vline(self, x, y0, y1, c):
        for y in range(y0, y1 + 1):
            self.set(x, y, c)

    def ico(self):
        xor = bytearray()
        mask = bytearray()
        for y in range(H - 1, -1, -1):  # bottom-up rows
            bits = 0
            for x in range(W):
                c = self.px[y][x]
                if c is None:
                    xor += bytes((0, 0, 0, 0))
                    bits |= 1 << (31 - x)
                else:
                    r, g, b = c
                    xor += bytes((b, g, r, 255))
            mask += struct.pack(">I", bits)  # one 32-bit row, padded
        header = struct.pack("<IiiHHIIiiII", 40, W, H * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        image = header + bytes(xor) + bytes(mask)
        icondir = struct.pack("<HHH", 0, 1, 1)
        entry = struct.pack("<BBBBHHII", W, H, 0, 0, 1, 32, len(image), 6 + 16)
        return icondir + entry + image


def darker(c, f=0.6):
    return tuple(int(v * f) for v in c)


def lighter(c, f=0.5):
    return tuple(int(v + (255 - v) * f) for v in c)


def folder(c, tint=(236, 196, 80)):
    """A closed folder with a tab, in the given colour."""
    edge = darker(tint, 0.55)
    c.fill(1, 3, 6, 4, tint)
    c.hline(1, 6, 2, edge)
    c.set(7, 3, edge)
    c.fill(1, 4, 14, 13, tint)
    c.hline(2, 13, 5, lighter(tint, 0.6))
    c.frame(0, 4, 15, 14, edge)
    c.vline(0, 2, 4, edge)
    c.hline(8, 15, 4, edge)
    return c


def store(c, body=(168, 172, 184)):
    """A storage box seen from the front: a drawer with a handle."""
    edge = darker(body, 0.45)
    c.fill(1, 2, 14, 13, body)
    c.fill(2, 3, 13, 4, lighter(body, 0.5))
    c.frame(1, 2, 14, 13, edge)
    c.hline(1, 14, 7, edge)
    c.fill(6, 9, 9, 10, darker(body, 0.7))
    c.hline(6, 9, 4, edge)
    c.fill(2, 14, 13, 14, darker(body, 0.8))
    return c


def envelope(c, x0, y0):
    white, edge = (255, 255, 255), (80, 80, 96)
    c.fill(x0, y0, x0 + 7, y0 + 5, white)
    c.frame(x0, y0, x0 + 7, y0 + 5, edge)
    for i in range(4):
        c.set(x0 + i, y0 + i, edge)
        c.set(x0 + 7 - i, y0 + i, edge)


def calendar(c):
    page, edge, red = (255, 255, 255), (64, 64, 80), (200, 40, 40)
    c.fill(1, 2, 14, 14, page)
    c.fill(1, 2, 14, 5, red)
    c.frame(1, 2, 14, 14, edge)
    for x in (4, 7, 10):
        c.vline(x, 6, 13, (176, 176, 196))
    for y in (8, 11):
        c.hline(2, 13, y, (176, 176, 196))
    c.vline(5, 1, 3, edge)
    c.vline(10, 1, 3, edge)
    return c


def contact(c):
    card, edge, skin, shirt = (250, 246, 226), (96, 88, 64), (236, 188, 140), (64, 112, 192)
    c.fill(0, 3, 15, 13, card)
    c.frame(0, 3, 15, 13, edge)
    c.fill(3, 5, 5, 7, skin)
    c.fill(2, 8, 6, 11, shirt)
    for y in (6, 8, 10):
        c.hline(8, 13, y, (128, 128, 128))
    return c


def journal(c):
    cover, edge = (112, 72, 160), (56, 32, 88)
    c.fill(2, 1, 13, 14, cover)
    c.frame(2, 1, 13, 14, edge)
    c.vline(4, 1, 14, edge)
    c.fill(6, 4, 11, 6, (232, 224, 244))
    c.fill(14, 2, 14, 13, (240, 240, 240))
    return c


def sticky(c):
    note, edge = (255, 236, 96), (168, 140, 32)
    c.fill(1, 1, 14, 14, note)
    c.frame(1, 1, 14, 14, edge)
    for i in range(5):
        for j in range(5 - i):
            c.set(14 - j, 10 + i, None)
    for i in range(5):
        c.set(10 + i, 14 - i, edge)
    c.fill(10, 10, 12, 12, darker(note, 0.85))
    for y in (4, 6, 8):
        c.hline(3, 11, y, (192, 160, 48))
    return c


def task(c):
    board, paper, edge, green = (176, 120, 64), (255, 255, 255), (88, 60, 32), (40, 150, 60)
    c.fill(2, 1, 13, 15, board)
    c.frame(2, 1, 13, 15, edge)
    c.fill(4, 3, 11, 13, paper)
    c.fill(6, 0, 9, 2, (160, 160, 170))
    for i, (x, y) in enumerate([(5, 8), (6, 9), (7, 10), (8, 9), (9, 8), (10, 7), (11, 6)]):
        c.set(x, y, green)
        c.set(x, y + 1, green)
    return c


def badge(c, colour, shape):
    """A small mark in the lower right corner on a folder, for the folder kinds."""
    edge = darker(colour, 0.5)
    if shape == "arrow_in":
        c.fill(9, 9, 14, 14, colour)
        c.frame(9, 9, 14, 14, edge)
        c.vline(11, 10, 13, (255, 255, 255))
        c.hline(10, 12, 12, (255, 255, 255))
    elif shape == "arrow_out":
        c.fill(9, 9, 14, 14, colour)
        c.frame(9, 9, 14, 14, edge)
        c.vline(12, 10, 13, (255, 255, 255))
        c.hline(11, 13, 11, (255, 255, 255))
    elif shape == "cross":
        for i in range(5):
            c.set(9 + i, 9 + i, colour)
            c.set(13 - i, 9 + i, colour)
            c.set(10 + i, 9 + i, edge)
    elif shape == "dot":
        c.fill(10, 10, 14, 14, colour)
        c.frame(10, 10, 14, 14, edge)
    elif shape == "pencil":
        for i in range(5):
            c.set(9 + i, 14 - i, colour)
            c.set(10 + i, 14 - i, edge)
    return c


# Resource id -> drawing. The ids are the ones the tree's table names.
ICONS = {
    252: lambda: store(Canvas()),
    248: lambda: store(Canvas(), body=(120, 160, 216)),
    253: lambda: (lambda c: (envelope(c, 8, 9), c)[1])(store(Canvas(), body=(196, 176, 120))),
    230: lambda: folder(Canvas()),
    231: lambda: calendar(Canvas()),
    232: lambda: contact(Canvas()),
    235: lambda: journal(Canvas()),
    245: lambda: sticky(Canvas()),
    249: lambda: task(Canvas()),
    # Further kinds of folders: the mail folder with a mark of its own.
    229: lambda: badge(folder(Canvas()), (64, 128, 208), "arrow_in"),
    233: lambda: badge(folder(Canvas()), (64, 160, 64), "arrow_out"),
    234: lambda: badge(folder(Canvas()), (200, 48, 48), "cross"),
    236: lambda: badge(folder(Canvas()), (128, 128, 128), "pencil"),
    237: lambda: badge(folder(Canvas()), (208, 128, 32), "dot"),
    238: lambda: folder(Canvas(), tint=(160, 200, 240)),
    239: lambda: folder(Canvas(), tint=(200, 200, 200)),
    240: lambda: badge(folder(Canvas(), tint=(200, 200, 200)), (64, 128, 208), "dot"),
    241: lambda: folder(Canvas(), tint=(176, 224, 160)),
    242: lambda: badge(folder(Canvas()), (112, 72, 160), "dot"),
    243: lambda: folder(Canvas(), tint=(240, 176, 176)),
    244: lambda: badge(folder(Canvas()), (40, 150, 60), "dot"),
    246: lambda: badge(folder(Canvas()), (255, 220, 64), "dot"),
    247: lambda: badge(folder(Canvas(), tint=(200, 200, 200)), (200, 48, 48), "cross"),
    250: lambda: badge(store(Canvas()), (64, 160, 64), "dot"),
    251: lambda: badge(store(Canvas()), (200, 48, 48), "dot"),
    254: lambda: badge(store(Canvas(), body=(120, 160, 216)), (208, 128, 32), "dot"),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for rid, draw in sorted(ICONS.items()):
        with open(os.path.join(here, "folder_%d.ico" % rid), "wb") as f:
            f.write(draw().ico())


if __name__ == "__main__":
    main()
