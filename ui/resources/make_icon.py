#!/usr/bin/env python3
"""Draws the program's icon and writes it as an .ico file of ten uncompressed bitmaps.

Usage: make_icon.py OUTPUT.ico

The images, in this order: 48, 32 and 16 pixels at 4 bits per pixel, the same sizes at 8 bits
per pixel, and 128, 48, 32 and 16 pixels at 32 bits per pixel. Every image is a plain DIB
(BITMAPINFOHEADER, BI_RGB) with its AND mask; none is stored as PNG, so that old systems can
read all of them. The picture is a film frame with a marked byte: a stream whose header is
rewritten while every picture stays as it was.
"""

import struct
import sys

IMAGES = [(48, 4), (32, 4), (16, 4), (48, 8), (32, 8), (16, 8), (128, 32), (48, 32), (32, 32), (16, 32)]
SUPERSAMPLE = 4

BACKGROUND_TOP = (64, 120, 200)
BACKGROUND_BOTTOM = (22, 52, 120)
FILM = (30, 30, 36)
HOLE = (235, 235, 235)
FRAME = (250, 250, 250)
MARK = (245, 140, 20)
OUTLINE = (10, 26, 70)


def Lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def InRoundedSquare(x, y, inset, radius):
    """True for points inside the square [inset, 1 - inset]^2 with rounded corners."""
    lo, hi = inset + radius, 1.0 - inset - radius
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return dx * dx + dy * dy <= radius * radius


def Sample(x, y):
    """Colour and coverage (0 or 1) of the picture at (x, y) in [0, 1)^2, y downwards."""
    if not InRoundedSquare(x, y, 0.02, 0.16):
        return (0, 0, 0), 0
    if not InRoundedSquare(x, y, 0.06, 0.13):
        return OUTLINE, 1
    colour = Lerp(BACKGROUND_TOP, BACKGROUND_BOTTOM, y)
    # A horizontal film strip across the middle, with sprocket holes along both edges.
    if 0.24 <= y < 0.76 and 0.06 <= x < 0.94:
        colour = FILM
        in_hole_row = 0.28 <= y < 0.36 or 0.64 <= y < 0.72
        if in_hole_row and (x * 6.0) % 1.0 < 0.45:
            colour = HOLE
        if 0.40 <= y < 0.60 and 0.14 <= x < 0.86:
            colour = FRAME
            # The one byte that changes.
            if abs(x - 0.5) + abs(y - 0.5) * 1.6 < 0.13:
                colour = MARK
    return colour, 1


def Render(size):
    """Pixels as rows of (r, g, b, a), top row first, antialiased by supersampling."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(n):
                for sx in range(n):
                    colour, c = Sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        covered += 1
            if covered:
                row.append((r // covered, g // covered, b // covered, covered * 255 // (n * n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def Palette(bits):
    if bits == 4:  # the standard 16 colours
        return [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
                (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
                (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
    cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    greys = [(v, v, v) for v in (round(i * 255 / 41) for i in range(1, 41))]
    return cube + greys


def Nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((p - c) ** 2 for p, c in zip(palette[i], colour)))


def RowBytes(bits_per_row):
    return (bits_per_row + 31) // 32 * 4


def PackIndices(indices, bits):
    out = bytearray()
    if bits == 8:
        out.extend(indices)
    else:
        for i in range(0, len(indices), 2):
            hi = indices[i]
            lo = indices[i + 1] if i + 1 < len(indices) else 0
            out.append(hi << 4 | lo)
    return out


def Pad(data, length):
    return bytes(data) + bytes(length - len(data))


def EncodeImage(size, bits):
    pixels = Render(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    body = bytearray()
    if bits <= 8:
        palette = Palette(bits)
        for r, g, b in palette:
            body += bytes((b, g, r, 0))
        cache = {}
        for row in reversed(pixels):
            indices = []
            for r, g, b, a in row:
                key = (r, g, b) if a >= 128 else None
                if key not in cache:
                    cache[key] = Nearest(palette, key) if key else 0
                indices.append(cache[key])
            body += Pad(PackIndices(indices, bits), RowBytes(size * bits))
    else:
        for row in reversed(pixels):
            for r, g, b, a in row:
                body += bytes((b, g, r, a))
    # AND mask: 1 marks a transparent pixel.
    for row in reversed(pixels):
        bitsrow = bytearray(RowBytes(size))
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                bitsrow[x // 8] |= 0x80 >> (x % 8)
        body += bitsrow
    image = header + bytes(body)
    # The size field of the header stays 0 for BI_RGB; readers compute it.
    return image


def Main():
    if len(sys.argv) != 2:
        sys.exit('usage: make_icon.py OUTPUT.ico')
    images = [(size, bits, EncodeImage(size, bits)) for size, bits in IMAGES]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b''
    for size, bits, data in images:
        colours = 16 if bits == 4 else 0
        entries += struct.pack('<BBBBHHII', size % 256, size % 256, colours, 0, 1, bits,
                               len(data), offset)
        offset += len(data)
    with open(sys.argv[1], 'wb') as out:
        out.write(directory + entries + b''.join(data for _, _, data in images))


if __name__ == '__main__':
    Main()
