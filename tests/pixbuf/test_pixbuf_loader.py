"""The desktop's image loader from the outside, without a display.

`cmake --install` puts the loader, the MIME type and the thumbnailer entry
into a private DESTDIR; the loader goes into a private loader cache
(GDK_PIXBUF_MODULE_FILE) and the MIME type into a private MIME database
(XDG_DATA_HOME). Then gdk-pixbuf-thumbnailer, run by the installed
thumbnailer entry's own command line, and GdkPixbuf.PixbufLoader, fed in
pieces of 1, 7 and 4096 bytes, open every picture, and their pixels are
compared with cbf2bmp's BMP of it as Pillow reads it. Whatever cbf2bmp
refuses must give an error with the same reason and no picture.

Command line:
  test_pixbuf_loader.py CMAKE BUILD_DIR LOADER_DIR DATA_DIR QUERY_LOADERS CBF2BMP BMP2CBF SAMPLES CORPUS
LOADER_DIR and DATA_DIR are where the install puts the loader and the
shared data (absolute, as without DESTDIR); QUERY_LOADERS is gdk-pixbuf's
gdk-pixbuf-query-loaders.
"""
import configparser
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings

from PIL import Image

(CMAKE, BUILD_DIR, LOADER_DIR, DATA_DIR, QUERY_LOADERS, CBF2BMP, BMP2CBF, SAMPLES, CORPUS) = sys.argv[1:10]
del sys.argv[1:10]
PIECE_SIZES = (1, 7, 4096)

work = None
installed = None
GdkPixbuf = None
GLib = None


def under(root, absolute):
    return root / pathlib.Path(absolute).relative_to("/")


