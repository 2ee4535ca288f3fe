#!/usr/bin/env python3
"""Draws the banner bitmap and the product icon of the add-in's dialogs.

Writes banner.bmp (395 x 44, 24-bit) and tandrel.ico (16 and 32 pixels) beside this
script. Run it again after changing the drawing; the files are committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# 5 x 7 letters for the product name.
GLYPHS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "n": [".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#"],
    "d": ["....#", "....#", ".####", "#...#", "#...#", "#...#", ".####"],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
}

# Some of Outlook's category colours (border, fill), for the row of tags.
TAG_COLOURS = [
    (0xA71D23, 0xEB8D90), (0xAD4D0D, 0xF6B280), (0xB48002, 0xFFDA7D), (0x9A9519, 0xFFFA87),
    (0x377E2D, 0xA6DD9E), (0x2C7E65, 0x9CDDC8), (0x28518E, 0x97B3E4), (0x4D318D, 0xB09CDD),
]


def rgb(value):
    return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def blend(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


class Canvas:
    def __init__(self, width, height, colour=(255, 255, 255)):
        self.width, self.height = width, height
        self.pixels = [[colour] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, w, h, colour):
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                self.put(x, y, colour)

    def text(self, x0, y0, text, scale, colour):
        for ch in text:
            for row, line in enumerate(GLYPHS[ch]):
                for col, cell in enumerate(line):
                    if cell == "#":
                        self.rect(x0 + col * scale, y0 + row * scale, scale, scale, colour)
            x0 += 6 * scale

    def tag(self, x0, y0, size, border, fill):
        """A category swatch with cut corners."""
        for y in range(size):
            for x in range(size):
                corner = (x in (0, size - 1)) and (y in (0, size - 1))
                if corner:
                    continue
                edge = x in (0, size - 1) or y in (0, size - 1)
                self.put(x0 + x, y0 + y, border if edge else fill)

    def dib_rows(self):
        """Bottom-up 24-bit rows, each padded to four bytes."""
        rows = []
        pad = b"\0" * ((4 - self.width * 3 % 4) % 4)
        for line in reversed(self.pixels):
            rows.append(b"".join(struct.pack("BBB", b, g, r) for r, g, b in line) + pad)
        return b"".join(rows)


def bitmap_info(width, height, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, image_size, 2835, 2835, 0, 0)


def banner():
    c = Canvas(395, 44)
    left, right = rgb(0x1F3A66), rgb(0x3467B8)
    for x in range(c.width):
        colour = blend(left, right, x / (c.width - 1))
        for y in range(c.height):
            c.put(x, y, colour)
    # A light line along the bottom edge sets the banner off from the dialog.
    c.rect(0, c.height - 2, c.width, 2, rgb(0x779EDA))
    c.text(14, 8, "Tandrel", 4, (255, 255, 255))
    for i, (border, fill) in enumerate(TAG_COLOURS):
        c.tag(222 + i * 21, 15, 15, rgb(border), rgb(fill))
    data = c.dib_rows()
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    with open(os.path.join(HERE, "banner.bmp"), "wb") as f:
        f.write(header + bitmap_info(c.width, c.height, len(data)) + data)


def icon_image(size):
    c = Canvas(size, size, (0, 0, 0))
    mask = [[1] * size for _ in range(size)]
    radius = size // 6
    blue, dark = rgb(0x2F5CA4), rgb(0x1F3A66)
    for y in range(size):
        for x in range(size):
            dx = max(radius - x, x - (size - 1 - radius), 0)
            dy = max(radius - y, y - (size - 1 - radius), 0)
            if dx * dx + dy * dy <= radius * radius:
                mask[y][x] = 0
                edge = dx * dx + dy * dy > (radius - 1) * (radius - 1) or x in (0, size - 1) or y in (0, size - 1)
                c.put(x, y, dark if edge else blend(blue, rgb(0x779EDA), y / size))
    # A white T and an orange tag in the corner.
    scale = size // 16
    c.rect(3 * scale, 3 * scale, 8 * scale, 2 * scale, (255, 255, 255))
    c.rect(6 * scale, 5 * scale, 2 * scale, 8 * scale, (255, 255, 255))
    c.tag(size - 6 * scale - 1, size - 6 * scale - 1, 5 * scale, rgb(0xAD4D0D), rgb(0xF4985A))
    xor = c.dib_rows()
    row_bytes = ((size + 31) // 32) * 4
    and_rows = []
    for line in reversed(mask):
        bits = bytearray(row_bytes)
        for x, m in enumerate(line):
            if m:
                bits[x // 8] |= 0x80 >> (x % 8)
        and_rows.append(bytes(bits))
    return bitmap_info(size, size * 2, len(xor) + len(and_rows) * row_bytes) + xor + b"".join(and_rows)


def icon():
    images = [icon_image(32), icon_image(16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 24, len(data), offset)
        offset += len(data)
    with open(os.path.join(HERE, "tandrel.ico"), "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    banner()
    icon()
