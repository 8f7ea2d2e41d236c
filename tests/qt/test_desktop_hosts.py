"""KDE's programs (Qt 5) open CBF pictures through the plug-in, under Xvfb.

Gwenview shows a CBF picture: a screenshot holds its two colours, top and
bottom, at its own size. Dolphin shows a folder of CBF pictures: KIO's
thumbnailer (kio-extras) writes a thumbnail of each into the thumbnail
cache, and it is the picture made small. Each program gets a home, caches
and a MIME database of its own (the MIME type from pixbuf/cbfconv.xml, as
the cbfconv package installs it) and the plug-in through QT_PLUGIN_PATH.

Command line:
  test_desktop_hosts.py PLUGIN_PATH BMP2CBF MIME_XML [SCREENSHOT_DIR]
SCREENSHOT_DIR, when given, keeps the screenshots.
"""
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image, ImageChops, ImageStat

(PLUGIN_PATH, BMP2CBF, MIME_XML) = sys.argv[1:4]
SCREENSHOTS = pathlib.Path(sys.argv[4]) if len(sys.argv) > 4 else None
del sys.argv[1:5]
TOP, BOTTOM = (200, 40, 120), (30, 160, 90)
WIDTH, HEIGHT = 240, 160
WAIT_SECONDS = 90

work = None
display = None
xvfb = None


def setUpModule():
    global work, display, xvfb
    work = pathlib.Path(tempfile.mkdtemp(prefix="qt-desktop-test-"))
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as displays:
        display = ":" + displays.readline().strip()


def tearDownModule():
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(work, ignore_errors=True)


def make_picture(folder):
    """A CBF picture, its top half one colour and its bottom half another."""
    folder.mkdir(parents=True)
    image = Image.new("RGB", (WIDTH, HEIGHT), BOTTOM)
    image.paste(TOP, (0, 0, WIDTH, HEIGHT // 2))
    bmp = folder / "halves.bmp"
    image.save(bmp)
    subprocess.run([BMP2CBF, "-q", "-o", str(folder), str(bmp)], check=True)
    bmp.unlink()
    return folder / "halves.cbf", image


class Program:
    """A KDE program under the Xvfb display, in a session of its own."""

    def __init__(self, name, *arguments):
        home = work / name
        data = home / "data"
        (data / "mime" / "packages").mkdir(parents=True)
        shutil.copy(MIME_XML, data / "mime" / "packages")
        subprocess.run(["update-mime-database", str(data / "mime")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        (home / "runtime").mkdir(mode=0o700)
        self.cache = home / "cache"
        environment = dict(os.environ, DISPLAY=display, HOME=str(home), XDG_DATA_HOME=str(data),
                           XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(self.cache),
                           XDG_RUNTIME_DIR=str(home / "runtime"), QT_PLUGIN_PATH=PLUGIN_PATH)
        environment.pop("QT_QPA_PLATFORM", None)
        self.log = open(home / "log.txt", "w")
        self.process = subprocess.Popen(["dbus-run-session", "--", name, *arguments], env=environment,
                                        stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)

    def stop(self):
        os.killpg(self.process.pid, 15)
        self.process.wait()
        self.log.close()


def screenshot(name):
    path = work / f"{name}.png"
    subprocess.run(["import", "-display", display, "-window", "root", str(path)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if SCREENSHOTS:
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        shutil.copy(path, SCREENSHOTS / path.name)
    return Image.open(path).convert("RGB")


def rows_of(shot, colour):
    """The number of pixels of `colour` (within 2 a channel), and their mean row."""
    count, rows = 0, 0
    width, height = shot.size
    pixels = shot.load()
    for y in range(height):
        for x in range(width):
            if all(abs(a - b) <= 2 for a, b in zip(pixels[x, y], colour)):
                count += 1
                rows += y
    return count, rows / count if count else None


class Desktop(unittest.TestCase):

    def test_gwenview_shows_the_picture(self):
        picture, _ = make_picture(work / "gwenview-picture")
        gwenview = Program("gwenview", str(picture))
        try:
            deadline = time.monotonic() + WAIT_SECONDS
            while True:
                time.sleep(2)
                shot = screenshot("gwenview")
                top, top_row = rows_of(shot, TOP)
                bottom, bottom_row = rows_of(shot, BOTTOM)
                half = WIDTH * HEIGHT // 2
                if top >= half * 0.95 and bottom >= half * 0.95 or time.monotonic() > deadline:
                    break
        finally:
            gwenview.stop()
        self.assertGreaterEqual(top, half * 0.95, "the picture's top colour is not on the screen")
        self.assertGreaterEqual(bottom, half * 0.95, "the picture's bottom colour is not on the screen")
        self.assertLess(top_row, bottom_row, "the picture is upside down")

    def test_dolphin_makes_kio_thumbnails(self):
        picture, image = make_picture(work / "dolphin-pictures")
        dolphin = Program("dolphin", str(picture.parent))
        thumbnail = dolphin.cache / "thumbnails" / "normal" / (
            hashlib.md5(picture.resolve().as_uri().encode()).hexdigest() + ".png")
        try:
            deadline = time.monotonic() + WAIT_SECONDS
            while not thumbnail.exists() and time.monotonic() < deadline:
                time.sleep(1)
            time.sleep(1)  # the cache file is written under another name, then renamed
            screenshot("dolphin")
        finally:
            dolphin.stop()
        self.assertTrue(thumbnail.exists(), "no thumbnail in the cache")
        with Image.open(thumbnail) as made:
            self.assertIn("KDE Thumbnail Generator", made.info.get("Software", ""))
            self.assertEqual(made.info.get("Thumb::Mimetype"), "image/x-cbf")
            small = image.resize(made.size, Image.LANCZOS)
            difference = ImageStat.Stat(ImageChops.difference(made.convert("RGB"), small)).mean
        self.assertLess(max(difference), 8, f"the thumbnail differs from the picture by {difference} on average")


if __name__ == "__main__":
    unittest.main()
