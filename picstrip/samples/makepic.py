#!/usr/bin/env python3
"""Writes PIC1.82I, the 830-byte TI-82 picture file bundled as picstrip's
sample: a 96 x 63 picture (12 bytes a row) with a frame, the two diagonals
and a checkered block in the middle, in a container with a valid header
and checksum.  Run once; its output is kept beside it."""
import struct

WIDTH, ROWS = 96, 63

def pixel(x, y):
    if x in (0, WIDTH - 1) or y in (0, ROWS - 1):
        return 1                                  # frame
    if x == (y * (WIDTH - 1)) // (ROWS - 1) or x == WIDTH - 1 - (y * (WIDTH - 1)) // (ROWS - 1):
        return 1                                  # diagonals
    if 40 <= x < 56 and 24 <= y < 40:
        return (x // 2 + y // 2) % 2              # checkered block
    return 0

image = bytearray()
for y in range(ROWS):
    for byte in range(WIDTH // 8):
        value = 0
        for bit in range(8):
            value = (value << 1) | pixel(byte * 8 + bit, y)
        image.append(value)
assert len(image) == 756

comment = b"picstrip sample picture".ljust(42, b"\0")
name = bytes([0x60, 0x00]).ljust(8, b"\0")        # Pic1
entry = struct.pack("<HHB", 11, len(image) + 2, 0x07) + name + struct.pack("<H", len(image) + 2)
data = struct.pack("<H", len(image)) + bytes(image)
body = entry + data
header = b"**TI82**\x1a\x0a\x00" + comment + struct.pack("<H", len(body))
checksum = struct.pack("<H", sum(body) & 0xFFFF)
picture = header + body + checksum
assert len(picture) == 830
with open("PIC1.82I", "wb") as f:
    f.write(picture)
