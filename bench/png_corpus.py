#!/usr/bin/python3
"""Makes the PNG benchmark's pictures as 24-bit BMP files, in folders by kind:

  photo/     the photographs of Debian's mate-backgrounds (its nature set and
             two desktop photographs), and one 3840x2160 photograph
  render/    that package's rendered wallpapers, alpha dropped
  few/       photographs of that package reduced to 2 to 256 colours by
             Pillow's quantizer, dithered and not, one of them 1024x768
  grey/      photographs of that package in grey, one of them reduced to
             black and white (dithered)
  flat/      generated flat art: shapes, anti-aliased shapes, a chart, a
             window-like screen
  gradient/  generated smooth gradients, plain and with grain
  noise/     generated noise, full and partial

The package is fetched with `apt-get download` and unpacked into the output
folder; nothing is installed. Generated pictures come from fixed seeds, so
every run makes the same files.
  bench/png_corpus.py OUT_DIR
"""
import pathlib
import random
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFilter

PACKAGE = "mate-backgrounds"
PHOTOS = ["nature/" + name for name in (
    "Aqua.jpg", "Blinds.jpg", "Dune.jpg", "FreshFlower.jpg", "Garden.jpg", "GreenMeadow.jpg", "LadyBird.jpg",
    "RainDrops.jpg", "Storm.jpg", "TwoWings.jpg", "Wood.jpg", "YellowFlower.jpg")] + [
    "abstract/Elephants.jpg", "desktop/GreenTraditional.jpg", "abstract/Elephants_3840x2160.jpg"]
RENDERS = ["abstract/" + name for name in ("Arc-Colors-Transparent-Wallpaper.png", "Flow.png", "Gulp.png",
                                          "Silk.png", "Spring.png", "Waves.png")] + [
    "desktop/" + name for name in ("Float-into-MATE.png", "MATE-Stripes-Dark.png", "Stripes.png",
                                   "Ubuntu-Mate-Cold-no-logo.png", "Ubuntu-Mate-Warm-no-logo.png")]
SIZE = (1920, 1080)
# (photograph, colours, dithered, size): old application and game art keeps
# pictures like these.
FEW_COLOURS = [("nature/Aqua.jpg", 256, True, SIZE), ("nature/Dune.jpg", 64, False, SIZE),
               ("nature/Garden.jpg", 16, True, SIZE), ("nature/LadyBird.jpg", 32, False, SIZE),
               ("nature/Storm.jpg", 4, True, SIZE), ("abstract/Elephants.jpg", 64, True, (1024, 768))]
GREY = ["nature/Blinds.jpg", "nature/FreshFlower.jpg", "nature/RainDrops.jpg", "nature/Wood.jpg"]
BLACK_AND_WHITE = "nature/TwoWings.jpg"


def unpack_package(out):
    folder = out / "package"
    backgrounds = folder / "usr/share/backgrounds/mate"
    if backgrounds.is_dir():
        return backgrounds
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["apt-get", "download", PACKAGE], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    deb = next(folder.glob(PACKAGE + "_*.deb"))
    subprocess.run(["dpkg-deb", "-x", str(deb), str(folder)], check=True)
    deb.unlink()
    return backgrounds


def palette(rng, count):
    return [tuple(rng.randrange(256) for _ in range(3)) for _ in range(count)]


