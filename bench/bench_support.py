"""What the Python benchmarks share: the best time of repeated runs, and an
environment in which gdk-pixbuf takes the build's CBF loader."""
import os
import pathlib
import subprocess
import time


def best_seconds(run, repeats):
    """The shortest of `repeats` calls of run(), in seconds."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def pixbuf_loader_env(build, work):
    """os.environ with GDK_PIXBUF_MODULE_FILE naming a loader cache, written
    into `work`, that holds build/'s loader alone."""
    query = subprocess.run(["pkg-config", "--variable=gdk_pixbuf_query_loaders", "gdk-pixbuf-2.0"],
                           capture_output=True, text=True, check=True).stdout.strip()
    cache = pathlib.Path(work) / "loaders.cache"
    with open(cache, "w") as out:
        subprocess.run([query, str(pathlib.Path(build) / "pixbuf" / "libpixbufloader-cbf.so")], check=True, stdout=out)
    return dict(os.environ, GDK_PIXBUF_MODULE_FILE=str(cache))
