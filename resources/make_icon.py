#!/usr/bin/env python3
"""Builds the program's .ico from the readable pixel map beside it.

The image is a 32 x 32, 16-colour DIB of 744 bytes: header, palette, colour
plane and an all-zero (fully opaque) mask.
"""
import struct
import sys

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
SIZE = 32


def read_map(path):
    rows = [line.strip() for line in open(path, encoding="ascii")
            if line.strip() and not line.startswith("#")]
    if len(rows) != SIZE or any(len(r) != SIZE for r in rows):
        sys.exit(f"{path}: want {SIZE} rows of {SIZE} pixels")
    return [[int(c, 16) for c in r] for r in rows]


def icon_image(pixels):
    colour_plane = bytearray()
    for row in reversed(pixels):  # a DIB is stored bottom-up
        for x in range(0, SIZE, 2):
            colour_plane.append(row[x] << 4 | row[x + 1])
    mask = bytes(SIZE * SIZE // 8)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0,
                         len(colour_plane) + len(mask), 0, 0, 0, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    image = header + palette + bytes(colour_plane) + mask
    assert len(image) == 744
    return image


def main():
    source, target = sys.argv[1], sys.argv[2]
    image = icon_image(read_map(source))
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    with open(target, "wb") as out:
        out.write(directory + entry + image)


if __name__ == "__main__":
    main()