def shapes(rng, size, colours, count):
    image = Image.new("RGB", size, colours[0])
    draw = ImageDraw.Draw(image)
    w, h = size
    for _ in range(count):
        x0, y0 = rng.randrange(w), rng.randrange(h)
        x1, y1 = x0 + rng.randrange(20, w // 3), y0 + rng.randrange(20, h // 3)
        colour = rng.choice(colours)
        kind = rng.randrange(3)
        if kind == 0:
            draw.rectangle((x0, y0, x1, y1), fill=colour)
        elif kind == 1:
            draw.ellipse((x0, y0, x1, y1), fill=colour)
        else:
            draw.polygon([(rng.randrange(w), rng.randrange(h)) for _ in range(3)], fill=colour)
    return image


def chart(rng):
    image = Image.new("RGB", SIZE, (250, 250, 250))
    draw = ImageDraw.Draw(image)
    for x in range(100, SIZE[0], 100):
        draw.line((x, 50, x, SIZE[1] - 50), fill=(220, 220, 220))
    for y in range(50, SIZE[1], 50):
        draw.line((100, y, SIZE[0] - 50, y), fill=(220, 220, 220))
    for colour in palette(rng, 4):
        points, y = [], SIZE[1] // 2
        for x in range(100, SIZE[0] - 50, 8):
            y = max(60, min(SIZE[1] - 60, y + rng.randrange(-30, 31)))
            points.append((x, y))
        draw.line(points, fill=colour, width=3)
    for y in range(60, SIZE[1] - 60, 40):
        draw.text((10, y), "%6d" % rng.randrange(1000000), fill=(40, 40, 40))
    return image


def window_screen(rng):
    image = Image.new("RGB", SIZE, (236, 236, 236))
    draw = ImageDraw.Draw(image)
    for _ in range(6):
        x0, y0 = rng.randrange(SIZE[0] - 700), rng.randrange(SIZE[1] - 500)
        x1, y1 = x0 + rng.randrange(400, 700), y0 + rng.randrange(300, 500)
        draw.rectangle((x0, y0, x1, y1), fill=(255, 255, 255), outline=(120, 120, 120))
        draw.rectangle((x0, y0, x1, y0 + 28), fill=(52, 101, 164))
        draw.text((x0 + 8, y0 + 8), "Document %d" % rng.randrange(100), fill=(255, 255, 255))
        for line in range(y0 + 40, y1 - 12, 14):
            words = " ".join("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 9)))
                             for _ in range(rng.randrange(3, 12)))
            draw.text((x0 + 10, line), words, fill=(20, 20, 20))
    return image


def linear(angle):
    return Image.linear_gradient("L").rotate(angle, resample=Image.BICUBIC, expand=False).resize(SIZE, Image.BICUBIC)


def gradient(kind):
    if kind == 0:
        return Image.merge("RGB", (linear(0), linear(90), Image.new("L", SIZE, 128)))
    if kind == 1:
        return Image.merge("RGB", (Image.radial_gradient("L").resize(SIZE, Image.BICUBIC), linear(45), linear(180)))
    return Image.merge("RGB", (linear(30), Image.radial_gradient("L").resize(SIZE, Image.BICUBIC), linear(300)))


def with_grain(image, sigma):
    grain = Image.effect_noise(SIZE, sigma)
    return Image.merge("RGB", [Image.blend(channel, grain, 0.25) for channel in image.split()])


def noise(rng, kind):
    if kind == 0:
        return Image.frombytes("RGB", SIZE, rng.randbytes(SIZE[0] * SIZE[1] * 3))
    smooth = Image.frombytes("RGB", (SIZE[0] // 8, SIZE[1] // 8), rng.randbytes(SIZE[0] * SIZE[1] * 3 // 64))
    return smooth.resize(SIZE, Image.BICUBIC)


def reduced(backgrounds):
    """Few-colour and grey pictures from the photographs, as RGB."""
    pictures = {}
    for name, colours, dithered, size in FEW_COLOURS:
        photo = Image.open(backgrounds / name).convert("RGB").resize(size, Image.LANCZOS)
        dither = Image.Dither.FLOYDSTEINBERG if dithered else Image.Dither.NONE
        few = photo.quantize(colours, method=Image.Quantize.MEDIANCUT, dither=dither)
        pictures["few/%s-%d" % (pathlib.Path(name).stem, colours)] = few.convert("RGB")
    for name in GREY:
        pictures["grey/" + pathlib.Path(name).stem] = Image.open(backgrounds / name).convert("L").convert("RGB")
    black_and_white = Image.open(backgrounds / BLACK_AND_WHITE).convert("L").resize(SIZE, Image.LANCZOS)
    pictures["grey/%s-black-and-white" % pathlib.Path(BLACK_AND_WHITE).stem] = \
        black_and_white.convert("1").convert("RGB")
    return pictures


def generated():
    rng = random.Random(2027)
    pictures = {}
    for n in range(3):
        pictures["flat/shapes-%d" % n] = shapes(rng, SIZE, palette(rng, 6), 60)
    for n in range(2):
        big = shapes(rng, (SIZE[0] * 2, SIZE[1] * 2), palette(rng, 5), 50)
        pictures["flat/antialiased-%d" % n] = big.resize(SIZE, Image.LANCZOS)
    pictures["flat/chart"] = chart(rng)
    pictures["flat/window"] = window_screen(rng)
    for n in range(3):
        pictures["gradient/smooth-%d" % n] = gradient(n)
        pictures["gradient/grain-%d" % n] = with_grain(gradient(n), 12 + 8 * n)
    pictures["gradient/blurred-shapes"] = shapes(rng, SIZE, palette(rng, 8), 80).filter(ImageFilter.GaussianBlur(24))
    pictures["noise/full"] = noise(rng, 0)
    pictures["noise/blocks"] = noise(rng, 1)
    pictures["noise/grain"] = with_grain(Image.new("RGB", SIZE, (128, 128, 128)), 40)
    return pictures


def main():
    out = pathlib.Path(sys.argv[1])
    backgrounds = unpack_package(out)
    pictures = {}
    for kind, names in (("photo", PHOTOS), ("render", RENDERS)):
        for name in names:
            pictures[kind + "/" + pathlib.Path(name).stem] = Image.open(backgrounds / name).convert("RGB")
    pictures.update(reduced(backgrounds))
    pictures.update(generated())
    for name, image in pictures.items():
        path = out / "bmp" / (name + ".bmp")
        path.parent.mkdir(parents=True, exist_ok=True)
        image.save(path)
    print("%d pictures in %s" % (len(pictures), out / "bmp"))


if __name__ == "__main__":
    main()
