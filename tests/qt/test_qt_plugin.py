"""The Qt image-format plug-in as Qt programs meet it, without a display.

PyQt5 or PyQt6 (an ordinary Qt program on Debian's Qt) finds the plug-in
of that Qt's build through QT_PLUGIN_PATH, then:
- every file of the library's table (samples, the fuzz corpus, a sample
  cut off at the header and in its stream) goes through QImageReader: the
  pixels of cbf2bmp's BMP of it, or no picture, an error and the reason
  cbf2bmp gave;
- QImageWriter writes the bytes bmp2cbf writes for the same picture, for
  each sub-type and by default;
- pipes and sequential devices that give their bytes in pieces read the
  same pixels, or are refused with the reason.

Command line:
  test_qt_plugin.py QT_MAJOR PLUGIN_PATH CBF2BMP BMP2CBF SAMPLES CORPUS
PLUGIN_PATH is the folder that holds imageformats/ with the plug-in.
"""
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "testsupport"))
from cbf2bmp_answer import cbf2bmp_answer  # noqa: E402

(QT_MAJOR, PLUGIN_PATH, CBF2BMP, BMP2CBF, SAMPLES, CORPUS) = sys.argv[1:7]
del sys.argv[1:7]
os.environ.update(QT_PLUGIN_PATH=PLUGIN_PATH, QT_QPA_PLATFORM="offscreen")
if QT_MAJOR == "5":
    from PyQt5.QtCore import QBuffer, QByteArray, QFile, QIODevice, qInstallMessageHandler
    from PyQt5.QtGui import QGuiApplication, QImage, QImageReader, QImageWriter
else:
    from PyQt6.QtCore import QBuffer, QByteArray, QFile, QIODevice, qInstallMessageHandler
    from PyQt6.QtGui import QGuiApplication, QImage, QImageReader, QImageWriter
ReadOnly = QIODevice.OpenModeFlag.ReadOnly if QT_MAJOR == "6" else QIODevice.ReadOnly
WriteOnly = QIODevice.OpenModeFlag.WriteOnly if QT_MAJOR == "6" else QIODevice.WriteOnly
RGB888 = QImage.Format.Format_RGB888
InvalidData = QImageReader.ImageReaderError.InvalidDataError
Unsupported = QImageReader.ImageReaderError.UnsupportedFormatError

app = None
work = None
warnings = []


def setUpModule():
    global app, work
    work = pathlib.Path(tempfile.mkdtemp(prefix=f"qt{QT_MAJOR}-plugin-test-"))
    (work / "runtime").mkdir(mode=0o700)  # Qt wants a runtime folder of mode 0700
    os.environ.setdefault("XDG_RUNTIME_DIR", str(work / "runtime"))
    app = QGuiApplication([])
    qInstallMessageHandler(lambda kind, context, message: warnings.append(message))


def tearDownModule():
    shutil.rmtree(work, ignore_errors=True)


def reference(path):
    """cbf2bmp's answer: (width, height, RGB bytes) or the reason it gave."""
    return cbf2bmp_answer(CBF2BMP, path, work / "reference")


def rgb_of(image):
    """A QImage's pixels as rows of red-green-blue bytes without row fill."""
    if image.format() != RGB888:
        image = image.convertToFormat(RGB888)
    width, height, stride = image.width(), image.height(), image.bytesPerLine()
    bits = image.constBits()
    bits.setsize(stride * height)
    data = bytes(bits)
    return b"".join(data[y * stride:y * stride + width * 3] for y in range(height))


def read(reader):
    """(image, warnings) of one QImageReader.read()."""
    del warnings[:]
    image = reader.read()
    return image, list(warnings)


class SequentialDevice(QIODevice):
    """A sequential device that hands out at most `piece` bytes a read."""

    def __init__(self, data, piece):
        super().__init__()
        self.data, self.piece, self.at = data, piece, 0

    def isSequential(self):
        return True

    def readData(self, size):
        chunk = self.data[self.at:self.at + min(size, self.piece)]
        self.at += len(chunk)
        return chunk

    def writeData(self, data):
        return -1

    def bytesAvailable(self):
        return len(self.data) - self.at + super().bytesAvailable()


def piped(data):
    """A QFile reading a pipe that a thread fills with `data`."""
    read_end, write_end = os.pipe()

    def feed():
        with os.fdopen(write_end, "wb") as out:
            out.write(data)
    feeder = threading.Thread(target=feed)
    feeder.start()
    device = QFile()
    device.open(read_end, ReadOnly, QFile.FileHandleFlag.AutoCloseHandle)
    return device, feeder


