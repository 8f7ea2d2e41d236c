"""Small CBF, PNG and BMP files made byte by byte, hostile ones included,
for the tests of the tools and the file readers."""
import struct
import zlib


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, pixels_rgb, *, before_idat=(), idat_parts=None, extra_pixel_bytes=0):
    """An 8-bit RGB PNG of `pixels_rgb` (rows top-down, (r, g, b) tuples).
    `idat_parts` splits the compressed pixels at the given lengths (0: an
    empty IDAT); `extra_pixel_bytes` zeros follow the rows inside the
    compressed stream, as in a decompression bomb."""
    rows = b"".join(b"\0" + b"".join(bytes(p) for p in pixels_rgb[y * width:(y + 1) * width]) for y in range(height))
    packer = zlib.compressobj(9)
    stream = packer.compress(rows)
    zeros = b"\0" * (1 << 20)
    for left in range(extra_pixel_bytes, 0, -len(zeros)):
        stream += packer.compress(zeros[:min(left, len(zeros))])
    stream += packer.flush()
    parts, at = [], 0
    for length in idat_parts or []:
        parts.append(stream[at:at + length])
        at += length
    parts.append(stream[at:])
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + b"".join(png_chunk(k, d) for k, d in before_idat) +
            b"".join(png_chunk(b"IDAT", part) for part in parts) + png_chunk(b"IEND", b""))


def bmp24(width, height, pixels_bgr_bottom_up):
    """A 24-bit bottom-up BMP with a 40-byte info header."""
    stride = (width * 3 + 3) // 4 * 4
    rows = b"".join(b"".join(bytes(p) for p in pixels_bgr_bottom_up[y * width:(y + 1) * width]).ljust(stride, b"\0")
                    for y in range(height))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) + info + rows


def bmp_rle8(width, height, indices_bottom_up, palette_bgr):
    """An 8-bit run-length BMP, each pixel a run of one, each row ended by its
    mark and the picture by the end mark."""
    code = bytearray()
    for y in range(height):
        for index in indices_bottom_up[y * width:(y + 1) * width]:
            code += bytes([1, index])
        code += b"\0\0"
    code += b"\0\1"
    table = b"".join(bytes(colour) + b"\0" for colour in palette_bgr)
    offset = 54 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(code), 0, 0, len(palette_bgr), 0)
    return b"BM" + struct.pack("<IHHI", offset + len(code), 0, 0, offset) + info + table + bytes(code)


# --- CBF files: literal LZSS streams, so that every byte is written here ---

# The zig-zag order of a CBF1 block's 64 pixels: (x, y) by anti-diagonal.
ZIGZAG = sorted(((x, d - x) for d in range(15) for x in range(max(0, d - 7), min(d, 7) + 1)),
                key=lambda p: (p[0] + p[1], p[0] if (p[0] + p[1]) % 2 == 0 else -p[0]))


def literal_lzss(payload):
    """An LZSS stream of `payload` in literals only: flag groups of eight."""
    out = bytearray()
    for i in range(0, len(payload), 8):
        group = payload[i:i + 8]
        out.append((1 << len(group)) - 1)
        out += group
    return bytes(out)


def cbf3_of_runs(width, height, runs, aux1, aux2):
    """A CBF3 file of the run records `runs` (b, g, r, count)."""
    stream = literal_lzss(bytes(runs))
    return struct.pack("<4s6I", b"CBF3", width, height, aux1, aux2, len(stream), len(runs)) + stream


def cbf3(width, height, pixels):
    """pixels: top-down list of (b, g, r); aux fields 7 and 9."""
    runs = bytearray()
    i = 0
    while i < len(pixels):
        n = 1
        while n < 255 and i + n < len(pixels) and pixels[i + n] == pixels[i]:
            n += 1
        runs += bytes(pixels[i]) + bytes([n])
        i += n
    return cbf3_of_runs(width, height, runs, 7, 9)


def flat_cbf3(width, height, colour):
    """A picture of one colour, in runs of 255: a tiny file for a big BMP."""
    count = width * height
    runs = bytearray()
    while count:
        n = min(255, count)
        runs += bytes(colour) + bytes([n])
        count -= n
    return cbf3_of_runs(width, height, runs, 0, 0)


def cbf1(width, height, pixels):
    """pixels: top-down list of (b, g, r); width and height multiples of 8."""
    blocks = bytearray()
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            for x, y in ZIGZAG:
                blocks += bytes(pixels[(by + y) * width + bx + x])
    previous = [0, 0, 0]
    for i in range(0, len(blocks), 3):
        for c in range(3):
            value = blocks[i + c]
            blocks[i + c] = (value - previous[c]) % 256
            previous[c] = value
    stream = literal_lzss(bytes(blocks))
    return struct.pack("<4s5I", b"CBF1", width, height, 0, 0, len(stream)) + stream
