#!/usr/bin/python3
"""The Python package's speed, run by a Python that has cbfconv installed:
  /usr/bin/python3 -m venv --system-site-packages /tmp/cbfconv-venv
  /tmp/cbfconv-venv/bin/pip install --no-index dist/cbfconv-*.whl
  /tmp/cbfconv-venv/bin/python bench/python_bench.py [BUILD_DIR]   (default: build/release)

Prints three tables:
- one file, make_batch's 1920x1080 photo-like CBF1: megabytes of pixels per
  second of the library (decode_file: DecodeCbf into DIB rows, as cbf2bmp,
  and DecodeCbfRgbInto into the rows cbfconv.decode hands out) beside
  cbfconv.decode on the same bytes, best of many decodes taken in turns;
- threads: cbfconv.decode of make_batch's six full-HD pictures and
  cbfconv.encode of its photo-like one, on 1 to N threads of one process,
  megabytes per second in all and the gain over one thread;
- 1,000 pictures of 640x400 (photo-like, flat and noise, CBF1 and CBF3)
  read from files into numpy arrays: by cbfconv.decode on one thread and on
  all, and by a GdkPixbuf.PixbufLoader of the project's loader
  (BUILD_DIR/pixbuf) given each file's bytes, its rows then taken into an
  array.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy

import cbfconv
from bench_support import best_seconds, pixbuf_loader_env

ROUNDS = 5  # turns of the native program and the package on one file
REPEATS = 20  # decodes per turn
MANY = 1000
MANY_SIZE = (640, 400)


def one_file(build, photo):
    data = photo.read_bytes()
    megabytes = cbfconv.decode(data).nbytes / 1e6
    native = {"dib": float("inf"), "rgb": float("inf")}
    package = float("inf")
    for _ in range(ROUNDS):
        said = subprocess.run([str(build / "bench/decode_file"), str(photo), str(REPEATS)],
                              capture_output=True, text=True, check=True).stdout
        for line in said.splitlines():
            way, seconds = line.split()
            native[way] = min(native[way], float(seconds))
        package = min(package, best_seconds(lambda: cbfconv.decode(data), REPEATS))
    print(f"1920x1080 photo-like CBF1, {len(data) / 1e6:.2f} MB of file, {megabytes:.2f} MB of pixels")
    print(f"{'decoder':44} {'ms':>8} {'MB/s':>8} {'of DecodeCbf':>12}")
    rows = [("library DecodeCbf (DIB rows, cbf2bmp)", native["dib"]),
            ("library DecodeCbfRgbInto (RGB rows)", native["rgb"]),
            ("cbfconv.decode (numpy array)", package)]
    for name, seconds in rows:
        print(f"{name:44} {seconds * 1e3:8.2f} {megabytes / seconds:8.0f} {native['dib'] / seconds:12.3f}")
    print()


def on_threads(label, tasks, run, megabytes_each):
    """The tasks shared out among 1 to N threads, each running its share one
    after the other and dropping each result, as a batch job does."""
    counts = sorted({1, 2, 4, 8, os.cpu_count() or 1})
    base = None

    def share(part):
        for task in part:
            run(task)

    print(f"{label:28} {'threads':>8} {'s':>8} {'MB/s':>8} {'gain':>6}")
    for count in counts:
        with ThreadPoolExecutor(count) as pool:
            list(pool.map(share, [tasks[:1]] * count))  # threads started, memory and caches warm
            start = time.perf_counter()
            list(pool.map(share, [tasks[i::count] for i in range(count)]))
            seconds = time.perf_counter() - start
        speed = len(tasks) * megabytes_each / seconds
        base = base or speed
        print(f"{label:28} {count:8} {seconds:8.3f} {speed:8.0f} {speed / base:6.2f}")
    print()


def threads(batch):
    files = [path.read_bytes() for path in sorted(batch.glob("*.cbf"))]
    megabytes = cbfconv.decode(files[0]).nbytes / 1e6
    cpus = os.cpu_count() or 1
    on_threads("decode, six full-HD kinds", [files[i % len(files)] for i in range(40 * cpus)], cbfconv.decode,
               megabytes)
    photo = cbfconv.decode(files[0])
    on_threads("encode CBF1, full-HD photo", [photo] * (4 * cpus), lambda rgb: cbfconv.encode(rgb, "CBF1"),
               megabytes)


def draw(width, height, kind, seed):
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width]
    if kind == "flat":
        return numpy.array([[200, 30, 90], [10, 220, 40]], numpy.uint8)[(y * 3 // height + x * 2 // width) % 2]
    if kind == "noise":
        return rng.integers(0, 256, (height, width, 3), numpy.uint8)
    return ((numpy.stack([x * 7 + rng.integers(0, 4, x.shape), y * 5, x + y], -1)) & 255).astype(numpy.uint8)


def many_pictures(work):
    """MANY files from six pictures, as make_batch writes its batch."""
    folder = work / "many"
    folder.mkdir()
    width, height = MANY_SIZE
    files = [cbfconv.encode(draw(width, height, kind, 1), variant)
             for kind in ("photo", "flat", "noise") for variant in ("CBF1", "CBF3")]
    for i in range(MANY):
        (folder / f"picture-{i:04d}.cbf").write_bytes(files[i % len(files)])
    return sorted(folder.iterdir())


def many(build, work):
    paths = many_pictures(work)
    megapixels = MANY * MANY_SIZE[0] * MANY_SIZE[1] / 1e6
    for path in paths:  # the files in the page cache for every reader alike
        path.read_bytes()
    env = pixbuf_loader_env(build, work)
    cpus = os.cpu_count() or 1
    print(f"{MANY} pictures of {MANY_SIZE[0]}x{MANY_SIZE[1]}, {megapixels:.0f} Mpixel in all, from files into numpy "
          "arrays, each reader in a fresh process; each array dropped before the next, or all kept")
    print(f"{'reader':34} {'threads':>7} {'dropped s':>9} {'kept s':>8} {'Mpixel/s dropped':>17}")
    for reader, threads in (("cbfconv.decode", 1), ("cbfconv.decode", cpus), ("GdkPixbuf.PixbufLoader", 1)):
        seconds = []
        for keep in ("dropped", "kept"):
            said = subprocess.run([sys.executable, __file__, "--many", reader, str(threads), keep, str(paths[0].parent)],
                                  check=True, capture_output=True, text=True, env=env)
            seconds.append(float(said.stdout))
        print(f"{reader:34} {threads:7} {seconds[0]:9.3f} {seconds[1]:8.3f} {megapixels / seconds[0]:17.0f}")
    print()


def pixbuf_reader():
    import warnings

    warnings.filterwarnings("ignore", category=ImportWarning)
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf

    def read(path):
        # By type, as bench/pixbuf_bench.py loads: finding it by content
        # needs the MIME type that the Debian package installs.
        loader = GdkPixbuf.PixbufLoader.new_with_type("cbf")
        loader.write(path.read_bytes())
        loader.close()
        pixbuf = loader.get_pixbuf()
        width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
        rows = numpy.frombuffer(pixbuf.read_pixel_bytes().get_data(), numpy.uint8)
        return numpy.lib.stride_tricks.as_strided(rows, (height, width, 3), (stride, 3, 1)).copy()

    return read


def read_many(reader, threads, keep, folder):
    """Best of three: every file of `folder` into an array; prints seconds."""
    read = pixbuf_reader() if reader.startswith("GdkPixbuf") else lambda path: cbfconv.decode(path.read_bytes())
    paths = sorted(pathlib.Path(folder).iterdir())
    assert read(paths[0]).shape == (MANY_SIZE[1], MANY_SIZE[0], 3)
    with ThreadPoolExecutor(threads) as pool:
        def run():
            arrays = pool.map(read, paths) if threads > 1 else map(read, paths)
            if keep == "kept":
                return list(arrays)
            for _ in arrays:  # each dropped as the next comes
                pass

        print(best_seconds(run, 3))


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
    print(f"cbfconv {cbfconv.__version__} from {pathlib.Path(cbfconv.__file__).parent}, {os.cpu_count()} processors")
    print()
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        batch = work / "batch"
        batch.mkdir()
        subprocess.run([str(build / "bench/make_batch"), str(batch), "6"], check=True)
        one_file(build, batch / "picture-00.cbf")
        threads(batch)
        many(build, work)


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "--many":
        read_many(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
    else:
        main()
