#!/usr/bin/env python3
"""Writes the 26 colour icons of the category colour controls into addin/res/colors/.

Each icon is one 16 x 16 image, 24-bit colour, nothing transparent: a 15 x 15 swatch
with cut corners in the top-left (white elsewhere), a one-pixel border and a vertical
gradient from the top row through the middle row to the bottom row inside it.
Run it again after changing a colour; the .ico files are committed.
"""
import os
import struct

# (file name, border, top, middle, bottom) in image order: no colour, then Outlook's
# category colours 0 to 24.
COLOURS = [
    ("color_none", 0x808080, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF),
    ("color_00", 0xA71D23, 0xF2B1B2, 0xEB8D90, 0xE5696F),  # red
    ("color_01", 0xAD4D0D, 0xF9CCA7, 0xF6B280, 0xF4985A),  # orange
    ("color_02", 0xB48002, 0xFFE9A8, 0xFFDA7D, 0xFFCC53),  # peach
    ("color_03", 0x9A9519, 0xFFFCB3, 0xFFFA87, 0xFFF95B),  # yellow
    ("color_04", 0x377E2D, 0xC4E8BE, 0xA6DD9E, 0x88D27F),  # green
    ("color_05", 0x2C7E65, 0xB9E8DA, 0x9CDDC8, 0x7FD3B7),  # teal
    ("color_06", 0x64743E, 0xD8E1C6, 0xC5D2AA, 0xB3C38E),  # olive
    ("color_07", 0x28518E, 0xB7C9EE, 0x97B3E4, 0x779EDA),  # blue
    ("color_08", 0x4D318D, 0xCABBE8, 0xB09CDD, 0x967DD2),  # purple
    ("color_09", 0x813D5F, 0xE3C4D2, 0xD4A5BB, 0xC587A5),  # maroon
    ("color_10", 0x455677, 0xEBE9ED, 0xD9DBE5, 0xC7CEDE),  # steel
    ("color_11", 0x2F394D, 0x7C89A4, 0x63718E, 0x4B5978),  # dark steel
    ("color_12", 0x4F4F4F, 0xD1D1D1, 0xBCBCBC, 0xA8A8A8),  # grey
    ("color_13", 0x333333, 0x808080, 0x696969, 0x525252),  # dark grey
    ("color_14", 0x000000, 0x5B5B5B, 0x313131, 0x070707),  # black
    ("color_15", 0x661217, 0xD62430, 0xC0202A, 0xAB1D24),  # dark red
    ("color_16", 0x662E08, 0xF06D15, 0xD05E11, 0xB14F0D),  # dark orange
    ("color_17", 0x664901, 0xD8AA40, 0xC19222, 0xAB7B05),  # dark peach
    ("color_18", 0x7A7A1D, 0xCAC400, 0xB1AC00, 0x999400),  # dark yellow
    ("color_19", 0x2C6625, 0x44A639, 0x3C8F32, 0x35792B),  # dark green
    ("color_20", 0x266652, 0x3CB08B, 0x359677, 0x2E7D64),  # dark teal
    ("color_21", 0x434D29, 0x869A55, 0x728347, 0x5F6C3A),  # dark olive
    ("color_22", 0x1F3A66, 0x3467B8, 0x2F5CA4, 0x2A5191),  # dark blue
    ("color_23", 0x2B1B4D, 0x694AB3, 0x5C3EA1, 0x50328F),  # dark purple
    ("color_24", 0x4D2539, 0xA44F79, 0x93436C, 0x82375F),  # dark maroon
]

SIZE = 16
SWATCH = 15
WHITE = 0xFFFFFF


def rgb(value):
    return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def mix(a, b, t):
    ca, cb = rgb(a), rgb(b)
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(ca, cb))


def pixels(border, top, middle, bottom):
    """Rows top to bottom, each a list of (r, g, b)."""
    first, last = 1, SWATCH - 2      # inner rows 1 .. 13
    centre = (first + last) // 2     # row 7
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            if x >= SWATCH or y >= SWATCH:
                row.append(rgb(WHITE))
                continue
            edge_x = x in (0, SWATCH - 1)
            edge_y = y in (0, SWATCH - 1)
            if edge_x and edge_y:
                row.append(rgb(WHITE))          # the cut corners
            elif edge_x or edge_y:
                row.append(rgb(border))
            elif y <= centre:
                row.append(mix(top, middle, (y - first) / (centre - first)))
            else:
                row.append(mix(middle, bottom, (y - centre) / (last - centre)))
        rows.append(row)
    return rows


def ico(rows):
    xor = b"".join(bytes((b, g, r)) for row in reversed(rows) for (r, g, b) in row)
    and_mask = bytes(4 * SIZE)  # 16 bits a row padded to 32: nothing transparent
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 24, 0,
                         len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    return directory + entry + image


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "colors")
    os.makedirs(folder, exist_ok=True)
    for name, border, top, middle, bottom in COLOURS:
        with open(os.path.join(folder, name + ".ico"), "wb") as f:
            f.write(ico(pixels(border, top, middle, bottom)))


if __name__ == "__main__":
    main()
