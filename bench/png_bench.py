#!/usr/bin/python3
"""cbf2bmp's PNG files against Pillow's, at every zlib level, on the pictures
of bench/png_corpus.py: seconds and megabytes of each, their ratios, for all
pictures and for each group of them; for each kind of picture cbf2bmp's
default against Pillow's and ImageMagick's defaults, and cbf2bmp's default
with --png-rgb (24-bit RGB whatever the pixels), which shows what choosing
the colour type costs. Then every file
cbf2bmp wrote is read back by pngcheck and Pillow (levels 0, 9 and the default also by
ImageMagick and gdk-pixbuf) and compared with the BMP's pixels; a file that
a reader turns down or reads differently is named, and the exit status is 1.

cbf2bmp runs once per kind of picture and level (-j 1), timed from start
to exit, writing into /dev/shm, on one processor (taskset), so that it
compresses on one thread as Pillow does; a last run shows the default on
every processor. Pillow saves into memory in this process,
and only the save calls are timed. ImageMagick's mogrify runs once per kind
on the BMP files on the same processor (OMP_NUM_THREADS=1), timed from start
to exit.
  bench/png_bench.py [BUILD_DIR] [--work DIR] [--levels 0,2,6,9] [--repeat K]
  (defaults: build/release, build/png-bench, every level 0 to 9, best of 1)
Pillow's optimize=True runs only when the levels include 9.
"""
import argparse
import collections
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import warnings
import zlib

import PIL
from PIL import Image, features

warnings.filterwarnings("ignore", category=ImportWarning)
import gi  # noqa: E402 (after the filter that keeps its import quiet)
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

from bench_support import best_seconds  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
LEVELS = range(10)
OPTIMIZE = "optimize"
GROUPS = {"photographs": ["photo"], "few-colour and grey photographs": ["few", "grey"],
          "other pictures": ["render", "flat", "gradient", "noise"]}
KIND_NAMES = {"few": "few-colour photographs", "grey": "grey photographs", "flat": "flat drawn art",
              "render": "renders", "photo": "full-colour photographs", "gradient": "gradients", "noise": "noise"}
# PNG's colour types, byte 25 of the file.
COLOUR_TYPES = {0: "grey", 2: "RGB", 3: "palette"}
# Besides the default, the levels whose files ImageMagick and gdk-pixbuf
# read too: stored and the highest.
EVERY_READER_LEVELS = (0, 9)
# Debian's ImageMagick by its full path, so that no other `convert` earlier
# in PATH answers in its place.
IMAGEMAGICK = "/usr/bin/convert"
MOGRIFY = "/usr/bin/mogrify"
RUN_TIMEOUT = 1800
# cbf2bmp gives a file the processors the process may use and no other
# file needs; on one of them it compresses on one thread.
ONE_PROCESSOR = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]

Picture = collections.namedtuple("Picture", "name kind group bmp cbf")
# What a reader should give: (width, height) and RGB bytes, rows top down.
Pixels = collections.namedtuple("Pixels", "size rgb")
# Seconds and bytes of one kind's files.
Figures = collections.namedtuple("Figures", "seconds size")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", type=pathlib.Path, default=ROOT / "build/release")
    parser.add_argument("--work", type=pathlib.Path, default=ROOT / "build/png-bench",
                        help="the pictures' folder, kept between runs")
    parser.add_argument("--levels", type=lambda text: sorted({int(level) for level in text.split(",")}),
                        default=list(LEVELS), help="comma-separated zlib levels (default: 0 to 9)")
    parser.add_argument("--repeat", type=int, default=1, help="best of K runs (default: 1)")
    arguments = parser.parse_args()
    if not set(arguments.levels) <= set(LEVELS) or arguments.repeat < 1:
        parser.error("levels are 0 to 9, --repeat at least 1")
    return arguments


def progress(text):
    print(text, file=sys.stderr, flush=True)


def load_average():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def cpu_model():
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def commit():
    result = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    return result.stdout.strip() or "unknown"