def table():
    """The library's table: samples, the fuzz corpus, a sample cut short."""
    cut = work / "cut"
    cut.mkdir(exist_ok=True)
    sample = sorted(pathlib.Path(SAMPLES).glob("*.cbf"))[0]
    whole = sample.read_bytes()
    files = sorted(pathlib.Path(SAMPLES).glob("*.cbf")) + sorted(p for p in pathlib.Path(CORPUS).iterdir())
    for length in (0, 3, 4, 23, 24, 27, 28, 29, len(whole) // 2, len(whole) - 1):
        path = cut / f"cut-{length}.cbf"
        path.write_bytes(whole[:length])
        files.append(path)
    return files


class Reading(unittest.TestCase):

    def check_refused(self, image, said, reason):
        self.assertTrue(image.isNull())
        self.assertTrue(any(f"Cannot read the CBF picture: {reason}" in line for line in said), said)

    def test_every_file_of_the_table_gives_the_library_pixels_or_its_reason(self):
        for path in table():
            expected = reference(path)
            refused = isinstance(expected, str) or expected[0] * expected[1] == 0
            reason = expected if isinstance(expected, str) else "the picture has no pixels"
            with self.subTest(file=path.name):
                # Named "cbf": every file with the CBF magic reaches the
                # plug-in; the others are left to Qt's other formats (a
                # cut-off BMP file goes to Qt's BMP reader).
                reader = QImageReader(str(path), b"cbf")
                image, said = read(reader)
                if path.read_bytes()[:4] not in (b"CBF1", b"CBF3"):
                    self.assertEqual(expected, "not a CBF picture")
                    self.assertFalse(any("CBF" in line for line in said), said)
                    continue
                if refused:
                    self.check_refused(image, said, reason)
                    self.assertEqual(reader.error(), InvalidData)
                else:
                    self.assertEqual((image.width(), image.height(), image.format()), (*expected[:2], RGB888))
                    self.assertEqual(rgb_of(image), expected[2])
                # By the file's name alone: a header the probe refuses is
                # not taken for CBF; everything else as above.
                reader = QImageReader(str(path))
                image, said = read(reader)
                if not refused:
                    self.assertEqual(rgb_of(image), expected[2])
                elif reader.error() == InvalidData:
                    self.check_refused(image, said, reason)
                else:
                    self.assertEqual(reader.error(), Unsupported)
                    self.assertFalse(reader.canRead())

    def test_size_and_can_read_come_from_the_header_alone(self):
        for sample in sorted(pathlib.Path(SAMPLES).glob("*.cbf")):
            width, height, _ = reference(sample)
            header = work / f"header-{sample.name}"
            header.write_bytes(sample.read_bytes()[:28])
            with self.subTest(file=sample.name):
                reader = QImageReader(str(header))
                self.assertTrue(reader.canRead())
                self.assertEqual((reader.size().width(), reader.size().height()), (width, height))
                self.assertEqual(reader.imageFormat(), RGB888)
                image, said = read(reader)
                self.check_refused(image, said, reference(header))

    def test_pictures_qt_cannot_hold_are_refused_from_the_header(self):
        # Sound headers without their streams: a refusal from the header
        # comes before the missing stream is noticed.
        def header_only(name, width, height):
            run_size = -(-width * height // 255) * 4
            path = work / f"{name}.cbf"
            path.write_bytes(struct.pack("<4s6I", b"CBF3", width, height, 0, 0, run_size // 8, run_size))
            return path
        cut_off = "the compressed data is cut off before its end"
        limit = QImageReader.allocationLimit() if QT_MAJOR == "6" else 0
        too_wide = header_only("too-wide", 100_000_000, 1)
        large = header_only("large", 10_000, 10_000)  # 286 MiB of pixels
        cases = [(too_wide, "the picture is too wide for Qt (100000000 pixels)"),
                 (large, f"more than Qt's allocation limit of {limit} MiB" if limit else cut_off)]
        for path, reason in cases:
            with self.subTest(file=path.name):
                image, said = read(QImageReader(str(path)))
                self.check_refused(image, said, "")
                self.assertTrue(any(reason in line for line in said), said)
        if limit:
            QImageReader.setAllocationLimit(0)  # none: the header passes, the stream is missing
            try:
                image, said = read(QImageReader(str(large)))
            finally:
                QImageReader.setAllocationLimit(limit)
            self.check_refused(image, said, cut_off)

    def test_content_picks_the_plugin_and_other_formats_keep_theirs(self):
        sample = pathlib.Path(SAMPLES) / "gradient-cbf3.cbf"
        renamed = work / "picture.bin"
        shutil.copyfile(sample, renamed)
        reader = QImageReader(str(renamed))
        self.assertEqual(bytes(reader.format()), b"cbf")
        self.assertEqual(rgb_of(reader.read()), reference(sample)[2])
        # A PNG picture named .cbf opens as the PNG it is.
        misnamed = work / "png-named.cbf"
        Image.new("RGB", (3, 2), (1, 2, 3)).save(misnamed, format="PNG")
        image = QImageReader(str(misnamed)).read()
        self.assertEqual(rgb_of(image), bytes([1, 2, 3]) * 6)

    def test_the_plugin_names_its_format_and_mime_type(self):
        self.assertIn(b"cbf", [bytes(name) for name in QImageReader.supportedImageFormats()])
        self.assertIn(b"cbf", [bytes(name) for name in QImageWriter.supportedImageFormats()])
        self.assertIn(b"image/x-cbf", [bytes(name) for name in QImageReader.supportedMimeTypes()])

    def test_sequential_devices_read_in_pieces_or_refuse_with_the_reason(self):
        sample = pathlib.Path(SAMPLES) / "photo-cbf1.cbf"
        data = sample.read_bytes()
        expected = reference(sample)
        cut = work / "sequential-cut.cbf"
        cut.write_bytes(data[:-1])
        for piece in (1, 7, 4096):
            with self.subTest(piece=piece):
                device = SequentialDevice(data, piece)
                device.open(ReadOnly)
                reader = QImageReader(device)
                self.assertTrue(reader.canRead())
                self.assertEqual((reader.size().width(), reader.size().height()), expected[:2])
                self.assertEqual(rgb_of(reader.read()), expected[2])
                device = SequentialDevice(data[:-1], piece)
                device.open(ReadOnly)
                image, said = read(QImageReader(device, b"cbf"))
                self.check_refused(image, said, reference(cut))
        for payload, answer in ((data, expected), (data[:-1], reference(cut))):
            device, feeder = piped(payload)
            self.assertTrue(device.isSequential())
            image, said = read(QImageReader(device, b"cbf"))
            feeder.join()
            if isinstance(answer, str):
                self.check_refused(image, said, answer)
            else:
                self.assertEqual(rgb_of(image), answer[2])


def make_pictures():
    """(name, QImage-readable file, bmp2cbf input) of pictures of several kinds."""
    rng = random.Random(38)
    folder = work / "pictures"
    folder.mkdir(exist_ok=True)
    made = []
    for name, width, height, flat in (("runs", 40, 24, False), ("odd", 13, 5, False), ("flat", 64, 32, True),
                                      ("noise", 16, 8, None)):
        image = Image.new("RGB", (width, height), (30, 60, 90))
        if not flat:
            pixels, colour = [], (0, 0, 0)
            for _ in range(width * height):
                if flat is None or rng.random() < 0.4:
                    colour = tuple(rng.randrange(256) for _ in range(3))
                pixels.append(colour)
            image.putdata(pixels)
        bmp = folder / f"{name}.bmp"
        image.save(bmp)
        made.append((name, bmp, bmp))
    # Colours under transparency: kept as stored, the transparency dropped.
    rgba = Image.new("RGBA", (8, 8))
    rgba.putdata([(i * 4, 255 - i, i, i * 4) for i in range(64)])
    png = folder / "transparent.png"
    rgba.save(png)
    made.append(("transparent", png, png))
    return made


class Writing(unittest.TestCase):

    def bmp2cbf(self, source, variant):
        out = work / f"bmp2cbf-{variant or 'default'}"
        out.mkdir(exist_ok=True)
        options = [f"--{variant.lower()}"] if variant else []
        result = subprocess.run([BMP2CBF, "-q", *options, "-o", str(out), str(source)], capture_output=True, text=True)
        return (out / (source.stem + ".cbf")).read_bytes() if result.returncode == 0 else None

    def test_writer_gives_bmp2cbf_bytes_for_each_sub_type(self):
        for name, readable, source in make_pictures():
            image = QImage(str(readable))
            self.assertFalse(image.isNull(), name)
            for variant in ("", "CBF1", "CBF3"):
                expected = self.bmp2cbf(source, variant)
                with self.subTest(picture=name, variant=variant or "smaller"):
                    buffer = QBuffer()
                    buffer.open(WriteOnly)
                    writer = QImageWriter(buffer, b"cbf")
                    writer.setSubType(QByteArray(variant.encode()))
                    del warnings[:]
                    written = writer.write(image)
                    if expected is None:  # CBF1 of a size that is not a multiple of 8
                        self.assertFalse(written)
                        self.assertEqual(bytes(buffer.data()), b"")
                        self.assertTrue(any("multiples of 8" in line for line in warnings), warnings)
                    else:
                        self.assertTrue(written, warnings)
                        self.assertEqual(bytes(buffer.data()), expected)

    def test_writer_names_its_sub_types_and_refuses_others(self):
        writer = QImageWriter(str(work / "subtypes.cbf"), b"cbf")
        self.assertEqual([bytes(t) for t in writer.supportedSubTypes()], [b"CBF1", b"CBF3"])
        buffer = QBuffer()
        buffer.open(WriteOnly)
        writer = QImageWriter(buffer, b"cbf")
        writer.setSubType(QByteArray(b"CBF2"))
        del warnings[:]
        self.assertFalse(writer.write(QImage(8, 8, RGB888)))
        self.assertEqual(bytes(buffer.data()), b"")
        self.assertTrue(any("unknown sub-type" in line for line in warnings), warnings)


if __name__ == "__main__":
    unittest.main()
