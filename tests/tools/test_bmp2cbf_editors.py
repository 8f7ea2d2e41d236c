"""BMP and PNG files as image editors write them (Pillow and ImageMagick)
go through bmp2cbf and back out of cbf2bmp --png with every pixel intact;
damaged PNG files and the BMP kinds that bmp2cbf does not read are refused
with a message, and nothing is written for them.

    test_bmp2cbf_editors.py WORKDIR "CBF2BMP" "BMP2CBF"

CBF2BMP and BMP2CBF are command lines (a Wine runner and the .exe for the
Windows programs). Each program runs once per batch of files, since every
start of Wine costs a second or more.
"""
import os
import shlex
import shutil
import struct
import subprocess
import sys
import warnings
import zlib

from PIL import Image, ImageDraw

work = sys.argv[1]
cbf2bmp, bmp2cbf = shlex.split(sys.argv[2]), shlex.split(sys.argv[3])
CONVERT = "/usr/bin/convert"
WARNING = "not fully opaque"
# Pillow asks for palette transparency to become RGBA; the test reads it as stored.
warnings.filterwarnings("ignore", "Palette images with Transparency")


def picture(width, height):
    """Gradients, a disc and a box: something where every pixel matters."""
    im = Image.new("RGB", (width, height))
    im.putdata([(x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), (x * y) % 256)
                for y in range(height) for x in range(width)])
    draw = ImageDraw.Draw(im)
    draw.ellipse((width // 4, height // 4, width * 3 // 4, height * 3 // 4), fill=(250, 40, 90))
    draw.rectangle((0, 0, width // 5, height // 3), fill=(5, 5, 5))
    return im


def magick(source, *options):
    """A writer: ImageMagick converting `source` with `options`, the last
    one the output's prefix (e.g. "BMP3:")."""
    def write(path):
        subprocess.run([CONVERT, source] + list(options[:-1]) + [options[-1] + path], check=True)
    return write


def magick_reading(path):
    """What the writer made of the picture, as ImageMagick reads it (16-bit
    samples rounded to 8 bits, 5- and 6-bit channels widened)."""
    subprocess.run([CONVERT, path, "-depth", "8", "PNG:" + path + ".read.png"], check=True)
    with Image.open(path + ".read.png") as read:
        pixels = read.convert("RGB")
    os.remove(path + ".read.png")
    return pixels


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, colour_type, rows, extra=b""):
    """A PNG file made here: `rows` are the raw rows, filter bytes added."""
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def sixteen_bit_pngs():
    """16-bit samples, each rounded to the nearest 8-bit value."""
    samples = [0, 128, 129, 383, 384, 32767, 32768, 0x80FF, 0x8080, 0x807F, 65407, 65408, 65535]
    rounded = [(s * 255 + 32767) // 65535 for s in samples]
    expected = Image.new("RGB", (len(samples), 1))
    expected.putdata([(r, r, r) for r in rounded])
    grey = png(len(samples), 1, 16, 0, [b"".join(struct.pack(">H", s) for s in samples)])
    rgb = png(len(samples), 1, 16, 2, [b"".join(struct.pack(">HHH", s, s, s) for s in samples)])
    grey_alpha = png(len(samples), 1, 16, 4, [b"".join(struct.pack(">HH", s, 65534) for s in samples)])
    return [("own-16bit-grey", grey, expected, False), ("own-16bit-rgb", rgb, expected, False),
            ("own-16bit-grey-alpha", grey_alpha, expected, True)]


def good_files(width, height):
    """name -> (writer of the file, the pixels bmp2cbf must read, warning
    expected); None for what the writer decides, read back from the file."""
    source = picture(width, height)
    grey = source.convert("L")
    rgba = source.copy()
    rgba.putalpha(Image.new("L", source.size, 77))
    few = source.quantize(12)  # 4-bit palette BMP files
    many = source.quantize(200)
    keyed = many.copy()
    keyed.info["transparency"] = 0
    sources = {"src": rgba, "grey": grey.convert("RGB"), "few": few.convert("RGB"), "many": many.convert("RGB")}
    paths = {}
    for name, im in sources.items():
        paths[name] = os.path.join(work, f"{name}-{width}.png")
        im.save(paths[name])
    # Names differ in more than their extension: of two inputs with one
    # output name only the first is converted.
    files = {
        # BMP files
        "pillow-24.bmp": (source.save, source, False),
        "pillow-32.bmp": (rgba.save, source, False),
        "pillow-1bit.bmp": (source.convert("1").save, source.convert("1").convert("RGB"), False),
        "pillow-8bit-grey.bmp": (grey.save, grey.convert("RGB"), False),
        "pillow-8bit-palette.bmp": (many.save, many.convert("RGB"), False),
        "magick-bmp3-24.bmp": (magick(paths["src"], "-alpha", "off", "BMP3:"), source, False),
        "magick-v5-24.bmp": (magick(paths["src"], "-alpha", "off", "BMP:"), source, False),
        "magick-v5-32.bmp": (magick(paths["src"], "BMP:"), source, False),
        "magick-1bit.bmp": (magick(paths["grey"], "-threshold", "50%", "-type", "Bilevel", "BMP3:"), None, False),
        "magick-4bit.bmp": (magick(paths["few"], "-type", "Palette", "-compress", "None", "BMP3:"), few, False),
        "magick-8bit.bmp": (magick(paths["many"], "-type", "Palette", "-compress", "None", "BMP3:"), many, False),
        "magick-rle8.bmp": (magick(paths["many"], "-type", "Palette", "-compress", "RLE", "BMP3:"), many, False),
        "magick-v5-rle8.bmp": (magick(paths["many"], "-type", "Palette", "BMP:"), many, False),
        "magick-565.bmp": (magick(paths["src"], "-alpha", "off", "-define", "bmp:subtype=RGB565", "BMP:"), None, False),
        "magick-555.bmp": (magick(paths["src"], "-alpha", "off", "-define", "bmp:subtype=RGB555", "BMP:"), None, False),
        # PNG files
        "pillow-rgb.png": (source.save, source, False),
        "pillow-rgba.png": (rgba.save, source, True),
        "pillow-rgba-opaque.png": (source.convert("RGBA").save, source, False),
        "pillow-grey.png": (grey.save, grey.convert("RGB"), False),
        "pillow-grey-alpha.png": (grey.convert("LA").save, grey.convert("RGB"), False),
        "pillow-bilevel.png": (source.convert("1").save, source.convert("1").convert("RGB"), False),
        "pillow-palette.png": (many.save, many.convert("RGB"), False),
        "pillow-palette-4bit.png": (lambda path: few.save(path, bits=4), few.convert("RGB"), False),
        "pillow-palette-transparent.png": (keyed.save, many.convert("RGB"), True),
        "pillow-16bit-grey.png": (lambda path: grey.convert("I").point(lambda v: v * 257).save(path),
                                  grey.convert("RGB"), False),
        # A file's kind is its content, not its name.
        "pillow-png-named.bmp": (lambda path: source.save(path, format="PNG"), source, False),
        "pillow-bmp-named.png": (lambda path: source.save(path, format="BMP"), source, False),
    }
    # ImageMagick: every PNG colour type and bit depth, plain and interlaced.
    # Grey types get a grey source, so that their 16-bit samples are exact.
    for kind, src, expected in [("Grayscale", "grey", grey), ("GrayscaleAlpha", "grey", grey),
                                ("Palette", "many", many), ("PaletteAlpha", "many", many),
                                ("TrueColor", "src", source), ("TrueColorAlpha", "src", source),
                                ("Bilevel", "grey", None)]:
        for depth in ("1", "2", "4", "8", "16"):
            for interlace in ("None", "PNG"):
                name = f"magick-{kind}-{depth}-{interlace}.png".lower()
                files[name] = (magick(paths[src], "-alpha", "on" if "Alpha" in kind else "off", "-type", kind,
                                      "-depth", depth, "-interlace", interlace, "PNG:"),
                               None if depth != "8" else expected, None)
    return files


def damaged_pngs():
    """name -> (bytes, words the message must hold)."""
    good = png(3, 2, 8, 2, [bytes(range(9)), bytes(range(9, 18))])
    idat = good.index(b"IDAT")
    flipped = bytearray(good)
    flipped[idat + 6] ^= 0x10
    # Damaged pixels under a checksum that matches them.
    wrong_stream = bytearray(good)
    stream_start, stream_length = idat + 4, struct.unpack(">I", good[idat - 4:idat])[0]
    wrong_stream[stream_start:stream_start + stream_length] = bytes(stream_length)
    wrong_stream[stream_start + stream_length:stream_start + stream_length + 4] = struct.pack(
        ">I", zlib.crc32(b"IDAT" + bytes(stream_length)))
    ihdr_bad_type = png(3, 2, 8, 5, [bytes(9), bytes(9)])
    huge = png(30000, 30000, 8, 2, [bytes(10)])
    no_idat = good[:idat - 4] + chunk(b"IEND", b"")
    two_colours = chunk(b"PLTE", bytes([10, 20, 30, 40, 50, 60]))
    index_past_palette = png(3, 1, 8, 3, [bytes([0, 1, 2])], extra=two_colours)
    # IDAT, a text chunk, IDAT: the pixels interrupted.
    stream = zlib.compress(b"\0" + bytes(range(9)) + b"\0" + bytes(range(9, 18)))
    interrupted = (good[:idat - 4] + chunk(b"IDAT", stream[:5]) + chunk(b"tEXt", b"a\0b") +
                   chunk(b"IDAT", stream[5:]) + chunk(b"IEND", b""))
    # A chunk length past 2^31 - 1, with the checksum of what would follow.
    impossible_length = good[:idat - 4] + struct.pack(">I", 0x80000000) + good[idat:]
    three_colours = chunk(b"PLTE", bytes([10, 20, 30, 40, 50, 60, 70, 80, 90]))
    return {
        "cut-in-signature.png": (good[:5], "neither a BMP nor a PNG"),
        "cut-in-header.png": (good[:20], "cut off"),
        "cut-in-pixels.png": (good[:idat + 10], "cut off"),
        "no-end.png": (good[:-12], "cut off"),
        "flipped-bit.png": (bytes(flipped), "checksum"),
        "zeroed-stream.png": (bytes(wrong_stream), "compressed pixels"),
        "impossible-colour-type.png": (ihdr_bad_type, "IHDR"),
        "huge-from-few-bytes.png": (huge, "compressed pixels"),
        "no-pixels.png": (no_idat, "compressed pixels"),
        "no-header.png": (good[:8] + good[33:], "IHDR"),
        "index-past-palette.png": (index_past_palette, "palette"),
        "no-palette.png": (png(3, 1, 8, 3, [bytes(3)]), "palette"),
        "idat-interrupted.png": (interrupted, "interrupted by another chunk"),
        "impossible-chunk-length.png": (impossible_length, "impossible length"),
        "palette-past-bit-depth.png": (png(3, 1, 1, 3, [bytes([0b01000000])], extra=three_colours),
                                       "more colours than its bit depth allows"),
        "palette-part-colour.png": (png(3, 1, 8, 3, [bytes(3)], extra=chunk(b"PLTE", bytes(7))),
                                    "not a whole number of colours"),
    }


def run(command, *args):
    return subprocess.run(command + list(args), cwd=work, capture_output=True, text=True, timeout=300)


def lines_about(stderr, name):
    return [line for line in stderr.splitlines() if f"{name}:" in line]


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "in"))
    os.makedirs(os.path.join(work, "cbf"))
    os.makedirs(os.path.join(work, "back"))
    failures = []
    expected = {}  # stem -> (expected picture, warning expected)
    for width, height in ((37, 23), (64, 48)):
        for name, (write, pixels, warns) in good_files(width, height).items():
            stem, ext = os.path.splitext(name)
            stem = f"{stem}-{width}x{height}"
            path = os.path.join(work, "in", stem + ext)
            write(path)
            if pixels is None:
                pixels = magick_reading(path)
            if warns is None:
                with Image.open(path) as written:
                    warns = written.convert("RGBA").getextrema()[3][0] < 255
            expected[stem] = (pixels.convert("RGB"), warns)
    for name, data, pixels, warns in sixteen_bit_pngs():
        with open(os.path.join(work, "in", name + ".png"), "wb") as f:
            f.write(data)
        expected[name] = (pixels, warns)

    inputs = sorted(os.listdir(os.path.join(work, "in")))
    result = run(bmp2cbf, "-o", "cbf", *[os.path.join("in", n) for n in inputs])
    if result.returncode != 0:
        failures.append(f"bmp2cbf on good files: status {result.returncode}: {result.stderr}")
    for name in inputs:
        stem = os.path.splitext(name)[0]
        about = lines_about(result.stderr, name)
        want = 1 if expected[stem][1] else 0
        if len(about) != want or (want and WARNING not in about[0]):
            failures.append(f"{name}: expected {want} warning line(s), got {about}")
    result = run(cbf2bmp, "--png", "-o", "back", *[os.path.join("cbf", os.path.splitext(n)[0] + ".cbf")
                                                   for n in inputs])
    if result.returncode != 0:
        failures.append(f"cbf2bmp --png: status {result.returncode}: {result.stderr}")
    for stem, (pixels, _) in sorted(expected.items()):
        try:
            with Image.open(os.path.join(work, "back", stem + ".png")) as back:
                if back.size != pixels.size or back.convert("RGB").tobytes() != pixels.tobytes():
                    failures.append(f"{stem}: the pixels changed")
        except OSError as error:
            failures.append(f"{stem}: {error}")

    # Refused: damaged PNG files and the BMP kinds that are not read.
    bad = os.path.join(work, "bad")
    os.makedirs(bad)
    reasons = {}
    for name, (data, reason) in damaged_pngs().items():
        with open(os.path.join(bad, name), "wb") as f:
            f.write(data)
        reasons[name] = reason
    magick(os.path.join(work, "src-37.png"), "-alpha", "off", "BMP2:")(os.path.join(bad, "os2-core.bmp"))
    reasons["os2-core.bmp"] = "unsupported BMP header"
    os.makedirs(os.path.join(work, "refused"))
    result = run(bmp2cbf, "-o", "refused", *[os.path.join("bad", n) for n in sorted(reasons)])
    if result.returncode != 1:
        failures.append(f"bad files: status {result.returncode}")
    for name, reason in sorted(reasons.items()):
        about = lines_about(result.stderr, name)
        if len(about) != 1 or reason not in about[0]:
            failures.append(f"{name}: expected one line with {reason!r}, got {about}")
    if os.listdir(os.path.join(work, "refused")):
        failures.append(f"files were written for refused input: {os.listdir(os.path.join(work, 'refused'))}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(expected)} files read back, {len(reasons)} refused, {len(failures)} failures")
    return 1 if failures else 0


sys.exit(main())
