#!/usr/bin/python3
"""A Qt program of PyQt's Qt MAJOR reads CBF pictures through the plug-in
found under PLUGIN_DIR (as QT_PLUGIN_PATH) and gets the pixels of the BMP
of the same name in BMP_DIR, as Pillow reads it; the plug-in it loaded must
be the one under PLUGIN_DIR.
  qt_reads.py MAJOR PLUGIN_DIR BMP_DIR CBF...
"""
import os
import pathlib
import sys
import tempfile

from PIL import Image

major, plugin_dir, bmp_dir, *pictures = sys.argv[1:]
os.environ.update(QT_PLUGIN_PATH=plugin_dir, QT_QPA_PLATFORM="offscreen")
runtime = tempfile.TemporaryDirectory()  # Qt wants a runtime folder of mode 0700
os.environ.setdefault("XDG_RUNTIME_DIR", runtime.name)
if major == "5":
    from PyQt5.QtGui import QGuiApplication, QImage, QImageReader
else:
    from PyQt6.QtGui import QGuiApplication, QImage, QImageReader
app = QGuiApplication([])

for picture in map(pathlib.Path, pictures):
    reader = QImageReader(str(picture))
    image = reader.read()
    if image.isNull():
        sys.exit(f"Qt {major} did not read {picture.name}: {reader.errorString()}")
    image = image.convertToFormat(QImage.Format.Format_RGB888)
    bits = image.constBits()
    bits.setsize(image.bytesPerLine() * image.height())
    rows = bytes(bits)
    got = b"".join(rows[y * image.bytesPerLine():][:image.width() * 3] for y in range(image.height()))
    with Image.open(pathlib.Path(bmp_dir) / (picture.stem + ".bmp")) as bmp:
        if (image.width(), image.height()) != bmp.size or got != bmp.convert("RGB").tobytes():
            sys.exit(f"Qt {major}'s picture of {picture.name} is not cbf2bmp's")

loaded = [line.split()[-1] for line in open("/proc/self/maps") if line.rstrip().endswith("/libqcbf.so")]
real_dir = os.path.realpath(plugin_dir)
if not loaded or any(not os.path.realpath(path).startswith(real_dir + os.sep) for path in set(loaded)):
    sys.exit(f"Qt {major} loaded the plug-in from {sorted(set(loaded))}, not from {plugin_dir}")
