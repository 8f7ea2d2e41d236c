"""cbf2bmp and bmp2cbf runs as a whole: what -r finds and says, inputs that
would be replaced by their own output, interrupted and parallel runs that
count what they wrote, a disk that fills up, and the processors a run may
use.

CBF2BMP and BMP2CBF hold the programs' command lines (a Wine wrapper and
the .exe for the Windows builds).
"""
import filecmp
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testsupport"))
from test_tool_habits import FolderTestCase, files_below  # noqa: E402
from crafted_files import cbf3, flat_cbf3  # noqa: E402

CBF2BMP = shlex.split(os.environ["CBF2BMP"])
BMP2CBF = shlex.split(os.environ["BMP2CBF"])
UNDER_WINE = CBF2BMP[-1].endswith(".exe")


class ToolRunsTest(FolderTestCase):
    def test_r_names_the_files_that_are_not_pictures_and_says_when_there_is_none(self):
        self.write("tree/good.cbf", cbf3(1, 1, [(1, 2, 3)]))
        for name, data in [("lower.cbf", b"cbf3" + bytes(40)), ("two.cbf", b"CBF2" + bytes(40)),
                           ("sub/readme.cbf", b"Read me first.\n"), ("Thumbs.db", b"x"), ("desktop.ini", b"x")]:
            self.write("tree/" + name, data)
        run = self.run_tool(CBF2BMP, "-r", "-o", "out", "tree")
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stderr.decode().splitlines()
        self.assertEqual([re.sub(r"[\\/]", "/", line) for line in lines],
                         [f"cbf2bmp: tree/{name}: not a CBF picture; skipped"
                          for name in ["lower.cbf", "sub/readme.cbf", "two.cbf"]])
        self.assertEqual(run.stdout.rstrip(), b"cbf2bmp: 1 converted, 0 failed, 3 skipped; 2 other files ignored")

        # A .cbf file that is empty or ends inside the magic is a picture cut
        # off, not another kind of file; so is an empty picture for bmp2cbf.
        for name, data in [("cut/empty.cbf", b""), ("cut/three.cbf", b"CBF"), ("cut/one.cbf", b"C"),
                           ("cut/ten.cbf", b"CBF3" + bytes(6)), ("cut/good.cbf", cbf3(1, 1, [(1, 2, 3)])),
                           ("cutbmp/empty.bmp", b"")]:
            self.write(name, data)
        run = self.run_tool(CBF2BMP, "-r", "-o", "cutout", "cut")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual([re.sub(r"[\\/]", "/", line) for line in run.stderr.decode().splitlines()],
                         ["cbf2bmp: cut/empty.cbf: empty file", "cbf2bmp: cut/one.cbf: cut off inside its header",
                          "cbf2bmp: cut/ten.cbf: the file is too short to hold a CBF header",
                          "cbf2bmp: cut/three.cbf: cut off inside its header"])
        self.assertEqual(run.stdout.rstrip(), b"cbf2bmp: 1 converted, 4 failed, 0 skipped")
        run = self.run_tool(BMP2CBF, "-r", "-o", "cutout", "cutbmp")
        self.assertEqual((run.returncode, re.sub(rb"[\\/]", b"/", run.stderr).rstrip()),
                         (1, b"bmp2cbf: cutbmp/empty.bmp: empty file"))
        # The folder of the skipped file is not made in the output.
        self.assertEqual(files_below(self.path("out")), ["good.bmp"])

        self.write("bmps/fake.bmp", b"GIF89a, not a BMP")
        self.write("bmps/other.png", b"Not a PNG either")
        self.write("bmps/ok.bmp", self.read("out", "good.bmp"))
        run = self.run_tool(BMP2CBF, "-r", "-o", "cbfs", "bmps")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(run.stderr.splitlines()), 2, run.stderr)
        for line, name in zip(run.stderr.decode().splitlines(), ["fake.bmp", "other.png"]):
            self.assertRegex(line, rf"^bmp2cbf: bmps.{re.escape(name)}: .*; skipped$")

        self.write("notes/a.txt", b"x")
        os.makedirs(self.path("notes", "empty"))
        for tool, words in ((CBF2BMP, "CBF pictures"), (BMP2CBF, "BMP or PNG pictures")):
            run = self.run_tool(tool, "-r", "-o", "none", "notes")
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stderr.decode().splitlines(), [f"{os.path.basename(tool[-1]).split('.')[0]}: "
                                                                f"no {words} below notes"])
            self.assertFalse(os.path.exists(self.path("none")))

    @unittest.skipIf(UNDER_WINE, "symbolic links are made by Linux here")
    def test_a_link_that_leads_back_is_named_itself(self):
        self.write("ev/a.cbf", cbf3(1, 1, [(1, 2, 3)]))
        os.symlink("..", self.path("ev", "loop"))  # back above ev, and so into ev again
        run = self.run_tool(CBF2BMP, "-r", "-q", "-o", "out", "ev")
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"cbf2bmp: ev/loop: a symbolic link to a folder that contains it; not followed\n", run.stderr)
        self.assertNotIn(b"ev/loop/ev:", run.stderr)

    def test_an_input_that_its_output_would_replace_is_refused(self):
        picture = cbf3(2, 1, [(1, 2, 3), (4, 5, 6)])
        self.write("same.bmp", picture)  # a CBF picture under a BMP name
        self.write("linked.cbf", picture)
        os.makedirs(self.path("out"))
        if UNDER_WINE:  # the Windows file system ignores case: the names differ, the file is one
            self.write("upper.BMP", picture)
            cases = [(CBF2BMP, ["same.bmp"], "same.bmp"), (CBF2BMP, ["upper.BMP"], "upper.BMP")]
        else:
            os.link(self.path("linked.cbf"), self.path("out", "linked.bmp"))
            os.symlink(self.path("same.bmp"), self.path("out", "same.bmp"))
            cases = [(CBF2BMP, ["same.bmp"], "same.bmp"), (CBF2BMP, ["-o", "out", "linked.cbf"], "linked.cbf"),
                     (CBF2BMP, ["-o", "out", "same.bmp"], "same.bmp")]
        converted = self.run_tool(CBF2BMP, "-o", "bmp", "same.bmp")
        self.assertEqual(converted.returncode, 0, converted.stderr)
        self.write("same2.cbf", self.read("bmp", "same.bmp"))  # a BMP under a CBF name
        cases.append((BMP2CBF, ["same2.cbf"], "same2.cbf"))
        for tool, args, name in cases:
            before = self.read(name)
            run = self.run_tool(tool, *args)
            self.assertEqual(run.returncode, 1, args)
            lines = run.stderr.decode().splitlines()
            self.assertEqual(len(lines), 1, (args, lines))
            self.assertRegex(lines[0], rf": {re.escape(name)}: not converted: its output .*"
                                       rf"{re.escape(os.path.splitext(name)[0])}\.\w+ is this file itself$", args)
            self.assertEqual(self.read(name), before, args)

    def make_batch(self, count):
        """A tiny file first, then `count` pictures that take a while to
        write and a broken file bigger than them: with more than one job the
        tiny one is started last and the broken one first."""
        self.write("in/a-tiny.cbf", cbf3(1, 1, [(1, 2, 3)]))
        picture = flat_cbf3(1200, 1200, (10, 20, 30))
        inputs = ["in/a-tiny.cbf"]
        for i in range(count):
            inputs.append(f"in/p{i:03d}.cbf")
            self.write(inputs[-1], picture)
        self.write("in/z-broken.cbf", picture[:28] + bytes(2 * len(picture)))
        inputs.append("in/z-broken.cbf")
        return inputs

    @unittest.skipIf(UNDER_WINE, "Linux signals")
    def test_an_interrupted_parallel_run_counts_every_file_written_and_reports_every_failure(self):
        inputs = self.make_batch(150)
        out = self.path("out")
        tool = subprocess.Popen(CBF2BMP + ["--jobs", "3", "-o", out, *inputs], cwd=self.root,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (os.path.isdir(out) and len(os.listdir(out)) >= 6):
            time.sleep(0.002)
        tool.send_signal(signal.SIGINT)
        stdout, stderr = tool.communicate(timeout=60)
        self.assertEqual(tool.returncode, 130)
        written = [name for name in os.listdir(out) if name.endswith(".bmp")]
        self.assertEqual(len(written), len(os.listdir(out)))
        self.assertGreater(len(written), 0)
        self.assertNotIn("a-tiny.bmp", written)
        summary = re.search(rb"(\d+) converted, (\d+) failed, 0 skipped, (\d+) not started", stdout)
        self.assertIsNotNone(summary, stdout)
        self.assertEqual(int(summary[1]), len(written), stdout)
        self.assertEqual(int(summary[1]) + int(summary[2]) + int(summary[3]), len(inputs), stdout)
        self.assertIn(f"interrupted; {len(written)} of {len(inputs)} files converted".encode(), stderr)
        self.assertIn(b"cbf2bmp: in/z-broken.cbf: ", stderr)

    def test_bmp2cbf_jobs_give_the_files_and_messages_of_one_job(self):
        for i in range(12):
            w, h = 8 * (i + 1), 16 if i % 2 else 13
            self.write(f"cbf/p{i:02d}.cbf", cbf3(w, h, [((i * 7 + p) % 256, p % 256, 3) for p in range(w * h)]))
        self.assertEqual(self.run_tool(CBF2BMP, "-q", "-o", "in", "-r", "cbf").returncode, 0)
        self.write("in/p03.bmp", b"BM cut")
        self.write("in/p07.bmp", self.read("in", "p07.bmp")[:100])
        names = sorted(os.listdir(self.path("in")))
        runs = {}
        for jobs in (["-j", "1"], ["--jobs=4"], []):
            out = "out" + "".join(jobs)
            runs[out] = self.run_tool(BMP2CBF, "-o", out, *jobs, *[os.path.join("in", n) for n in names])
        serial = runs.pop("out-j1")
        self.assertEqual(serial.returncode, 1)
        self.assertEqual(len(serial.stderr.splitlines()), 2, serial.stderr)
        for out, run in runs.items():
            self.assertEqual((run.returncode, run.stderr.replace(out.encode(), b"OUT")),
                             (1, serial.stderr.replace(b"out-j1", b"OUT")), out)
            self.assertEqual(sorted(os.listdir(self.path(out))), sorted(os.listdir(self.path("out-j1"))))
            for name in os.listdir(self.path(out)):
                self.assertTrue(filecmp.cmp(self.path(out, name), self.path("out-j1", name), shallow=False), name)

    @unittest.skipIf(UNDER_WINE, "Linux processor affinity")
    def test_the_default_jobs_are_the_processors_the_process_may_use(self):
        usable = sorted(os.sched_getaffinity(0))
        if len(usable) < 3:
            self.skipTest("fewer than 3 processors to choose from")
        inputs = self.make_batch(60)
        tool = subprocess.Popen(CBF2BMP + ["-q", "-o", "out", *inputs], cwd=self.root,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=lambda: os.sched_setaffinity(0, usable[:2]))
        most = 0
        while tool.poll() is None:
            try:
                most = max(most, len(os.listdir(f"/proc/{tool.pid}/task")))
            except FileNotFoundError:
                break
            time.sleep(0.005)
        self.assertEqual(tool.wait(), 1)  # the broken file
        self.assertEqual(most, 3, "the main thread and a worker for each of 2 processors")

    @unittest.skipIf(os.geteuid() != 0, "mounting a small file system needs root")
    def test_a_full_disk_stops_the_run_once(self):
        full = self.path("full")
        os.makedirs(full)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", full], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no small tmpfs can be mounted here: " + mounted.stderr.decode())
        self.addCleanup(subprocess.run, ["umount", full])
        picture = flat_cbf3(600, 600, (1, 2, 3))  # a BMP of 1 MiB
        inputs = []
        for i in range(40):
            inputs.append(f"in/p{i:02d}.cbf")
            self.write(inputs[-1], picture)
        for jobs in ("1", "4"):
            out = os.path.join(full, "out" + jobs)
            run = self.run_tool(CBF2BMP, "-j", jobs, "-o", out, *inputs)
            self.assertEqual(run.returncode, 1, jobs)
            lines = run.stderr.decode().splitlines()
            nospace = [line for line in lines if "No space left" in line or "not enough space" in line]
            self.assertLessEqual(len(nospace), int(jobs), lines)
            # What was not started is said once, at the end, and only when
            # some file was not.
            self.assertFalse(any("no further files" in line for line in lines), lines)
            written = os.listdir(out)
            self.assertTrue(all(name.endswith(".bmp") for name in written), written)  # no temporary file
            summary = re.search(rb"(\d+) converted, (\d+) failed, 0 skipped, (\d+) not started", run.stdout)
            self.assertIsNotNone(summary, run.stdout)
            self.assertEqual(int(summary[1]), len(written))
            self.assertEqual(int(summary[1]) + int(summary[2]) + int(summary[3]), 40)
            self.assertRegex(lines[-1], rf"^cbf2bmp: {summary[3].decode()} files not started for want of space: "
                                        r"in/p\d\d\.cbf, .* and \d+ more$")
            shutil.rmtree(out)


if __name__ == "__main__":
    unittest.main()