def setUpModule():
    """Installs into a DESTDIR and points gdk-pixbuf at what was installed."""
    global work, installed, GdkPixbuf, GLib
    work = pathlib.Path(tempfile.mkdtemp(prefix="pixbuf-test-"))
    destdir = work / "install"
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--component", "pixbuf"], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, DESTDIR=str(destdir)))
    data = under(destdir, DATA_DIR)
    installed = {
        "loader": under(destdir, LOADER_DIR) / "libpixbufloader-cbf.so",
        "mime": data / "mime" / "packages" / "cbfconv.xml",
        "thumbnailer": data / "thumbnailers" / "cbfconv.thumbnailer",
    }
    cache = work / "loaders.cache"
    with open(cache, "w") as out:
        subprocess.run([QUERY_LOADERS, str(installed["loader"])], check=True, stdout=out)
    subprocess.run(["update-mime-database", str(data / "mime")], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["GDK_PIXBUF_MODULE_FILE"] = str(cache)
    os.environ["XDG_DATA_HOME"] = str(data)
    # gi's importer predates the current import protocol: keep its warning out.
    warnings.filterwarnings("ignore", category=ImportWarning)
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf as gdk_pixbuf, GLib as glib
    GdkPixbuf, GLib = gdk_pixbuf, glib


def tearDownModule():
    shutil.rmtree(work, ignore_errors=True)


def reference(path):
    """cbf2bmp's answer: (width, height, RGB bytes) or the reason it gave."""
    out = work / "reference"
    out.mkdir(exist_ok=True)
    result = subprocess.run([CBF2BMP, "-o", str(out), str(path)], capture_output=True, text=True)
    if result.returncode != 0:
        reason = result.stderr.strip().split(": ")[-1]
        # cbf2bmp calls a file that ends before or inside the magic a picture
        # cut off; for the library, and so for every loader, it is no CBF.
        return "not a CBF picture" if reason in ("empty file", "cut off inside its header") else reason
    bmp = out / (path.stem + ".bmp")
    width, height = struct.unpack_from("<ii", bmp.read_bytes(), 18)
    answer = (width, height, b"")
    if width * height:  # Pillow opens no BMP without pixels
        with Image.open(bmp) as image:
            answer = (image.width, image.height, image.convert("RGB").tobytes())
    bmp.unlink()
    return answer


def pixbuf_rgb(pixbuf):
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    pixels = pixbuf.get_pixels()
    return b"".join(pixels[y * stride:y * stride + width * 3] for y in range(height))


def first_difference(got, expected):
    """None when equal, else where the two byte strings part (quick to report)."""
    if got == expected:
        return None
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    return f"byte {at} of {len(got)} (expected {len(expected)}): {got[at:at + 6]!r} != {expected[at:at + 6]!r}"


def load(data, piece, typed=True):
    """Feeds `data` to a PixbufLoader in pieces; (pixbuf, signals, error)."""
    loader = GdkPixbuf.PixbufLoader.new_with_type("cbf") if typed else GdkPixbuf.PixbufLoader()
    signals = []
    loader.connect("size-prepared", lambda _, w, h: signals.append(("size", w, h)))
    loader.connect("area-prepared", lambda _: signals.append(("prepared",)))
    loader.connect("area-updated", lambda _, x, y, w, h: signals.append(("updated", x, y, w, h)))
    try:
        for start in range(0, len(data), piece):
            loader.write(data[start:start + piece])
        loader.close()
    except GLib.Error as error:
        try:
            loader.close()
        except GLib.Error:
            pass
        return loader.get_pixbuf(), signals, error
    return loader.get_pixbuf(), signals, None


def thumbnail_command(path, size, output):
    """The installed thumbnailer entry's command line for one file."""
    entry = configparser.ConfigParser(interpolation=None)
    entry.read(installed["thumbnailer"])
    words = entry["Thumbnailer Entry"]["Exec"].split()
    fields = {"%s": str(size), "%u": path.resolve().as_uri(), "%o": str(output)}
    return [fields.get(word, word) for word in words]


def make_pictures(folder):
    """CBF pictures of odd sizes and of every row fill, from bmp2cbf."""
    rng = random.Random(15)
    sizes = [("cbf3", 1, 1), ("cbf3", 2, 3), ("cbf3", 3, 5), ("cbf3", 5, 2), ("cbf3", 7, 9),
             ("cbf3", 13, 4), ("cbf3", 301, 7), ("cbf3", 257, 129), ("cbf1", 40, 24)]
    made = []
    for variant, width, height in sizes:
        image = Image.new("RGB", (width, height))
        # Noise with runs of one colour: both kinds of CBF3 record, and a
        # large file for the 257x129 one.
        pixels, colour = [], (0, 0, 0)
        for _ in range(width * height):
            if rng.random() < 0.6:
                colour = tuple(rng.randrange(256) for _ in range(3))
            pixels.append(colour)
        image.putdata(pixels)
        bmp = folder / f"{variant}-{width}x{height}.bmp"
        image.save(bmp)
        subprocess.run([BMP2CBF, "--" + variant, "-o", str(folder), str(bmp)], check=True)
        made.append(bmp.with_suffix(".cbf"))
    return made


class Pictures(unittest.TestCase):
    """Every good picture, and everything the library refuses."""

    @classmethod
    def setUpClass(cls):
        folder = work / "pictures"
        folder.mkdir()
        cls.good = sorted(pathlib.Path(SAMPLES).glob("*.cbf")) + make_pictures(folder)
        # The first sample cut off around the header and the end of its stream.
        cut = folder / "cut"
        cut.mkdir()
        whole = cls.good[0].read_bytes()
        cls.cut = []
        for length in (0, 3, 4, 23, 24, 27, 28, 29, len(whole) // 2, len(whole) - 1):
            path = cut / f"cut-{length}.cbf"
            path.write_bytes(whole[:length])
            cls.cut.append(path)
        cls.corpus = sorted(p for p in pathlib.Path(CORPUS).iterdir() if p.is_file())

    def check_loader(self, path):
        expected = reference(path)
        data = path.read_bytes()
        refused = isinstance(expected, str) or expected[0] * expected[1] == 0
        # Without a type, gdk-pixbuf picks the loader from the data: what is
        # not CBF never reaches it.
        runs = [(piece, True) for piece in PIECE_SIZES] + ([] if refused else [(7, False)])
        for piece, typed in runs:
            with self.subTest(file=path.name, piece=piece, typed=typed):
                pixbuf, signals, error = load(data, piece, typed)
                if refused:
                    reason = expected if isinstance(expected, str) else "the picture has no pixels"
                    self.assertIsNotNone(error)
                    self.assertIn(reason, error.message)
                    self.assertIsNone(pixbuf)
                    self.assertNotIn(("prepared",), signals)
                    continue
                width, height, rgb = expected
                self.assertIsNone(error)
                self.assertEqual(signals, [("size", width, height), ("prepared",),
                                           ("updated", 0, 0, width, height)])
                self.assertEqual((pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels(),
                                  pixbuf.get_has_alpha(), pixbuf.get_bits_per_sample()),
                                 (width, height, 3, False, 8))
                self.assertIsNone(first_difference(pixbuf_rgb(pixbuf), rgb))

    def check_thumbnailer(self, path):
        expected = reference(path)
        output = work / "thumbnail.png"
        if output.exists():
            output.unlink()
        size = max(expected[0], expected[1]) if not isinstance(expected, str) else 64
        result = subprocess.run(thumbnail_command(path, size, output), capture_output=True, text=True)
        with self.subTest(file=path.name):
            if isinstance(expected, str) or expected[0] * expected[1] == 0:
                self.assertNotEqual(result.returncode, 0)
                self.assertFalse(output.exists())
                return
            self.assertEqual(result.returncode, 0, result.stderr)
            with Image.open(output) as image:
                self.assertEqual(image.size, expected[:2])
                self.assertIsNone(first_difference(image.convert("RGB").tobytes(), expected[2]))

    def test_loader_gives_the_library_pixels_in_any_pieces(self):
        for path in self.good:
            self.assertNotIsInstance(reference(path), str, path.name)
            self.check_loader(path)

    def test_loader_refuses_what_the_library_refuses(self):
        for path in self.cut + self.corpus:
            self.check_loader(path)

    def test_a_row_wider_than_a_pixbuf_takes_is_refused_from_the_header(self):
        # 800 million pixels in one row: a sound header, a DIB stride beyond
        # what a pixbuf's int rowstride holds. Refused before the stream comes.
        width = 800_000_000
        run_size = -(-width // 255) * 4
        header = struct.pack("<4s6I", b"CBF3", width, 1, 0, 0, run_size // 8, run_size)
        pixbuf, signals, error = load(header, 7)
        self.assertIsNotNone(error)
        self.assertIn("too wide", error.message)
        self.assertIsNone(pixbuf)
        self.assertEqual(signals, [])

    def test_thumbnailer_entry_gives_the_library_pixels(self):
        for path in self.good + self.cut + self.corpus:
            self.check_thumbnailer(path)


class Desktop(unittest.TestCase):
    """What the desktop learns from the installed files."""

    def test_install_puts_each_file_where_the_desktop_looks(self):
        for name, path in installed.items():
            with self.subTest(file=name):
                self.assertTrue(path.is_file(), path)
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(installed["thumbnailer"])
        self.assertIn("image/x-cbf", entry["Thumbnailer Entry"]["MimeType"].split(";"))

    def test_the_magic_alone_picks_the_loader(self):
        sample = sorted(pathlib.Path(SAMPLES).glob("*.cbf"))[0]
        renamed = work / "picture.bin"
        shutil.copyfile(sample, renamed)
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(renamed))
        self.assertIsNone(first_difference(pixbuf_rgb(pixbuf), reference(sample)[2]))

    def test_file_info_comes_from_the_header_alone(self):
        sample = sorted(pathlib.Path(SAMPLES).glob("*.cbf"))[-1]
        width, height, _ = reference(sample)
        header_only = work / "header-only.cbf"
        header_only.write_bytes(sample.read_bytes()[:28])
        for path in (sample, header_only):
            with self.subTest(file=path.name):
                found, found_width, found_height = GdkPixbuf.Pixbuf.get_file_info(str(path))
                self.assertEqual((found.get_name(), found_width, found_height), ("cbf", width, height))
                self.assertEqual(found.get_mime_types(), ["image/x-cbf"])


if __name__ == "__main__":
    unittest.main()
