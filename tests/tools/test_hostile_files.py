#!/usr/bin/python3
"""cbf2bmp and bmp2cbf on files that are not what their names say, far
longer than their pictures, or made to exhaust a reader, and on outputs at
the file-name limit and runs killed while writing.

Environment: CBF2BMP and BMP2CBF, the commands (under Wine: wine-run.sh
... .exe); LIMIT_MEMORY=1 caps the tools' address space at 512 MiB (native
builds without sanitizers), so that reading more than a picture needs fails.
"""
import io
import os
import pathlib
import random
import resource
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "testsupport"))
import crafted_files  # noqa: E402
from crafted_files import cbf3  # noqa: E402

CBF2BMP = shlex.split(os.environ["CBF2BMP"])
BMP2CBF = shlex.split(os.environ["BMP2CBF"])
UNDER_WINE = CBF2BMP[-1].endswith(".exe")
LIMIT_MEMORY = os.environ.get("LIMIT_MEMORY") == "1"
MEMORY_CAP = 512 << 20
GIB = 1 << 30
CORPUS = pathlib.Path(__file__).resolve().parents[1] / "fuzz" / "corpus"


def capped():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))


def pattern(width, height):
    """Top-down (r, g, b) pixels that differ from row to row and column to column."""
    return [((x * 7) % 256, (y * 13) % 256, (x + 3 * y) % 256) for y in range(height) for x in range(width)]


def bgr(pixels):
    return [(b, g, r) for r, g, b in pixels]


def with_tail(path, data, tail):
    """`data` followed by `tail` bytes of zeros, sparse."""
    with open(path, "wb") as file:
        file.write(data)
        file.truncate(len(data) + tail)


class HostileFilesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="cbf-hostile-")
        self.root = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def run_tool(self, tool, *args, memory_cap=False):
        # A tool that waits for a writer, or reads an endless device, is
        # stopped here and fails the test.
        return subprocess.run(tool + list(args), cwd=self.root, capture_output=True, text=True, timeout=120,
                              preexec_fn=capped if memory_cap and LIMIT_MEMORY else None)

    def assert_picture(self, path, width, height, pixels):
        if path.endswith(".cbf"):
            back = self.run_tool(CBF2BMP, "-q", "-o", "back", path)
            self.assertEqual(back.returncode, 0, back.stderr)
            path = self.path("back", os.path.basename(path)[:-4] + ".bmp")
        with Image.open(path) as image:
            self.assertEqual(image.size, (width, height))
            self.assertEqual(list(image.convert("RGB").getdata()), pixels, path)

    @unittest.skipIf(UNDER_WINE, "Linux FIFOs, sockets and devices")
    def test_what_is_not_a_regular_file_is_refused_without_waiting(self):
        pixels = pattern(3, 2)
        for tool, good, data, extension in [(CBF2BMP, "good.cbf", cbf3(3, 2, bgr(pixels)), ".cbf"),
                                            (BMP2CBF, "good.bmp", crafted_files.bmp24(3, 2, bgr(pixels[3:] + pixels[:3])),
                                             ".bmp")]:
            with self.subTest(tool=tool[-1]):
                for folder in ["given", "tree"]:
                    os.makedirs(self.path(folder), exist_ok=True)
                    os.mkfifo(self.path(folder, "x" + extension))
                    os.symlink("/dev/zero", self.path(folder, "zero" + extension))
                    with socket.socket(socket.AF_UNIX) as listener:
                        listener.bind(self.path(folder, "socket" + extension))
                    with open(self.path(folder, good), "wb") as file:
                        file.write(data)
                name = tool[-1].rsplit("/", 1)[-1]
                for folder, arguments in [("given", ["given/x" + extension, "given/zero" + extension,
                                                     "given/socket" + extension, "given/" + good]),
                                          ("tree", ["-r", "tree"])]:
                    result = self.run_tool(tool, "-q", "-o", f"out-{name}-{folder}", *arguments)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(sorted(result.stderr.splitlines()),
                                     [f"{name}: {folder}/socket{extension}: not a regular file",
                                      f"{name}: {folder}/x{extension}: not a regular file",
                                      f"{name}: {folder}/zero{extension}: not a regular file"])
                    self.assertEqual(len(os.listdir(self.path(f"out-{name}-{folder}"))), 1)  # the good file
                    for entry in os.listdir(self.path(folder)):
                        os.unlink(self.path(folder, entry))

    @unittest.skipIf(UNDER_WINE, "sparse files of gigabytes")
    def test_only_the_bytes_a_picture_needs_are_read(self):
        width, height = 33, 17
        pixels = pattern(width, height)
        with_tail(self.path("tail.cbf"), cbf3(width, height, bgr(pixels)), 2 * GIB)
        with_tail(self.path("tail.bmp"), crafted_files.bmp24(width, height, bgr(
            [p for y in reversed(range(height)) for p in pixels[y * width:(y + 1) * width]])), 2 * GIB)
        with_tail(self.path("tail.png"), crafted_files.png(width, height, pixels), 2 * GIB)
        colours = [(16 * i, 255 - 16 * i, 7 * i) for i in range(16)]
        indices = [(x + 2 * y) % 16 for y in range(height) for x in range(width)]
        with_tail(self.path("tail-rle.bmp"), crafted_files.bmp_rle8(width, height, [
            i for y in reversed(range(height)) for i in indices[y * width:(y + 1) * width]], bgr(colours)), 2 * GIB)
        with_tail(self.path("zeros.cbf"), b"", 3 * GIB)
        for tool, name, output in [(CBF2BMP, "tail.cbf", "tail.bmp"), (BMP2CBF, "tail.bmp", "tail.cbf"),
                                   (BMP2CBF, "tail-rle.bmp", "tail-rle.cbf"), (BMP2CBF, "tail.png", "tail.cbf")]:
            with self.subTest(name):
                result = self.run_tool(tool, "-q", "-o", "out", name, memory_cap=True)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assert_picture(self.path("out", output), width, height,
                                    [colours[i] for i in indices] if "rle" in name else pixels)
        result = self.run_tool(CBF2BMP, "-q", "-o", "out", "zeros.cbf", memory_cap=True)
        self.assertEqual((result.returncode, result.stderr), (1, "cbf2bmp: zeros.cbf: not a CBF picture\n"))

    @unittest.skipUnless(LIMIT_MEMORY, "address-space limits of a Linux build without sanitizers")
    def test_runs_under_limits_on_threads_and_address_space(self):
        # Pictures of 1600 x 1200 from an editor, made into CBF files.
        Image.effect_noise((1600, 1200), 40).convert("RGB").save(self.path("noise.bmp"))
        made = self.run_tool(BMP2CBF, "-q", "-o", ".", "noise.bmp")
        self.assertEqual(made.returncode, 0, made.stderr)
        names = {CBF2BMP[-1]: [f"p{i}.cbf" for i in range(8)], BMP2CBF[-1]: [f"b{i}.bmp" for i in range(8)]}
        for name in names[CBF2BMP[-1]]:
            os.link(self.path("noise.cbf"), self.path(name))
        for name in names[BMP2CBF[-1]]:
            os.link(self.path("noise.bmp"), self.path(name))
        # Threads get stacks of 1 GiB, of which 1.3 GB holds one: the
        # system starts one worker, and it does all the work.
        def few_threads():
            resource.setrlimit(resource.RLIMIT_STACK, (GIB, GIB))
            resource.setrlimit(resource.RLIMIT_AS, (1300 << 20, 1300 << 20))

        # 200 MB for four workers, each holding a picture of 14 MB at a time.
        def two_hundred_mb():
            resource.setrlimit(resource.RLIMIT_AS, (200_000 << 10, 200_000 << 10))

        for limits, tool, args in [(few_threads, CBF2BMP, ["-j", "4"]), (few_threads, BMP2CBF, ["-j", "4"]),
                                   (two_hundred_mb, CBF2BMP, ["-j", "4"]),
                                   (two_hundred_mb, CBF2BMP, ["--png", "-j", "1"]),
                                   (two_hundred_mb, CBF2BMP, ["--png", "-j", "4"])]:
            with self.subTest(limits=limits.__name__, tool=tool[-1], args=args):
                out = self.path("out")
                shutil.rmtree(out, ignore_errors=True)
                inputs = names[tool[-1]]
                result = subprocess.run(tool + ["-q", "-o", "out"] + args + inputs, cwd=self.root, capture_output=True,
                                        text=True, timeout=300, preexec_fn=limits)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(len(os.listdir(out)), len(inputs))

    @unittest.skipIf(UNDER_WINE, "Linux devices")
    def test_an_output_name_two_inputs_share_is_not_called_converted(self):
        os.makedirs(self.path("t"))
        open(self.path("t", "zero.cbf"), "wb").close()
        result = self.run_tool(BMP2CBF, "-o", "out", "t/zero.cbf", "/dev/zero")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines()[:2], [
            "bmp2cbf: t/zero.cbf: empty file",
            "bmp2cbf: /dev/zero: not converted: t/zero.cbf takes the name out/zero.cbf in this run"])

    @unittest.skipIf(UNDER_WINE, "the resident memory of a Linux process")
    def test_a_picture_that_ends_early_costs_the_rows_it_gave(self):
        # 37000 x 37000 pixels (4 GB as a DIB) claimed by 200 KB, of which
        # 100 bytes are compressed pixels: a few rows.
        huge = CORPUS / "png" / "refused-huge-picture-few-rows.png"
        process = subprocess.Popen(BMP2CBF + ["-o", "out", str(huge)], cwd=self.root, stderr=subprocess.PIPE,
                                   text=True)
        stderr = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)  # the usage of this child alone
        process.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(process.returncode, 1, stderr)
        self.assertIn("compressed pixels cannot be decoded", stderr)
        # ru_maxrss is in KiB. A build without sanitizers takes a few MB;
        # AddressSanitizer's shadow of the block, an eighth of it, is touched.
        self.assertLess(usage.ru_maxrss << 10, GIB)

    def test_pngs_whose_pixels_inflate_past_the_picture_and_odd_idat_chunks(self):
        warning = "the PNG file's compressed pixels go on past the picture; what follows its last row was ignored"
        cases = [  # name, width, height, file arguments, warning
            ("bomb-512mib.png", 4, 4, {"extra_pixel_bytes": 512 << 20}, warning),
            ("bomb-64mib.png", 1, 1, {"extra_pixel_bytes": 64 << 20}, warning),
            ("empty-first-idat.png", 5, 3, {"idat_parts": [0]}, None),
            ("split-idat.png", 5, 3, {"idat_parts": [4, 0, 1, 7]}, None),
        ]
        for name, width, height, arguments, expected in cases:
            with self.subTest(name):
                pixels = pattern(width, height)
                with open(self.path(name), "wb") as file:
                    file.write(crafted_files.png(width, height, pixels, **arguments))
                result = self.run_tool(BMP2CBF, "-q", "-o", "out", name, memory_cap=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, f"bmp2cbf: {name}: warning: {expected}\n" if expected else "")
                self.assert_picture(self.path("out", name[:-4] + ".cbf"), width, height, pixels)

    def test_outputs_at_the_file_name_limit_are_written(self):
        pixels = pattern(2, 2)
        picture = cbf3(2, 2, bgr(pixels))
        names = ["k" * 240 + ".cbf", "k" * 251 + ".cbf", "カ" * 83 + ".cbf"]  # outputs of 244, 255, 253 bytes
        for name in names:
            with open(self.path(name), "wb") as file:
                file.write(picture)
        result = self.run_tool(CBF2BMP, "-q", "-o", "out", *names)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(sorted(os.listdir(self.path("out"))), sorted(n[:-4] + ".bmp" for n in names))
        result = self.run_tool(BMP2CBF, "-q", "-o", "again", *(os.path.join("out", n[:-4] + ".bmp") for n in names))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(sorted(os.listdir(self.path("again"))), sorted(names))
        # An input name at the limit whose output name is longer: the output
        # is named as the name that is too long.
        longest = "k" * 255
        with open(self.path(longest), "wb") as file:
            file.write(picture)
        result = self.run_tool(CBF2BMP, "-q", "-o", "out", longest)
        self.assertEqual(result.returncode, 1)
        unit = "characters" if UNDER_WINE else "bytes"
        self.assertRegex(result.stderr, rf"^cbf2bmp: {longest}: cannot write out.{longest}\.bmp: its name is 259 "
                                        rf"{unit} long, and the file system takes at most 255\r?\n$")

    @unittest.skipIf(UNDER_WINE, "kill -9 of a Linux process")
    def test_a_killed_run_leaves_no_temporary_file(self):
        rng = random.Random(5)
        width, height = 2000, 1500
        runs = bytes(rng.randrange(256) for _ in range(width * height // 64 * 3))
        pixels = [tuple(runs[3 * (i // 64):3 * (i // 64) + 3]) for i in range(width * height)]
        with open(self.path("big.cbf"), "wb") as file:
            file.write(cbf3(width, height, pixels))
        for i in range(20):
            os.makedirs(self.path(f"out{i}"))
            tool = subprocess.Popen(CBF2BMP + ["-q", "-o", f"out{i}", "big.cbf"], cwd=self.root)
            time.sleep(0.002 * i)
            tool.send_signal(signal.SIGKILL)
            tool.wait()
            left = os.listdir(self.path(f"out{i}"))
            self.assertIn(left, [[], ["big.bmp"]], f"killed after {2 * i} ms")
        # What an earlier kind of run, killed, left is cleared by the next
        # run into its folder; others' files stay.
        for name in [".cbfconv-4194305-1.tmp", ".cbfconv-4194305-2.tmp", "notes.tmp"]:
            with open(self.path("out0", name), "wb") as file:
                file.write(b"part")
        result = self.run_tool(CBF2BMP, "-q", "-o", "out0", "big.cbf")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "cbf2bmp: removed 2 temporary files left in out0 by runs that ended before "
                                        "they were done\n")
        self.assertEqual(sorted(os.listdir(self.path("out0"))), ["big.bmp", "notes.tmp"])

    def test_r_clears_the_stale_temporaries_of_every_output_folder_it_writes_into(self):
        picture = cbf3(2, 2, bgr(pattern(2, 2)))
        for name in ["tree/a/p.cbf", "tree/b/c/q.cbf"]:
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            with open(self.path(name), "wb") as file:
                file.write(picture)
        dead = ".cbfconv-4194305-{}.tmp"
        # This test's own process runs, but under Wine its id is no Windows
        # process's.
        alive = [] if UNDER_WINE else [f".cbfconv-{os.getpid()}-1.tmp"]
        left = {"a": [dead.format(1)] + alive, "b/c": [dead.format(2), dead.format(3)] + alive}
        for folder, names in left.items():
            os.makedirs(self.path("rout", folder))
            for name in names:
                with open(self.path("rout", folder, name), "wb") as file:
                    file.write(b"part")
        result = self.run_tool(CBF2BMP, "-q", "-r", "-o", "rout", "tree")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"^cbf2bmp: removed 3 temporary files left in rout[/\\]a, rout[/\\]b[/\\]c "
                                        r"by runs that ended before they were done\n$")
        self.assertEqual(sorted(os.listdir(self.path("rout", "a"))), sorted(["p.bmp"] + alive))
        self.assertEqual(sorted(os.listdir(self.path("rout", "b", "c"))), sorted(["q.bmp"] + alive))
        # Once cleared, nothing is left to say.
        result = self.run_tool(CBF2BMP, "-q", "-r", "-o", "rout", "tree")
        self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
