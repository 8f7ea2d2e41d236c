#!/usr/bin/python3
"""The desktop loader's speed and memory: the six full-HD pictures of
make_batch (photo-like, flat-colour and noise, CBF1 and CBF3) opened through
GdkPixbuf.PixbufLoader, the whole file in one piece and in pieces of 4096
bytes (as gdk-pixbuf reads files). Prints megabytes of pixels per second,
best of 20 loads, and the most memory a load added to the process (its peak
resident size, measured in a fresh process per picture).
  bench/pixbuf_bench.py [BUILD_DIR]   (default: build/release)
"""
import pathlib
import resource
import subprocess
import sys
import tempfile
import warnings

from bench_support import best_seconds, pixbuf_loader_env

REPEATS = 20
# make_batch's files in the order it writes them.
KINDS = ["photo CBF1", "photo CBF3", "flat CBF1", "flat CBF3", "noise CBF1", "noise CBF3"]


def load(GdkPixbuf, data, piece):
    loader = GdkPixbuf.PixbufLoader.new_with_type("cbf")
    for start in range(0, len(data), piece):
        loader.write(data[start:start + piece])
    loader.close()
    return loader.get_pixbuf()


def measure(path, kind):
    """Runs in a process of its own: prints one line of figures."""
    warnings.filterwarnings("ignore", category=ImportWarning)
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    data = pathlib.Path(path).read_bytes()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    pixbuf = load(GdkPixbuf, data, len(data))
    added = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    megabytes = pixbuf.get_rowstride() * pixbuf.get_height() / 1e6
    del pixbuf
    speeds = []
    for piece in (len(data), 4096):
        speeds.append(megabytes / best_seconds(lambda: load(GdkPixbuf, data, piece), REPEATS))
    print(f"{kind:16} {len(data) / 1e6:8.2f} {megabytes:8.2f} "
          f"{speeds[0]:10.0f} {speeds[1]:10.0f} {added / 1024:10.1f}")


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        subprocess.run([str(build / "bench" / "make_batch"), str(work), "6"], check=True)
        env = pixbuf_loader_env(build, work)
        print(f"{'picture':16} {'file MB':>8} {'pixel MB':>8} {'MB/s whole':>10} {'MB/s 4 KiB':>10} {'added MiB':>10}")
        for path, kind in zip(sorted(work.glob("*.cbf")), KINDS):
            subprocess.run([sys.executable, __file__, "--measure", str(path), kind], check=True, env=env)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--measure":
        measure(sys.argv[2], sys.argv[3])
    else:
        main()
