"""Exit status 0 when two files hold the same picture.

    same_pixels.py PICTURE PICTURE

Each is a file Pillow reads or, with the extension .raw, what
wic_open_test writes: width and height (32-bit little-endian), then rows
top-down of blue, green and red bytes.
"""
import struct
import sys

from PIL import Image


def load(path):
    if path.endswith(".raw"):
        data = open(path, "rb").read()
        width, height = struct.unpack_from("<II", data)
        return Image.frombytes("RGB", (width, height), data[8:], "raw", "BGR")
    return Image.open(path).convert("RGB")


first, second = (load(path) for path in sys.argv[1:3])
sys.exit(0 if first.size == second.size and first.tobytes() == second.tobytes() else 1)
