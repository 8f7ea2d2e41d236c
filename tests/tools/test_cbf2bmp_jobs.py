"""cbf2bmp --jobs: files converted in parallel are the same files, with the
same messages in the same order and the same exit status, as one at a time.

CBF2BMP holds the command line of the program under test (a Wine wrapper
and the .exe for the Windows build); SAMPLES the folder of sample pictures.
"""
import filecmp
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

COMMAND = shlex.split(os.environ["CBF2BMP"])
SAMPLES = os.environ["SAMPLES"]


class JobsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.root = self.dir.name

    def run_tool(self, *args):
        return subprocess.run(COMMAND + list(args), cwd=self.root, capture_output=True, text=True, timeout=300)

    def make_batch(self):
        """Samples under many names, broken files among them (the largest
        one last, though it is converted first), and two files that become
        the same BMP file (the first is converted, the later reported)."""
        samples = sorted(f for f in os.listdir(SAMPLES) if f.endswith(".cbf"))
        os.makedirs(os.path.join(self.root, "in", "other"))
        files = []
        for i in range(30):
            name = os.path.join("in", f"p{i:02d}-{samples[i % len(samples)]}")
            shutil.copy(os.path.join(SAMPLES, samples[i % len(samples)]), os.path.join(self.root, name))
            files.append(name)
        with open(os.path.join(self.root, "in", "cut.cbf"), "wb") as f:
            f.write(open(os.path.join(SAMPLES, samples[0]), "rb").read()[:40])
        with open(os.path.join(self.root, "in", "text.cbf"), "w") as f:
            f.write("not a picture")
        shutil.copy(os.path.join(SAMPLES, samples[1]), os.path.join(self.root, "in", "other", "p03-same.cbf"))
        shutil.copy(os.path.join(SAMPLES, samples[2]), os.path.join(self.root, "in", "p03-same.dat"))
        files[5:5] = [os.path.join("in", "cut.cbf"), os.path.join("in", "other", "p03-same.cbf")]
        files[17:17] = [os.path.join("in", "text.cbf"), os.path.join("in", "missing.cbf")]
        files.append(os.path.join("in", "p03-same.dat"))
        largest = max(samples, key=lambda f: os.path.getsize(os.path.join(SAMPLES, f)))
        with open(os.path.join(SAMPLES, largest), "rb") as f:
            data = f.read()
        with open(os.path.join(self.root, "in", "big-cut.cbf"), "wb") as f:
            f.write(data[:len(data) // 2])
        files.append(os.path.join("in", "big-cut.cbf"))
        return files

    def test_parallel_runs_give_what_a_serial_run_gives(self):
        files = self.make_batch()
        runs = {}
        for jobs in (["--jobs", "1"], ["--jobs", "4"], ["-j", "13"], []):
            out = "out" + "".join(jobs)
            os.makedirs(os.path.join(self.root, out))
            runs[out] = self.run_tool("-o", out, *jobs, *files)
        serial = runs.pop("out--jobs1")
        self.assertEqual(serial.returncode, 1)
        lines = serial.stderr.splitlines()
        self.assertEqual(len(lines), 5, serial.stderr)
        self.assertIn("p03-same.dat", lines[-2])
        self.assertIn("big-cut.cbf", lines[-1])
        serialDir = os.path.join(self.root, "out--jobs1")
        names = sorted(os.listdir(serialDir))
        self.assertEqual(len(names), 31)
        # The first of the two files that share a BMP name is the one converted.
        self.assertTrue(filecmp.cmp(os.path.join(serialDir, "p03-same.bmp"),
                                    os.path.join(serialDir, "p01-" + sorted(
                                        f for f in os.listdir(SAMPLES) if f.endswith(".cbf"))[1][:-4] + ".bmp"),
                                    shallow=False))
        for out, run in runs.items():
            self.assertEqual(run.returncode, serial.returncode, out)
            self.assertEqual(run.stderr.replace(out, "OUT"), serial.stderr.replace("out--jobs1", "OUT"), out)
            self.assertEqual(sorted(os.listdir(os.path.join(self.root, out))), names, out)
            for name in names:
                self.assertTrue(filecmp.cmp(os.path.join(serialDir, name), os.path.join(self.root, out, name),
                                            shallow=False), f"{out}/{name}")

    def test_the_first_of_same_named_files_is_converted_whatever_their_sizes(self):
        """Bigger files are started first; of files that become the same
        BMP file the first given is converted and every later one is named
        with it and the output in one line."""
        samples = sorted((f for f in os.listdir(SAMPLES) if f.endswith(".cbf")),
                         key=lambda f: os.path.getsize(os.path.join(SAMPLES, f)))
        small, middle, big = samples[0], samples[len(samples) // 2], samples[-1]
        chains = {"one": [small, big], "two": [big, small, middle], "three": [middle, big, small]}
        files = []
        for name, members in chains.items():
            for folder, sample in zip("abc", members):
                os.makedirs(os.path.join(self.root, folder), exist_ok=True)
                shutil.copy(os.path.join(SAMPLES, sample), os.path.join(self.root, folder, name + ".cbf"))
                files.append(os.path.join(folder, name + ".cbf"))
        files += [os.path.join(SAMPLES, sample) for sample in samples]  # more files than workers
        os.makedirs(os.path.join(self.root, "ref"))
        ref = self.run_tool("-o", "ref", "--jobs", "1", *[os.path.join(SAMPLES, s) for s in samples])
        self.assertEqual(ref.returncode, 0, ref.stderr)
        for jobs in ("1", "3", "16"):
            out = os.path.join(self.root, "out" + jobs)
            os.makedirs(out)
            run = self.run_tool("-o", out, "--jobs", jobs, *files)
            self.assertEqual(run.returncode, 1, jobs)
            lines = run.stderr.splitlines()
            self.assertEqual(len(lines), 5, run.stderr)
            for name, members in chains.items():
                winner = os.path.join(self.root, "ref", members[0][:-4] + ".bmp")
                self.assertTrue(filecmp.cmp(os.path.join(out, name + ".bmp"), winner, shallow=False),
                                f"--jobs {jobs}: {name}.bmp")
                for folder in "abc"[1:len(members)]:
                    later = os.path.join(folder, name + ".cbf")
                    self.assertTrue(any(line.startswith(f"cbf2bmp: {later}: ") and
                                        os.path.join("a", name + ".cbf") in line and name + ".bmp" in line
                                        for line in lines), f"{later}: {run.stderr}")

    def test_jobs_must_be_a_whole_number_from_1(self):
        for args in (["--jobs", "0"], ["--jobs", "two"], ["-j", "-3"], ["--jobs", "99999"], ["x.cbf", "--jobs"]):
            run = self.run_tool(*args, "x.cbf")
            self.assertEqual(run.returncode, 2, args)
            self.assertIn("--jobs" if "--jobs" in args else "-j", run.stderr, args)


if __name__ == "__main__":
    unittest.main()
