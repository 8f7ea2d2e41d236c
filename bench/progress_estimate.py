#!/usr/bin/python3
"""How right the progress line's time left is: cbf2bmp on a terminal over a
mix of pictures whose files say little of their cost (photo-like ones that
compress little, flat ones of many pixels in a few kilobytes), as BMP and
as PNG files. Every progress line's estimate is set beside the time the run
then really took to end; prints, for each run, the estimates at a quarter,
half and three quarters of the run and the mean error over all lines.

  bench/progress_estimate.py [CBF2BMP]   (default: build/release/tools/cbf2bmp)
"""
import os
import pathlib
import pty
import random
import re
import select
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
CBF2BMP = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build/release/tools/cbf2bmp")
os.environ.setdefault("CBF2BMP", CBF2BMP)  # the test helpers read it
os.environ.setdefault("BMP2CBF", CBF2BMP)
sys.path.insert(0, str(ROOT / "tests" / "tools"))
from test_cbf2bmp import cbf3  # noqa: E402
from test_tool_habits import flat_cbf3  # noqa: E402

FILES = 400
LINE = re.compile(rb"\r(\d+)/(\d+) files, [\d.]+ pictures?/s, (\d+) s left")


def make_pictures(folder):
    """Photo-like pictures of 300 x 300 (405 kB each) and flat ones of
    4000 x 3000 (212 kB), one of each in turn."""
    rng = random.Random(7)
    noisy = cbf3(300, 300, [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(90000)])
    flat = flat_cbf3(4000, 3000, (40, 90, 200))
    names = []
    for i in range(FILES):
        name = folder / f"p{i:02d}.cbf"
        name.write_bytes(noisy if i % 2 else flat)
        names.append(str(name))
    return names


def run_on_terminal(command):
    """(seconds since start, estimate of seconds left) per progress line, and
    the run's length."""
    leader, follower = pty.openpty()
    start = time.monotonic()
    # The progress line in English, whatever the user's language.
    english = {name: value for name, value in os.environ.items() if name != "LANGUAGE"} | {"LC_ALL": "C"}
    tool = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=follower, env=english)
    os.close(follower)
    lines = []
    buffered = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 1)
        if not ready:
            if tool.poll() is not None:
                break
            continue
        try:
            chunk = os.read(leader, 4096)
        except OSError:
            break
        if not chunk:
            break
        now = time.monotonic() - start
        buffered += chunk
        # Each line once: what is kept for the next read starts after the
        # last whole line, at the start of one that may still be coming.
        matches = list(LINE.finditer(buffered))
        lines += [(now, int(match[3])) for match in matches]
        rest = buffered[matches[-1].end():] if matches else buffered
        buffered = rest[rest.rfind(b"\r"):] if b"\r" in rest else b""
    tool.wait()
    os.close(leader)
    return lines, time.monotonic() - start


def main():
    cbf2bmp = CBF2BMP
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as work:
        work = pathlib.Path(work)
        names = make_pictures(work)
        print(f"cbf2bmp on {FILES} pictures (half 300x300 photo-like, half flat 4000x3000), load average "
              f"{open('/proc/loadavg').read().split()[0]}\n")
        print("| output | jobs | run, s | left at 1/4: said / real | at 1/2 | at 3/4 | mean error of all lines |")
        print("|---|--:|--:|--:|--:|--:|--:|")
        for output, options in (("BMP", []), ("PNG level 9", ["--png-level", "9"])):
            for jobs in ("1", "4"):
                out = work / f"out-{output}-{jobs}"
                lines, total = run_on_terminal([cbf2bmp, "-j", jobs, *options, "-o", str(out), *names])
                if not lines:
                    print(f"| {output} | {jobs} | {total:.1f} | no progress line | | | |")
                    continue
                cells = []
                for part in (0.25, 0.5, 0.75):
                    at, said = min(lines, key=lambda line: abs(line[0] - part * total))
                    cells.append(f"{said} / {total - at:.1f}")
                error = sum(abs(said - (total - at)) for at, said in lines) / len(lines)
                print(f"| {output} | {jobs} | {total:.1f} | {' | '.join(cells)} | {error:.1f} s |")


if __name__ == "__main__":
    main()
