#!/usr/bin/python3
"""A Qt program's read of a full-HD CBF picture against the desktop
loader's: the six pictures of make_batch (photo-like, flat-colour and
noise, CBF1 and CBF3) read from their files through QImageReader (PyQt5
and PyQt6, each with its build of the plug-in) and through
GdkPixbuf.Pixbuf.new_from_file (the gdk-pixbuf loader), as image viewers
open files. Prints milliseconds per read, best of 20 reads, and the most
memory a read added to the process (its peak resident size, measured in a
fresh process per picture and reader).
  bench/qt_bench.py [BUILD_DIR]   (default: build/release)
"""
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import warnings

from bench_support import best_seconds, pixbuf_loader_env

REPEATS = 20
# make_batch's files in the order it writes them.
KINDS = ["photo CBF1", "photo CBF3", "flat CBF1", "flat CBF3", "noise CBF1", "noise CBF3"]
READERS = ["Qt 5", "Qt 6", "gdk-pixbuf"]


def reader_for(name):
    """A function that reads a picture file and returns its width."""
    if name == "gdk-pixbuf":
        warnings.filterwarnings("ignore", category=ImportWarning)
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        return lambda path: GdkPixbuf.Pixbuf.new_from_file(path).get_width()
    if name == "Qt 5":
        from PyQt5.QtGui import QGuiApplication, QImageReader
    else:
        from PyQt6.QtGui import QGuiApplication, QImageReader
    reader_for.app = QGuiApplication([])
    return lambda path: QImageReader(path).read().width()


def measure(path, name):
    """Runs in a process of its own: prints milliseconds and MiB added."""
    read = reader_for(name)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if read(path) != 1920:
        sys.exit(f"{name} did not read {path}")
    added = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    print(f"{best_seconds(lambda: read(path), REPEATS) * 1000:.2f} {added / 1024:.1f}")


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        subprocess.run([str(build / "bench" / "make_batch"), str(work), "6"], check=True)
        # gdk-pixbuf picks the loader of a file by its MIME type.
        (work / "mime" / "packages").mkdir(parents=True)
        shutil.copy(pathlib.Path(__file__).parent.parent / "pixbuf" / "cbfconv.xml", work / "mime" / "packages")
        subprocess.run(["update-mime-database", str(work / "mime")], check=True, capture_output=True)
        (work / "runtime").mkdir(mode=0o700)
        env = dict(pixbuf_loader_env(build, work), QT_QPA_PLATFORM="offscreen", XDG_DATA_HOME=str(work),
                   XDG_RUNTIME_DIR=str(work / "runtime"))
        print(f"{'picture':12} {'file MB':>8}" + "".join(f" {name + ' ms':>14} {'MiB added':>9}" for name in READERS))
        for path, kind in zip(sorted(work.glob("picture-*.cbf")), KINDS):
            line = f"{kind:12} {path.stat().st_size / 1e6:8.2f}"
            for name in READERS:
                qt = name.split()[-1]
                env["QT_PLUGIN_PATH"] = str(build / "qt" / f"qt{qt}") if name.startswith("Qt") else ""
                said = subprocess.run([sys.executable, __file__, "--measure", str(path), name], check=True, env=env,
                                      capture_output=True, text=True).stdout.split()
                line += f" {float(said[0]):14.2f} {float(said[1]):9.1f}"
            print(line)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--measure":
        measure(sys.argv[2], sys.argv[3])
    else:
        main()
