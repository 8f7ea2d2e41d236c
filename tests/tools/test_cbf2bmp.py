"""cbf2bmp from the outside: the BMP files it writes, opened by Pillow and
compared pixel for pixel, and its command-line conventions.

The CBF files are written by the tests' own writer (literal-only LZSS,
testsupport/crafted_files.py), so a fault shared by the project's encoder
and decoder cannot hide.
The program under test comes from the environment: CBF2BMP holds its
command line, e.g. "build/native/tools/cbf2bmp" or a Wine wrapper and the
.exe.
"""
import os
import pathlib
import random
import shlex
import struct
import subprocess
import sys
import tempfile
import unittest

import gi
from PIL import Image

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "testsupport"))
from crafted_files import cbf1, cbf3  # noqa: E402

COMMAND = shlex.split(os.environ["CBF2BMP"])
UNDER_WINE = COMMAND[-1].endswith(".exe")


def random_pixels(rng, width, height):
    palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(5)]
    return [rng.choice(palette) if rng.random() < 0.7 else tuple(rng.randrange(256) for _ in range(3))
            for _ in range(width * height)]


def banded_pixels(rng, width, height):
    bands = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(7)]
    return [bands[(x + 2 * y) // 97 % len(bands)] for y in range(height) for x in range(width)]


def tiled_pixels(rng, width, height):
    tile = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(24 * 24)]
    return [tile[(y % 24) * 24 + x % 24] for y in range(height) for x in range(width)]


def pixbuf_rgb(path):
    """The pixels gdk-pixbuf reads from `path`, rows packed as red-green-blue."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    assert pixbuf.get_n_channels() == 3 and not pixbuf.get_has_alpha()
    data, stride, row = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_width() * 3
    return b"".join(data[y * stride:y * stride + row] for y in range(pixbuf.get_height()))


class Cbf2BmpTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.cwd = self.dir.name

    def write(self, name, data):
        with open(os.path.join(self.cwd, name), "wb") as f:
            f.write(data)
        return name

    def run_tool(self, *args):
        return subprocess.run(COMMAND + list(args), cwd=self.cwd, capture_output=True, text=True, timeout=120)

    def assert_bmp_holds(self, name, width, height, pixels):
        path = os.path.join(self.cwd, name)
        stride = (width * 3 + 3) // 4 * 4
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 54 + stride * height)
        self.assertEqual(struct.unpack_from("<2sIHHI", data), (b"BM", len(data), 0, 0, 54))
        for y in range(height):  # the fill of every row is zero
            row = 54 + (height - 1 - y) * stride
            self.assertEqual(data[row + width * 3:row + stride], bytes(stride - width * 3))
        if width == 0 or height == 0:
            return
        with Image.open(path) as image:
            self.assertEqual(image.size, (width, height))
            self.assertEqual(image.mode, "RGB")
            got = list(image.getdata())
        self.assertEqual(got, [(r, g, b) for (b, g, r) in pixels])

    def test_pictures_of_both_variants_and_every_row_fill(self):
        rng = random.Random(7)
        cases = [("cbf3", w, h) for w, h in [(1, 1), (2, 3), (3, 2), (4, 4), (5, 1), (31, 9), (300, 2), (0, 5), (6, 0)]]
        cases += [("cbf1", w, h) for w, h in [(8, 8), (16, 8), (8, 24), (40, 16), (0, 8)]]
        names = []
        for i, (variant, w, h) in enumerate(cases):
            pixels = random_pixels(rng, w, h)
            writer = cbf3 if variant == "cbf3" else cbf1
            names.append((self.write(f"pic{i}.cbf", writer(w, h, pixels)), w, h, pixels))
        result = self.run_tool(*[n for n, *_ in names])
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        for name, w, h, pixels in names:
            self.assert_bmp_holds(name.replace(".cbf", ".bmp"), w, h, pixels)

    def assert_png_holds(self, name, width, height, pixels):
        path = os.path.join(self.cwd, name)
        rgb = bytes(value for (b, g, r) in pixels for value in (r, g, b))
        with Image.open(path) as image:
            self.assertEqual((image.format, image.size), ("PNG", (width, height)))
            # Grey and palette files too: their colours as RGB.
            self.assertEqual(image.convert("RGB").tobytes(), rgb, name)
        checked = subprocess.run(["pngcheck", "-q", path], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        magick = subprocess.run(["/usr/bin/convert", path, "rgb:-"], capture_output=True, check=True)
        self.assertEqual(magick.stdout, rgb, name + " through ImageMagick")
        self.assertEqual(pixbuf_rgb(path), rgb, name + " through gdk-pixbuf")

    def test_png_files_hold_the_same_pixels_at_every_level(self):
        rng = random.Random(11)
        cases = [(cbf3, 1, 1, random_pixels), (cbf3, 2, 3, random_pixels), (cbf3, 31, 9, random_pixels),
                 (cbf3, 300, 2, random_pixels), (cbf1, 40, 16, random_pixels),
                 # Large enough to be judged on a sample of rows: one compresses
                 # best as runs, the other only by zlib's search.
                 (cbf3, 400, 300, banded_pixels), (cbf3, 400, 300, tiled_pixels)]
        pictures = []
        for i, (writer, w, h, make_pixels) in enumerate(cases):
            pixels = make_pixels(rng, w, h)
            pictures.append((self.write(f"pic{i}.cbf", writer(w, h, pixels)), w, h, pixels))
        levels = [["--png-level", str(level)] for level in range(10)]
        for options in [["--png"], ["--png", "-j", "3"]] + levels:
            folder = "out" + "".join(options)
            os.mkdir(os.path.join(self.cwd, folder))
            result = self.run_tool(*options, "-o", folder, *[name for name, *_ in pictures])
            self.assertEqual((result.returncode, result.stderr), (0, ""), options)
            self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, folder))),
                             [name.replace(".cbf", ".png") for name, *_ in pictures])
            for name, w, h, pixels in pictures:
                self.assert_png_holds(os.path.join(folder, name.replace(".cbf", ".png")), w, h, pixels)

    def test_flat_picture_makes_a_small_png(self):
        width, height = 640, 480
        bands = [(0, 0, 200), (30, 160, 60), (240, 240, 240)]
        pixels = [bands[y * 3 // height] for y in range(height) for x in range(width)]
        self.write("flat.cbf", cbf3(width, height, pixels))
        result = self.run_tool("--png", "flat.cbf")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_png_holds("flat.png", width, height, pixels)
        # Under 1 % of the BMP file's 921,654 bytes.
        self.assertLess(os.path.getsize(os.path.join(self.cwd, "flat.png")), width * height * 3 // 100)

    def test_a_picture_without_pixels_has_no_png(self):
        self.write("empty.cbf", cbf3(0, 5, []))
        self.write("one.cbf", cbf3(1, 1, [(1, 2, 3)]))
        result = self.run_tool("--png", "empty.cbf", "one.cbf")
        self.assertEqual(result.returncode, 1)
        self.assertIn("empty.cbf", result.stderr)
        self.assertIn("without pixels", result.stderr)
        self.assertEqual(sorted(f for f in os.listdir(self.cwd) if not f.endswith(".cbf")), ["one.png"])

    def test_output_names_and_folder(self):
        picture = cbf3(1, 1, [(1, 2, 3)])
        os.mkdir(os.path.join(self.cwd, "in"))
        os.mkdir(os.path.join(self.cwd, "out"))
        for name in ["in/photo.old.cbf", "in/noext", "in/UPPER.CBF"]:
            self.write(name, picture)
        result = self.run_tool("-o", "out", "in/photo.old.cbf", "in/noext", "in/UPPER.CBF")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, "out"))),
                         ["UPPER.bmp", "noext.bmp", "photo.old.bmp"])

    def test_existing_bmp_is_replaced_and_no_temporary_file_is_left(self):
        self.write("a.bmp", b"old contents")
        self.write("a.cbf", cbf3(2, 1, [(1, 2, 3), (4, 5, 6)]))
        result = self.run_tool("a.cbf")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_bmp_holds("a.bmp", 2, 1, [(1, 2, 3), (4, 5, 6)])
        self.assertEqual(sorted(os.listdir(self.cwd)), ["a.bmp", "a.cbf"])

    def test_failed_files_are_named_and_the_others_still_converted(self):
        good = cbf3(1, 1, [(9, 9, 9)])
        self.write("good1.cbf", good)
        self.write("notcbf.cbf", b"BM" + bytes(60))
        self.write("cut.cbf", good[:-1])
        self.write("good2.cbf", good)
        result = self.run_tool("good1.cbf", "notcbf.cbf", "missing.cbf", "cut.cbf", "good2.cbf")
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 3, result.stderr)
        for line, name, reason in zip(lines, ["notcbf.cbf", "missing.cbf", "cut.cbf"],
                                      ["not a CBF picture", "cannot open", "cut off"]):
            self.assertIn(name, line)
            self.assertIn(reason, line)
        self.assertEqual(sorted(f for f in os.listdir(self.cwd) if f.endswith(".bmp")), ["good1.bmp", "good2.bmp"])

    def test_a_picture_of_megabytes_comes_through_whole(self):
        rng = random.Random(3)
        width, height = 800, 600  # noise: one run record per pixel, a stream of more than 2 MiB
        pixels = [tuple(rng.randbytes(3)) for _ in range(width * height)]
        picture = cbf3(width, height, pixels)
        self.assertGreater(len(picture), 2 << 20)
        self.write("noise.cbf", picture)
        result = self.run_tool("noise.cbf")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assert_bmp_holds("noise.bmp", width, height, pixels)

    def test_output_folder_is_made_or_refused_once(self):
        self.write("a.cbf", cbf3(1, 1, [(1, 1, 1)]))
        self.write("b.cbf", cbf3(1, 1, [(2, 2, 2)]))
        result = self.run_tool("-o", "new/deeper", "a.cbf", "b.cbf")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(self.cwd, "new", "deeper"))), ["a.bmp", "b.bmp"])
        self.write("file", b"")
        for folder in ["file", "file/below"]:
            result = self.run_tool("-o", folder, "a.cbf", "b.cbf")
            self.assertEqual(result.returncode, 1, folder)
            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
            self.assertIn("output folder", result.stderr)

    def test_usage(self):
        for args in [[], ["-o"], ["--bogus", "a.cbf"], ["--png-level", "10", "a.cbf"], ["--png-level", "x", "a.cbf"],
                     ["--png-level"]]:
            result = self.run_tool(*args)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn("cbf2bmp", result.stderr)
        for flag in ["-h", "--help"]:
            result = self.run_tool(flag)
            self.assertEqual(result.returncode, 0)
            self.assertIn("Usage: cbf2bmp [--png] [--png-level N] [-o DIR] [-r] [-j N] [-q] FILE...", result.stdout)
            for option in ["--png", "--png-level", "--output", "--recursive", "--jobs", "--quiet", "--help", "--version"]:
                self.assertIn(option, result.stdout)
        result = self.run_tool("--version")
        self.assertEqual((result.returncode, result.stdout.strip()), (0, "cbf2bmp 1.0.0"))


if __name__ == "__main__":
    unittest.main()