def make_corpus(build, work):
    """The BMP files fresh from png_corpus.py (which reuses the package it
    unpacked into `work`) and their CBF files."""
    for folder in ("bmp", "cbf"):
        shutil.rmtree(work / folder, ignore_errors=True)
    subprocess.run([sys.executable, str(ROOT / "bench/png_corpus.py"), str(work)], check=True, stdout=sys.stderr)
    pictures = []
    for group, kinds in GROUPS.items():
        for kind in kinds:
            bmps = sorted((work / "bmp" / kind).glob("*.bmp"))
            subprocess.run([str(build / "tools/bmp2cbf"), "-q", "-o", str(work / "cbf" / kind), *map(str, bmps)],
                           check=True, timeout=RUN_TIMEOUT)
            pictures += [Picture(kind + "/" + bmp.stem, kind, group, bmp, work / "cbf" / kind / (bmp.stem + ".cbf"))
                         for bmp in bmps]
    return pictures


def output_path(out, level, picture):
    return out / ("level-%s" % level) / picture.kind / (picture.cbf.stem + ".png")


def kinds(pictures):
    return [kind for kinds in GROUPS.values() for kind in kinds if any(p.kind == kind for p in pictures)]


def best_run(command, repeat, **options):
    return best_seconds(lambda: subprocess.run(command, check=True, timeout=RUN_TIMEOUT, **options), repeat)


def run_cbf2bmp(build, pictures, levels, repeat, out, options=()):
    """{level: {kind: Figures}}, the files left in `out` for the checks."""
    figures = {}
    for level in levels:
        progress("cbf2bmp level %d %s" % (level, " ".join(options)))
        figures[level] = {}
        for kind in kinds(pictures):
            members = [picture for picture in pictures if picture.kind == kind]
            folder = output_path(out, level, members[0]).parent
            command = [*ONE_PROCESSOR, str(build / "tools/cbf2bmp"), "-q", "-j", "1", "--png-level", str(level),
                       *options, "-o", str(folder), *(str(picture.cbf) for picture in members)]
            seconds = best_run(command, repeat)
            size = sum(output_path(out, level, picture).stat().st_size for picture in members)
            figures[level][kind] = Figures(seconds, size)
    return figures


def run_imagemagick(pictures, repeat, out):
    """{kind: Figures} of ImageMagick's default PNG files from the BMP files."""
    figures = {}
    progress("ImageMagick")
    for kind in kinds(pictures):
        members = [picture for picture in pictures if picture.kind == kind]
        folder = out / "imagemagick" / kind
        folder.mkdir(parents=True)
        command = [*ONE_PROCESSOR, MOGRIFY, "-path", str(folder), "-format", "png", *(str(p.bmp) for p in members)]
        seconds = best_run(command, repeat, env={**os.environ, "OMP_NUM_THREADS": "1"})
        size = sum((folder / (picture.bmp.stem + ".png")).stat().st_size for picture in members)
        figures[kind] = Figures(seconds, size)
    return figures


def colour_types(out, level, pictures):
    """{kind: Counter of colour-type names} of cbf2bmp's files."""
    types = collections.defaultdict(collections.Counter)
    for picture in pictures:
        with open(output_path(out, level, picture), "rb") as png:
            header = png.read(26)
        types[picture.kind]["%s %d-bit" % (COLOUR_TYPES.get(header[25], header[25]), header[24])] += 1
    return types


def run_on_every_processor(build, work, out):
    """Seconds of one cbf2bmp run at the default level over every picture
    (the folder of CBF files, by kind), with its default jobs on every
    processor the process may use."""
    folder = out / "every-processor"
    start = time.perf_counter()
    subprocess.run([str(build / "tools/cbf2bmp"), "-q", "--png", "-r", "-o", str(folder), str(work / "cbf")],
                   check=True, timeout=RUN_TIMEOUT)
    return time.perf_counter() - start


def pillow_options(key):
    return {"optimize": True} if key == OPTIMIZE else {"compress_level": key}


