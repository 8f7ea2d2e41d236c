"""What the package's tests compare with: the native tools of build/native
(or of $CBF_NATIVE_TOOLS, beside its bench/make_batch), the JavaScript module of build/web (or of
$CBF_WEB_MODULE) under Node, the CBF files of the library's own tests, and
pictures drawn here."""
import json
import os
import pathlib
import subprocess

import numpy

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOLS = pathlib.Path(os.environ.get("CBF_NATIVE_TOOLS", ROOT / "build/native/tools"))
WEB_MODULE = pathlib.Path(os.environ.get("CBF_WEB_MODULE", ROOT / "build/web/module/cbfconv.js"))


def library_cases():
    """The seeds of the decoder's fuzz target (good, damaged, not CBF) and the samples."""
    corpus = sorted((ROOT / "tests/fuzz/corpus/cbf").iterdir())
    return corpus + sorted((ROOT / "samples").glob("*.cbf"))


def full_hd_batch(out_dir):
    """make_batch's six 1920x1080 pictures (photo-like, flat, noise; CBF1 and CBF3)."""
    subprocess.run([str(TOOLS.parent / "bench/make_batch"), str(out_dir), "6"], check=True)
    return sorted(pathlib.Path(out_dir).glob("*.cbf"))


def cbf2bmp(path, out_dir):
    """cbf2bmp on one file: (BMP bytes, None) or (None, its reason)."""
    run = subprocess.run([str(TOOLS / "cbf2bmp"), "-q", "-o", str(out_dir), str(path)],
                         capture_output=True, text=True)
    if run.returncode == 0:
        return (pathlib.Path(out_dir) / (path.stem + ".bmp")).read_bytes(), None
    line = run.stderr.strip().splitlines()[-1]
    reason = line[len(f"cbf2bmp: {path}: "):]
    # cbf2bmp calls a file that ends before or inside the magic a picture cut
    # off; for the library, and so for this package, it is no CBF.
    return None, "not a CBF picture" if reason in ("empty file", "cut off inside its header") else reason


def bmp2cbf(path, out_dir, options=()):
    """bmp2cbf on one file with `options`: the CBF file's bytes."""
    subprocess.run([str(TOOLS / "bmp2cbf"), "-q", *options, "-o", str(out_dir), str(path)], check=True)
    return (pathlib.Path(out_dir) / (path.stem + ".cbf")).read_bytes()


def javascript_codes(paths):
    """The JavaScript module's CbfError code for each file (None when it decodes)."""
    script = """
const { decode } = await import(process.argv[1]);
const { readFileSync } = await import("node:fs");
const codes = process.argv.slice(2).map((file) => {
  try { decode(new Uint8Array(readFileSync(file))); return null; } catch (error) { return error.code; }
});
console.log(JSON.stringify(codes));
"""
    run = subprocess.run(["node", "--input-type=module", "-e", script, WEB_MODULE.as_uri(), *map(str, paths)],
                         capture_output=True, text=True, check=True)
    return dict(zip(paths, json.loads(run.stdout)))


def bmp_pixels(bmp):
    """The (height, width, 3) RGB pixels, rows top-down, of a 24-bit bottom-up BMP file."""
    width = int.from_bytes(bmp[18:22], "little", signed=True)
    height = int.from_bytes(bmp[22:26], "little", signed=True)
    stride = (width * 3 + 3) & ~3
    rows = numpy.frombuffer(bmp, numpy.uint8, stride * height, 54).reshape(height, stride)
    return rows[::-1, :width * 3].reshape(height, width, 3)[:, :, ::-1]


def bmp_file(rgb):
    """A 24-bit BMP file of (height, width, 3) RGB pixels."""
    height, width, _ = rgb.shape
    stride = (width * 3 + 3) & ~3
    rows = numpy.zeros((height, stride), numpy.uint8)
    rows[:, :width * 3] = rgb[::-1, :, ::-1].reshape(height, width * 3)
    size = 54 + rows.size
    header = (b"BM" + size.to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
              + (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little")
              + (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(4)
              + rows.size.to_bytes(4, "little") + bytes(16))
    return header + rows.tobytes()


def draw(width, height, kind, seed=1):
    """Pictures with smooth gradients and noise ("photo"), flat areas, or noise alone."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width]
    if kind == "flat":
        colours = numpy.array([[200, 30, 90], [10, 220, 40]], numpy.uint8)
        return colours[(y >= height // 2).astype(int)]
    if kind == "noise":
        return rng.integers(0, 256, (height, width, 3), numpy.uint8)
    photo = numpy.stack([x * 7 + rng.integers(0, 4, x.shape), y * 5, x + y], axis=-1)
    return (photo & 255).astype(numpy.uint8)
