"""Small PNG and BMP files made byte by byte, hostile ones included, for the
tests of the file readers."""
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