def save_with_pillow(images, key):
    """Seconds of the save calls alone, and bytes, of one pass over `images`."""
    seconds = size = 0
    for image in images:
        buffer = io.BytesIO()
        start = time.perf_counter()
        image.save(buffer, "PNG", **pillow_options(key))
        seconds += time.perf_counter() - start
        size += buffer.getbuffer().nbytes
    return Figures(seconds, size)


def run_pillow(images, pictures, keys, repeat):
    """{level or OPTIMIZE: {kind: Figures}}, each the best of `repeat` passes."""
    figures = {}
    for key in keys:
        progress("Pillow %s" % (OPTIMIZE if key == OPTIMIZE else "level %d" % key))
        figures[key] = {}
        for kind in kinds(pictures):
            members = [images[picture.name] for picture in pictures if picture.kind == kind]
            passes = [save_with_pillow(members, key) for _ in range(repeat)]
            figures[key][kind] = Figures(min(figures.seconds for figures in passes), passes[0].size)
    return figures


def pngcheck_fault(path, expected):
    """Every reader takes the file and its pixels; pngcheck needs the file alone."""
    result = subprocess.run(["pngcheck", "-q", str(path)], capture_output=True, text=True)
    return None if result.returncode == 0 else "pngcheck: " + (result.stdout + result.stderr).strip()


def pillow_fault(path, expected):
    try:
        with Image.open(path) as image:
            image.load()
            if image.mode not in ("RGB", "P", "L", "1") or image.size != expected.size:
                return "Pillow: mode %s, size %s" % (image.mode, image.size)
            same = image.convert("RGB").tobytes() == expected.rgb
    except Exception as error:
        return "Pillow: %s" % error
    return None if same else "Pillow: other pixels"


def imagemagick_fault(path, expected):
    result = subprocess.run([IMAGEMAGICK, str(path), "rgb:-"], capture_output=True, timeout=RUN_TIMEOUT)
    if result.returncode != 0:
        return "ImageMagick: " + result.stderr.decode(errors="replace").strip()
    return None if result.stdout == expected.rgb else "ImageMagick: other pixels"


def pixbuf_fault(path, expected):
    try:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path))
    except GLib.Error as error:
        return "gdk-pixbuf: " + error.message
    width, height = expected.size
    if (pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels(), pixbuf.get_has_alpha()) != \
            (width, height, 3, False):
        return "gdk-pixbuf: %dx%d, %d channels, alpha %s" % (
            pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels(), pixbuf.get_has_alpha())
    pixels, stride, row = pixbuf.get_pixels(), pixbuf.get_rowstride(), width * 3
    # A row starts every `stride` bytes; the last one may end with its pixels.
    same = all(pixels[y * stride:y * stride + row] == expected.rgb[y * row:(y + 1) * row] for y in range(height))
    return None if same else "gdk-pixbuf: other pixels"


def levels_text(levels):
    return ("level " if len(levels) == 1 else "levels ") + ", ".join(map(str, levels))


def check_outputs(out, pictures, images, levels, default):
    """Reads every file cbf2bmp wrote; returns the lines that say how many
    each reader read as the BMP, and the faults."""
    counts, faults = collections.Counter(), []
    readers = {"pngcheck": pngcheck_fault, "Pillow": pillow_fault,
               "ImageMagick": imagemagick_fault, "gdk-pixbuf": pixbuf_fault}
    every_reader_levels = [level for level in levels if level in (default, *EVERY_READER_LEVELS)]
    expected = {name: Pixels(image.size, image.tobytes()) for name, image in images.items()}
    for level in levels:
        progress("checks of level %d" % level)
        names = list(readers) if level in every_reader_levels else ["pngcheck", "Pillow"]
        for picture in pictures:
            path = output_path(out, level, picture)
            for name in names:
                fault = readers[name](path, expected[picture.name])
                if fault:
                    faults.append("level %d, %s.png: %s" % (level, picture.name, "; ".join(fault.splitlines())))
                else:
                    counts[name] += 1
    files = len(pictures) * len(levels)
    lines = ["%d PNG files of %s: pngcheck accepted %d; Pillow read %d with the same pixels as the BMP"
             % (files, levels_text(levels), counts["pngcheck"], counts["Pillow"])]
    if every_reader_levels:
        lines.append("%d PNG files of %s: ImageMagick read %d and gdk-pixbuf %d with the same pixels as the BMP"
                     % (len(pictures) * len(every_reader_levels), levels_text(every_reader_levels),
                        counts["ImageMagick"], counts["gdk-pixbuf"]))
    return lines, faults


