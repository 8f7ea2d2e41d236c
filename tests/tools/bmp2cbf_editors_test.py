"""BMP files as image editors write them (Pillow and ImageMagick) go
through bmp2cbf and cbf2bmp with every pixel intact, and the kinds that
bmp2cbf does not read are refused with a message.

    bmp2cbf_editors_test.py WORKDIR CBF2BMP BMP2CBF
"""
import os
import shutil
import subprocess
import sys

from PIL import Image, ImageDraw

work, cbf2bmp, bmp2cbf = sys.argv[1:4]
CONVERT = "/usr/bin/convert"


def picture(width, height):
    """Gradients, a disc and a box: something where every pixel matters."""
    im = Image.new("RGB", (width, height))
    im.putdata([(x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), (x * y) % 256)
                for y in range(height) for x in range(width)])
    draw = ImageDraw.Draw(im)
    draw.ellipse((width // 4, height // 4, width * 3 // 4, height * 3 // 4), fill=(250, 40, 90))
    draw.rectangle((0, 0, width // 5, height // 3), fill=(5, 5, 5))
    return im


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=120)


def convert_back(bmp, name):
    """bmp2cbf, then cbf2bmp; returns the final BMP's path."""
    result = run(bmp2cbf, "-o", work, bmp)
    assert result.returncode == 0, f"{name}: bmp2cbf failed: {result.stderr}"
    result = run(cbf2bmp, "-o", os.path.join(work, "back"), os.path.join(work, name + ".cbf"))
    assert result.returncode == 0, f"{name}: cbf2bmp failed: {result.stderr}"
    return os.path.join(work, "back", name + ".bmp")


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "back"))
    failures = []
    for width, height in ((37, 23), (64, 48)):
        source = picture(width, height)
        rgba = source.copy()
        rgba.putalpha(Image.new("L", source.size, 77))
        src_png = os.path.join(work, f"src-{width}.png")
        rgba.save(src_png)
        writers = {
            "pillow-24": lambda path: source.save(path),
            "pillow-32": lambda path: rgba.save(path),
            "magick-bmp3-24": lambda path: subprocess.run(
                [CONVERT, src_png, "-alpha", "off", "BMP3:" + path], check=True),
            "magick-v5-24": lambda path: subprocess.run(
                [CONVERT, src_png, "-alpha", "off", "BMP:" + path], check=True),
            "magick-v5-32": lambda path: subprocess.run([CONVERT, src_png, "BMP:" + path], check=True),
        }
        for kind, write in writers.items():
            name = f"{kind}-{width}x{height}"
            path = os.path.join(work, name + ".bmp")
            write(path)
            try:
                back = Image.open(convert_back(path, name))
                if back.size != source.size or list(back.convert("RGB").getdata()) != list(source.getdata()):
                    failures.append(f"{name}: the pixels changed")
            except AssertionError as error:
                failures.append(str(error))

    source_png = os.path.join(work, "src-37.png")
    refused = {
        "os2-core": ["BMP2:"],
        "palette-8bit": ["-type", "Palette", "-compress", "None", "BMP3:"],
        "rle8": ["-type", "Palette", "-compress", "RLE", "BMP3:"],
    }
    for name, options in refused.items():
        path = os.path.join(work, name + ".bmp")
        subprocess.run([CONVERT, source_png, "-alpha", "off"] + options[:-1] + [options[-1] + path], check=True)
        result = run(bmp2cbf, "-o", work, path)
        if result.returncode != 1 or "unsupported" not in result.stderr and "compressed" not in result.stderr:
            failures.append(f"{name}: status {result.returncode}, message {result.stderr!r}")
        if os.path.exists(os.path.join(work, name + ".cbf")):
            failures.append(f"{name}: a CBF file was written")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


sys.exit(main())
