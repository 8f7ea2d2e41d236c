"""cbf2bmp --png in every colour type and depth it writes, read back by the
readers users have: Pillow, ImageMagick, gdk-pixbuf and pngcheck, and when
WIC_OPEN holds the command line of tests/packages' wic_open_test (the
Windows builds, under Wine) by Windows' own PNG decoder. --png-rgb keeps
24-bit RGB.

The CBF files come from the tests' own writer (testsupport/crafted_files.py);
CBF2BMP holds the program's command line.
"""
import os
import shlex
import struct
import subprocess
import tempfile
import unittest

from PIL import Image

from test_cbf2bmp import COMMAND, pixbuf_rgb
from crafted_files import cbf3  # the path test_cbf2bmp puts in sys.path

WIC_OPEN = shlex.split(os.environ.get("WIC_OPEN", ""))


def greys(count, step):
    return [(i * step,) * 3 for i in range(count)]


def colours(count):
    """`count` colours (blue, green, red), no two alike, none grey."""
    return [((i * 3) % 256, (i * 2) % 256, 0x40 + i // 4) for i in range(count)]


# name: (width, height, colours, block, IHDR's colour type and bit depth,
# Pillow's mode). A width of 37 ends every row inside a byte at 1, 2 and 4
# bits; 400 x 300 is judged on a sample of its rows.
CASES = {
    "black-and-white": (37, 9, greys(2, 255), 1, (0, 1), "1"),
    "greys-of-85": (37, 9, greys(4, 85), 1, (0, 2), "L"),
    "greys-of-17": (37, 9, greys(16, 17), 1, (0, 4), "L"),
    "greys": (37, 9, greys(200, 1), 1, (0, 8), "L"),
    "two-colours": (37, 9, colours(2), 1, (3, 1), "P"),
    "four-colours": (37, 9, colours(4), 1, (3, 2), "P"),
    "sixteen-colours": (37, 9, colours(16), 1, (3, 4), "P"),
    "256-colours": (37, 9, colours(256), 1, (3, 8), "P"),
    "257-colours": (37, 9, colours(257), 1, (2, 8), "RGB"),
    "blocks-of-100-colours": (400, 300, colours(100), 7, (3, 8), "P"),
}


def pixels_of(width, height, palette, block):
    """Top-down (b, g, r) pixels, the colours in turn in blocks."""
    across = (width + block - 1) // block
    return [palette[((y // block) * across + x // block) % len(palette)] for y in range(height) for x in range(width)]


class PngColourTypesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.cwd = self.dir.name

    def convert(self, *args):
        result = subprocess.run(COMMAND + list(args), cwd=self.cwd, capture_output=True, text=True, timeout=300)
        self.assertEqual((result.returncode, result.stderr), (0, ""), args)

    def write_cases(self):
        expected = {}
        for name, (width, height, palette, block, _, _) in CASES.items():
            pixels = pixels_of(width, height, palette, block)
            with open(os.path.join(self.cwd, name + ".cbf"), "wb") as f:
                f.write(cbf3(width, height, pixels))
            expected[name] = bytes(value for (b, g, r) in pixels for value in (r, g, b))
        return expected

    def wic_rgb(self, path):
        """The pixels WIC decodes, as red-green-blue rows."""
        raw = path + ".raw"
        result = subprocess.run(WIC_OPEN + [os.path.relpath(path, self.cwd), os.path.relpath(raw, self.cwd)],
                                cwd=self.cwd, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(raw, "rb") as f:
            data = f.read()
        width, height = struct.unpack_from("<II", data)
        return Image.frombytes("RGB", (width, height), data[8:], "raw", "BGR").tobytes()

    def test_every_colour_type_and_depth_reads_back_in_every_reader(self):
        expected = self.write_cases()
        self.convert("--png", "-o", "png", *(name + ".cbf" for name in CASES))
        for name, (width, height, _, _, (colour_type, depth), mode) in CASES.items():
            path = os.path.join(self.cwd, "png", name + ".png")
            rgb = expected[name]
            with open(path, "rb") as f:
                header = f.read(26)
            self.assertEqual((header[25], header[24]), (colour_type, depth), name)
            with Image.open(path) as image:
                self.assertEqual((image.mode, image.size), (mode, (width, height)), name)
                self.assertEqual(image.convert("RGB").tobytes(), rgb, name + " through Pillow")
            checked = subprocess.run(["pngcheck", "-q", path], capture_output=True, text=True)
            self.assertEqual(checked.returncode, 0, checked.stdout)
            magick = subprocess.run(["/usr/bin/convert", path, "rgb:-"], capture_output=True, check=True)
            self.assertEqual(magick.stdout, rgb, name + " through ImageMagick")
            self.assertEqual(pixbuf_rgb(path), rgb, name + " through gdk-pixbuf")
            if WIC_OPEN:
                self.assertEqual(self.wic_rgb(path), rgb, name + " through WIC")

    def test_png_rgb_keeps_24_bit_rgb(self):
        expected = self.write_cases()
        names = ["black-and-white", "sixteen-colours", "257-colours"]
        self.convert("--png-rgb", "-o", "rgb", *(name + ".cbf" for name in names))
        for name in names:
            with Image.open(os.path.join(self.cwd, "rgb", name + ".png")) as image:
                self.assertEqual(image.mode, "RGB", name)
                self.assertEqual(image.tobytes(), expected[name], name)


if __name__ == "__main__":
    unittest.main()
