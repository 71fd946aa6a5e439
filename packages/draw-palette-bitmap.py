#!/usr/bin/env python3
"""Draws the TTalvane palette picture: a folded message card with a flower on it, 28 by 28
pixels in the 16 standard colours, written as a 4-bit-per-pixel BMP file.

The designer treats the colour of the bottom-left pixel as transparent, so the background is
silver, the colour of a button face. Usage: draw-palette-bitmap.py OUTPUT.bmp
"""
import math
import struct
import sys

# The 16 standard colours, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GRAY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

SIZE = 28


def draw():
    px = [[SILVER] * SIZE for _ in range(SIZE)]  # px[y][x], y = 0 at the top

    # The card: white with a navy border, its top-right corner folded down.
    left, top, right, bottom, fold = 2, 3, 25, 20, 6
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - (right - fold) > y - top:
                continue  # cut away by the fold
            edge = x in (left, right) or y in (top, bottom) or x - (right - fold) == y - top
            px[y][x] = NAVY if edge else WHITE
    # The folded-over flap, gray with its own edge.
    for y in range(top, top + fold + 1):
        for x in range(right - fold, right - fold + (y - top) + 1):
            on_edge = x == right - fold or y == top + fold or x - (right - fold) == y - top
            px[y][x] = NAVY if on_edge else GRAY
    # The speech tail below the card's left part.
    for i in range(5):
        for x in range(left + 3, left + 3 + 5 - i):
            px[bottom + 1 + i][x] = NAVY if x in (left + 3, left + 7 - i) else WHITE
        px[bottom][left + 4 + i] = WHITE if i < 3 else px[bottom][left + 4 + i]
    px[bottom + 5][left + 3] = NAVY

    # The flower on the card: five lime petals with green rims around a yellow heart.
    cx, cy = 10.5, 11.5
    for k in range(5):
        angle = -math.pi / 2 + k * 2 * math.pi / 5
        pcx, pcy = cx + 3.6 * math.cos(angle), cy + 3.6 * math.sin(angle)
        for y in range(SIZE):
            for x in range(SIZE):
                d = math.hypot(x - pcx, y - pcy)
                if d <= 2.4:
                    px[y][x] = LIME if d <= 1.6 else GREEN
    for y in range(SIZE):
        for x in range(SIZE):
            d = math.hypot(x - cx, y - cy)
            if d <= 1.9:
                px[y][x] = YELLOW if d <= 1.2 else RED

    # Three lines of text beside the flower.
    for row, length in ((11, 6), (14, 5), (17, 6)):
        for x in range(17, 17 + length):
            px[row][x] = TEAL
    return px


def write_bmp(path, px):
    row_bytes = (SIZE * 4 + 31) // 32 * 4
    rows = bytearray()
    for y in reversed(range(SIZE)):  # BMP rows run bottom-up
        line = bytearray()
        for x in range(0, SIZE, 2):
            line.append(px[y][x] << 4 | px[y][x + 1])
        line.extend(b"\0" * (row_bytes - len(line)))
        rows.extend(line)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 4, 0, len(rows), 2835, 2835, 16, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + rows)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write_bmp(sys.argv[1], draw())
