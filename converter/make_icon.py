#!/usr/bin/env python3
"""Draws picconv's icon, a framed landscape picture with a conversion arrow,
and writes it as a Windows .ico with 16, 32 and 48 pixel images.

Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZES = (16, 32, 48)
SAMPLES = 4  # per axis, for smooth edges


def colour_at(u, v):
    """RGBA of the icon at (u, v) in 0..1, v going down."""
    # Orange arrow in the lower right corner, drawn over the picture.
    ax, ay = u - 0.72, v - 0.72
    if -0.25 < ax < 0.05 and abs(ay) < 0.07 or 0.05 <= ax < 0.26 and abs(ay) < 0.26 - ax:
        return (240, 130, 20, 255)
    if -0.27 < ax < 0.07 and abs(ay) < 0.09 or 0.03 <= ax < 0.29 and abs(ay) < 0.30 - ax:
        return (120, 50, 0, 255)
    # Picture with a dark frame and a white mat.
    if not (0.04 < u < 0.96 and 0.10 < v < 0.90):
        return (0, 0, 0, 0)
    if not (0.08 < u < 0.92 and 0.14 < v < 0.86):
        return (60, 60, 70, 255)
    if not (0.12 < u < 0.88 and 0.18 < v < 0.82):
        return (250, 250, 250, 255)
    sun = (u - 0.66) ** 2 + (v - 0.34) ** 2 < 0.08 ** 2
    if sun:
        return (255, 215, 40, 255)
    hill = v > 0.62 + 0.12 * ((u - 0.35) * 2.2) ** 2
    if hill:
        return (60, 160, 70, 255)
    sky = int(150 + 80 * (v - 0.18) / 0.5)
    return (70, min(sky, 230), 235, 255)


def render(size):
    """Rows top-down of (r, g, b, a)."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = colour_at((x + (sx + 0.5) / SAMPLES) / size, (y + (sy + 0.5) / SAMPLES) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(alpha),))
        rows.append(row)
    return rows


def icon_image(size):
    """A 32-bit BMP-in-ICO image: header, bottom-up BGRA rows, AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    images = [icon_image(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