def in_group(figures, groups):
    members = [kind for group in groups for kind in GROUPS[group] if kind in figures]
    return Figures(sum(figures[kind].seconds for kind in members), sum(figures[kind].size for kind in members))


def table_row(label, ours, pillows):
    return "| %s | %.3f | %.2f | %.3f | %.2f | %.3f | %.3f |" % (
        label, ours.seconds, ours.size / 1e6, pillows.seconds, pillows.size / 1e6,
        ours.size / pillows.size, pillows.seconds / ours.seconds)


def print_table(title, rows, cbf2bmp, pillow, groups):
    """`rows`: (label, cbf2bmp's level, Pillow's level or OPTIMIZE); rows
    whose runs were left out are left out."""
    rows = [row for row in rows if row[1] in cbf2bmp and row[2] in pillow]
    if not rows:
        return
    print("\n%s\n" % title)
    print("| | cbf2bmp s | cbf2bmp MB | Pillow s | Pillow MB | size (cbf2bmp/Pillow) | speed (Pillow s / cbf2bmp s) |")
    print("|:--|--:|--:|--:|--:|--:|--:|")
    for label, ours, theirs in rows:
        print(table_row(label, in_group(cbf2bmp[ours], groups), in_group(pillow[theirs], groups)))


def main_rows(default):
    return [("level 2, one thread", 2, 2), ("level 6", 6, 6), ("level 9", 9, 9),
            ("default (level %d) against Pillow's default (level 6)" % default, default, 6),
            ("smallest: level 9 against Pillow optimize=True", 9, OPTIMIZE)]


def usage(build):
    return subprocess.run([str(build / "tools/cbf2bmp"), "--help"], capture_output=True, text=True).stdout


def default_level(build):
    """cbf2bmp's default PNG level, as its --help states it."""
    return int(re.search(r"--png-level N.*?\(default: (\d)\)", usage(build), re.DOTALL).group(1))
LEVEL_ROWS = [("level %d" % level, level, level) for level in LEVELS]


def print_kinds(default, cbf2bmp, rgb, pillow, imagemagick, types):
    """Each kind at the defaults: cbf2bmp, cbf2bmp --png-rgb, Pillow, ImageMagick."""
    if default not in cbf2bmp or 6 not in pillow:
        return
    print("\n## Each kind at the defaults: cbf2bmp level %d, Pillow level 6, ImageMagick's own\n" % default)
    print("| kind | pictures | cbf2bmp MB | s | --png-rgb MB | s | Pillow MB | s | ImageMagick MB | s "
          "| cbf2bmp / smaller of Pillow, ImageMagick | cbf2bmp's colour types |")
    print("|:--|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|:--|")
    total = collections.defaultdict(lambda: [0.0, 0])
    for kind in cbf2bmp[default]:
        columns = [cbf2bmp[default][kind], rgb[default][kind], pillow[6][kind], imagemagick[kind]]
        for i, figures in enumerate(columns):
            total[i][0] += figures.seconds
            total[i][1] += figures.size
        print("| %s | %d | %s | %.3f | %s |" % (
            KIND_NAMES[kind], sum(types[kind].values()),
            " | ".join("%.2f | %.3f" % (f.size / 1e6, f.seconds) for f in columns),
            columns[0].size / min(columns[2].size, columns[3].size),
            ", ".join("%d %s" % (n, name) for name, n in sorted(types[kind].items()))))
    print("| all | %d | %s | %.3f | |" % (
        sum(sum(counter.values()) for counter in types.values()),
        " | ".join("%.2f | %.3f" % (total[i][1] / 1e6, total[i][0]) for i in range(4)),
        total[0][1] / min(total[2][1], total[3][1])))


