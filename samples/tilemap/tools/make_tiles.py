#!/usr/bin/env python3
"""Writes sprites/tiles.png, the sample's tile set: four 32x32 tiles side by side (deep water, shallow
water, sand, grass, then a tree on grass and rock), drawn from a few colours with a little pattern so
that scrolling is visible. Standard library only: the PNG is assembled with zlib.

    python3 samples/tilemap/tools/make_tiles.py
"""
import os
import struct
import zlib

TILE = 32
BASES = [
    (30, 70, 150),    # 0 deep water
    (50, 110, 190),   # 1 shallow water
    (220, 200, 130),  # 2 sand
    (70, 150, 60),    # 3 grass
    (70, 150, 60),    # 4 tree (on grass)
    (120, 120, 125),  # 5 rock
]


def shade(colour, amount):
    return tuple(max(0, min(255, c + amount)) for c in colour)


def pixel(tile, x, y):
    base = BASES[tile]
    if tile in (0, 1):                      # waves: two lighter stripes
        return shade(base, 25) if (y + x // 8) % 16 == 0 else base
    if tile == 2:                           # sand: sparse darker grains
        return shade(base, -30) if (x * 7 + y * 13) % 23 == 0 else base
    if tile == 3:                           # grass: short blades
        return shade(base, 35) if (x * 5 + y * 3) % 17 == 0 and y % 4 != 0 else base
    if tile == 4:                           # tree: a round crown over a trunk
        dx, dy = x - 15.5, y - 12.5
        if dx * dx + dy * dy < 100:
            return (30, 95 + (x + y) % 3 * 10, 40)
        if 14 <= x <= 17 and 20 <= y <= 28:
            return (100, 70, 40)
        return base
    # rock: a raised lighter block with a dark edge
    if x in (0, TILE - 1) or y in (0, TILE - 1):
        return shade(base, -40)
    return shade(base, 20) if x < y else base


def png(width, height, rows):
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    width = TILE * len(BASES)
    rows = [[pixel(x // TILE, x % TILE, y) for x in range(width)] for y in range(TILE)]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sprites", "tiles.png")
    with open(out, "wb") as f:
        f.write(png(width, TILE, rows))


if __name__ == "__main__":
    main()
