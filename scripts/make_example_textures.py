#!/usr/bin/env python3
"""Writes the two small textures of the example scene (16 x 16 RGB PNG files)."""
import struct
import sys
import zlib
from pathlib import Path


def png(path, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(16)) for y in range(16))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
                           chunk(b"IEND", b""))


def brick(x, y):
    mortar = y % 4 == 3 or (x + (4 if (y // 4) % 2 else 0)) % 8 == 7
    return (200, 200, 190) if mortar else (170, 60, 40)


def wood(x, y):
    ring = (x * 3 + y // 3) % 7
    return (150 + ring * 8, 100 + ring * 5, 50)


folder = Path(sys.argv[1] if len(sys.argv) > 1 else "examples")
png(folder / "brick.png", brick)
png(folder / "wood.png", wood)