def imagemagick_version():
    first = subprocess.run([MOGRIFY, "-version"], capture_output=True, text=True).stdout.splitlines()[0]
    return " ".join(first.split()[1:4])


def print_header(arguments, pictures, images, load_before, load_after):
    print("# PNG files: cbf2bmp against Pillow and ImageMagick\n")
    print("Commit %s; %s, %d processors; load average before %s, after %s." % (
        commit(), cpu_model(), os.cpu_count(), load_before, load_after))
    print("Pillow %s with zlib %s; zlib %s in this process (zlib.ZLIB_RUNTIME_VERSION); %s." % (
        PIL.__version__, features.version("zlib"), zlib.ZLIB_RUNTIME_VERSION, imagemagick_version()))
    for group in [*GROUPS, None]:
        members = [picture for picture in pictures if group in (None, picture.group)]
        pixels = sum(images[picture.name].width * images[picture.name].height * 3 for picture in members)
        print("%s: %d pictures, %.2f MB of pixels." % (group or "all", len(members), pixels / 1e6))
    print("Seconds: cbf2bmp's from its start to its exit, one process of -j 1 on one processor per kind and level, "
          "reading and "
          "decoding the CBF files and writing the PNG files into /dev/shm; Pillow's of image.save into memory alone, "
          "in this process, one thread, the BMP files read beforehand. Best of %d. MB are 10^6 bytes."
          % arguments.repeat)


def main():
    arguments = parse_arguments()
    load_before = load_average()
    pictures = make_corpus(arguments.build, arguments.work)
    default = default_level(arguments.build)
    out = pathlib.Path(tempfile.mkdtemp(prefix="png-bench.", dir="/dev/shm"))
    try:
        cbf2bmp = run_cbf2bmp(arguments.build, pictures, arguments.levels, arguments.repeat, out)
        types = colour_types(out, default, pictures) if default in arguments.levels else {}
        # A build from before --png-rgb (measured for a before-and-after)
        # writes 24-bit RGB anyway: its default is what the option gives.
        rgb = cbf2bmp
        if default in arguments.levels and "--png-rgb" in usage(arguments.build):
            rgb = run_cbf2bmp(arguments.build, pictures, [default], arguments.repeat, out / "rgb", ["--png-rgb"])
        imagemagick = run_imagemagick(pictures, arguments.repeat, out)
        every_processor = run_on_every_processor(arguments.build, arguments.work, out)
        images = {}
        for picture in pictures:
            with Image.open(picture.bmp) as image:
                images[picture.name] = image.convert("RGB")
        pillow_keys = arguments.levels + ([OPTIMIZE] if 9 in arguments.levels else [])
        pillow = run_pillow(images, pictures, pillow_keys, arguments.repeat)
        load_after = load_average()
        check_lines, faults = check_outputs(out, pictures, images, arguments.levels, default)
    finally:
        shutil.rmtree(out)
    print_header(arguments, pictures, images, load_before, load_after)
    for title, groups in [("## All pictures", list(GROUPS))] + [("## " + group.capitalize(), [group])
                                                                for group in GROUPS]:
        print("\n" + title)
        print_table("Comparisons:", main_rows(default), cbf2bmp, pillow, groups)
        print_table("Every level:", LEVEL_ROWS, cbf2bmp, pillow, groups)
    print_kinds(default, cbf2bmp, rgb, pillow, imagemagick, types)
    print("\nThe default level on all %d processors cbf2bmp may use, its default jobs: %.3f s for all %d pictures."
          % (len(os.sched_getaffinity(0)), every_processor, len(pictures)))
    print("\n## Reading cbf2bmp's files back\n")
    print("\n".join(check_lines))
    for fault in faults:
        print("- " + fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
