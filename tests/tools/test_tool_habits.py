"""cbf2bmp and bmp2cbf as shell and cmd users use them: folder trees with
-r, the option forms, interrupted runs, the progress line, and under Wine
wildcards, Japanese names and batch files through cmd.

CBF2BMP and BMP2CBF hold the programs' command lines (a Wine wrapper and
the .exe for the Windows builds); under Wine CTRL_C_DRIVER holds the
command line of a program that presses Ctrl-C in a console.
"""
import filecmp
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testsupport"))
from crafted_files import cbf3, flat_cbf3  # noqa: E402

CBF2BMP = shlex.split(os.environ["CBF2BMP"])
BMP2CBF = shlex.split(os.environ["BMP2CBF"])
UNDER_WINE = CBF2BMP[-1].endswith(".exe")


def files_below(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


class FolderTestCase(unittest.TestCase):
    """A test with a folder of its own, where the programs run."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        self.addCleanup(self.dir.cleanup)
        self.root = self.dir.name

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def run_tool(self, command, *args, **kwargs):
        return subprocess.run(command + list(args), cwd=self.root, capture_output=True, timeout=300, **kwargs)


class ToolHabitsTest(FolderTestCase):
    def make_tree(self):
        """Five folders that reuse the same names, with files that -r skips."""
        pictures = {}
        for d in range(5):
            for s in range(4):
                name = f"tree/d{d}/s{s:04d}.cbf" if d != 4 else f"tree/d3/deeper/s{s:04d}.cbf"
                data = cbf3(3, 2, [(d, s, 9)] * 6)
                self.write(name, data)
                pictures[name] = data
        self.write("tree/d0/UPPER.CBF", cbf3(1, 1, [(1, 2, 3)]))
        pictures["tree/d0/UPPER.CBF"] = None
        self.write("tree/d1/notes.txt", b"not a picture")
        self.write("tree/d1/fake.cbf", b"BM not a CBF picture")
        return pictures

    def test_a_tree_with_repeated_names_is_mirrored_whole(self):
        pictures = self.make_tree()
        run = self.run_tool(CBF2BMP, "-r", "-o", "out", "tree")
        self.assertEqual(run.returncode, 0)
        # The .cbf file that is no picture is named; the .txt file is counted
        # as what it is.
        self.assertRegex(run.stderr, rb"\Acbf2bmp: tree.d1.fake\.cbf: not a CBF picture; skipped\r?\n\Z")
        self.assertEqual(run.stdout.rstrip(), b"cbf2bmp: 21 converted, 0 failed, 1 skipped; 1 other file ignored")
        expected = sorted(os.path.relpath(name[:-4] + ".bmp", "tree") for name in pictures)
        self.assertEqual(files_below(self.path("out")), expected)
        for name in pictures:  # byte for byte what a run on the one file gives
            single = self.run_tool(CBF2BMP, "-o", "single", name)
            self.assertEqual(single.returncode, 0, name)
            self.assertTrue(filecmp.cmp(self.path("single", os.path.basename(name)[:-4] + ".bmp"),
                                        self.path("out", os.path.relpath(name, "tree")[:-4] + ".bmp"),
                                        shallow=False), name)

    def test_the_same_names_without_r_keep_the_first_and_report_the_rest(self):
        self.make_tree()
        inputs = [f"tree/d{d}/s0000.cbf" for d in range(3)]
        run = self.run_tool(CBF2BMP, "-o", "flat", *inputs)
        self.assertEqual(run.returncode, 1)
        lines = run.stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        for line, later in zip(lines, inputs[1:]):
            self.assertTrue(line.startswith(f"cbf2bmp: {later}: "), line)
            self.assertIn(inputs[0], line)
            self.assertIn("s0000.bmp", line)
        self.assertEqual(os.listdir(self.path("flat")), ["s0000.bmp"])
        single = self.run_tool(CBF2BMP, "-o", "one", inputs[0])
        self.assertTrue(filecmp.cmp(self.path("one", "s0000.bmp"), self.path("flat", "s0000.bmp"), shallow=False))

    def test_bmp2cbf_takes_a_tree_of_bmp_files(self):
        self.make_tree()
        self.assertEqual(self.run_tool(CBF2BMP, "-r", "-q", "-o", "bmps", "tree").returncode, 0)
        self.write("bmps/d1/notes.txt", b"skipped")
        run = self.run_tool(BMP2CBF, "-r", "-o", "back", "bmps")
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(run.stdout.rstrip(), b"bmp2cbf: 21 converted, 0 failed, 0 skipped; 1 other file ignored")
        self.assertEqual(files_below(self.path("back")),
                         [name[:-4] + ".cbf" for name in files_below(self.path("bmps")) if name.endswith(".bmp")])

    @unittest.skipIf(UNDER_WINE, "symbolic links are made by Linux here")
    def test_a_symbolic_link_loop_is_reported_not_followed(self):
        self.make_tree()
        os.symlink("..", self.path("tree", "d2", "up"))
        os.symlink(self.path("tree", "d0"), self.path("tree", "d1", "elsewhere"))
        run = self.run_tool(CBF2BMP, "-r", "-q", "-o", "out", "tree")
        self.assertEqual(run.returncode, 1)
        lines = [line for line in run.stderr.decode().splitlines() if "fake.cbf" not in line]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(os.path.join("tree", "d2", "up"), lines[0])
        self.assertIn("symbolic link", lines[0])
        # A link to a folder elsewhere is followed.
        self.assertIn(os.path.join("d1", "elsewhere", "s0000.bmp"), files_below(self.path("out")))

    def test_option_forms(self):
        self.write("a.cbf", cbf3(1, 1, [(1, 2, 3)]))
        self.write("-dash.cbf", cbf3(1, 1, [(4, 5, 6)]))
        for i, args in enumerate([["--jobs=2", "-o", "o0"], ["-j2", "-oo1"], ["--output=o2"], ["--output", "o3"],
                                  ["-qo", "o4"], ["-o", "o5", "--"], ["-j", "3", "-o", "x", "-j", "5", "--out", "o6"]]):
            run = self.run_tool(CBF2BMP, *args, "a.cbf", *(["-dash.cbf"] if "--" in args else []))
            self.assertEqual((run.returncode, run.stderr), (0, b""), args)
            self.assertTrue(os.path.exists(self.path(f"o{i}", "a.bmp")), args)
        self.assertTrue(os.path.exists(self.path("o5", "-dash.bmp")))
        self.assertFalse(os.path.exists(self.path("x")), "an earlier -o was taken")
        for args, said in ((["--jobs=0", "a.cbf"], "invalid argument '0' for '--jobs'"),
                           (["-j", "a.cbf"], "invalid argument 'a.cbf' for '-j'"),
                           (["--bogus", "a.cbf"], "unrecognized option '--bogus'"),
                           (["a.cbf", "-o"], "option '-o' requires an argument"),
                           (["--help=x"], "option '--help' doesn't allow an argument"),
                           (["-o", "", "a.cbf"], "invalid argument '' for '-o'")):
            run = self.run_tool(CBF2BMP, *args)
            self.assertEqual(run.returncode, 2, args)
            lines = run.stderr.decode().splitlines()
            self.assertEqual(len(lines), 2, lines)
            self.assertTrue(lines[0].startswith("cbf2bmp: " + said), lines)
            self.assertEqual(lines[1], "Try 'cbf2bmp --help' for more information.")

    def test_help_names_the_interrupts_of_this_system(self):
        words = ["Ctrl-C", "Ctrl-Break", "console window"] if UNDER_WINE else ["Ctrl-C", "SIGTERM", "SIGHUP"]
        absent = ["SIG"] if UNDER_WINE else ["Ctrl-Break", "console"]
        askings = [["--help"]]
        if UNDER_WINE:  # as Windows programs are asked, through cmd
            askings.append(["/?"])
        for tool in (CBF2BMP, BMP2CBF):
            name = os.path.basename(tool[-1]).split(".")[0]
            for asking in askings:
                if asking == ["/?"]:
                    run = self.run_tool(tool[:-1], "cmd", "/c", "Z:" + tool[-1].replace("/", "\\"), *asking)
                else:
                    run = self.run_tool(tool, *asking)
                self.assertEqual((run.returncode, run.stderr), (0, b""), (name, asking))
                text = run.stdout.decode().replace("\r\n", "\n")
                self.assertTrue(text.startswith(f"Usage: {name} "), (name, asking, text))
                self.assertIn("130", text)
                for word in words:
                    self.assertIn(word, text, (name, asking))
                for word in absent:
                    self.assertNotIn(word, text, (name, asking))

    @unittest.skipIf(UNDER_WINE, "Linux names are bytes")
    def test_names_that_are_not_utf8_are_shown_as_the_shell_takes_them_back(self):
        names = [b"caf\xe9.cbf",             # Latin-1
                 b"\x8e\xca\x90\x5e.cbf",       # Shift-JIS
                 b"it's \x83\x74.cbf",        # a quote and a space beside them
                 b"\xc0\xaf\xed\xa0\x80.cbf",   # an overlong slash, a UTF-16 surrogate
                 b"line\nbreak.cbf",
                 "写真.cbf".encode()]
        for name in names:
            self.write(name.decode("utf-8", "surrogateescape"), b"not a picture")
        run = self.run_tool(CBF2BMP, "-q", "-o", "out", *(os.fsdecode(name) for name in names))
        self.assertEqual(run.returncode, 1)
        lines = run.stderr.split(b"\n")[:-1]
        self.assertEqual(len(lines), len(names), lines)
        self.assertEqual(lines[0], b"cbf2bmp: 'caf'$'\\351''.cbf': not a CBF picture")
        self.assertEqual(lines[-1], "cbf2bmp: 写真.cbf: not a CBF picture".encode())
        for name, line in zip(names, lines):
            shown = line[len(b"cbf2bmp: "):-len(b": not a CBF picture")]
            self.assertTrue(shown.decode("utf-8"), line)  # readable on any terminal
            echoed = subprocess.run(["bash", "-c", b"printf %s " + shown], capture_output=True, check=True)
            self.assertEqual(echoed.stdout, name, line)

    def make_big_batch(self):
        """Pictures that take a while to write, and what each must become."""
        picture = flat_cbf3(1200, 1200, (10, 20, 30))
        inputs = [f"in/p{i:03d}.cbf" for i in range(120)]
        for name in inputs:
            self.write(name, picture)
        self.assertEqual(self.run_tool(CBF2BMP, "-o", "ref", inputs[0]).returncode, 0)
        return inputs, self.path("ref", "p000.bmp")

    def assert_only_whole_files(self, out, reference, what):
        written = os.listdir(out)
        self.assertTrue(0 < len(written) < 120, f"{what}: {len(written)} files")
        for name in written:
            self.assertTrue(name.endswith(".bmp"), f"{what}: {name} left behind")
            self.assertTrue(filecmp.cmp(reference, os.path.join(out, name), shallow=False), name)

    @unittest.skipIf(UNDER_WINE, "Linux signals")
    def test_an_interrupted_run_leaves_only_whole_files(self):
        inputs, reference = self.make_big_batch()
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            out = self.path(f"out-{sig.name}")
            tool = subprocess.Popen(CBF2BMP + ["-q", "--jobs", "3", "-o", out, *inputs], cwd=self.root,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not (os.path.isdir(out) and
                                                       any(f.endswith(".bmp") for f in os.listdir(out))):
                time.sleep(0.002)
            tool.send_signal(sig)
            _, stderr = tool.communicate(timeout=60)
            self.assertEqual(tool.returncode, status, sig.name)
            self.assertIn(b"interrupted", stderr)
            self.assert_only_whole_files(out, reference, sig.name)

    @unittest.skipUnless(UNDER_WINE, "a Windows console's Ctrl-C")
    def test_ctrl_c_in_a_windows_console_leaves_only_whole_files(self):
        inputs, reference = self.make_big_batch()
        driver = shlex.split(os.environ["CTRL_C_DRIVER"])
        # Wine gives a program a console when it runs on a terminal.
        command = driver + [self.path("out"), "*.bmp", CBF2BMP[-1], "-q", "--jobs", "3", "-o", "out", *inputs]
        run = subprocess.run(["script", "-qec", shlex.join(command), "/dev/null"], cwd=self.root,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(run.returncode, 130, run.stdout)
        self.assert_only_whole_files(self.path("out"), reference, "Ctrl-C")

    @unittest.skipUnless(UNDER_WINE, "a Windows console's closing")
    def test_closing_the_console_window_leaves_only_whole_files(self):
        inputs, reference = self.make_big_batch()
        driver = shlex.split(os.environ["CTRL_C_DRIVER"])
        run = self.run_tool(driver, "--close", self.path("out"), "*.bmp", CBF2BMP[-1], "-q", "--jobs", "3",
                            "-o", "out", *inputs)
        self.assertEqual(run.returncode, 130, run.stderr)
        self.assert_only_whole_files(self.path("out"), reference, "closing the console")

    @unittest.skipIf(UNDER_WINE, "a Linux terminal")
    def test_progress_line_on_a_terminal_only(self):
        picture = flat_cbf3(1000, 1000, (1, 1, 1))
        for i in range(300):
            self.write(f"in/p{i:03d}.cbf", picture)

        # The run is held (SIGSTOP) once its first file is written, and let
        # go again after the first progress line would have come: a run
        # that converts the files faster than the progress line's delay
        # still shows it.
        def on_terminal(*args):
            out = self.path(args[-1])
            leader, follower = pty.openpty()
            tool = subprocess.Popen(CBF2BMP + ["--jobs", "1", *args, "-r", "in"], cwd=self.root,
                                    stdout=subprocess.DEVNULL, stderr=follower)
            os.close(follower)
            seen = b""
            held = fed = False
            started = time.monotonic()
            while True:
                if not held and os.path.isdir(out) and any(n.endswith(".bmp") for n in os.listdir(out)):
                    tool.send_signal(signal.SIGSTOP)
                    held, started = True, time.monotonic()
                if held and not fed and time.monotonic() - started > 1.5:
                    tool.send_signal(signal.SIGCONT)
                    fed = True
                ready, _, _ = select.select([leader], [], [], 0.01 if not fed else 60)
                if not ready:
                    self.assertLess(time.monotonic() - started, 120, seen)
                    if fed:
                        break
                    continue
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                seen += chunk
            os.close(leader)
            self.assertEqual(tool.wait(timeout=60), 0)
            self.assertTrue(fed, seen)
            return seen

        self.assertRegex(on_terminal("-o", "tty"),
                         rb"\r\d+/300 files, \d+ pictures/s, \d+ s left")
        self.assertEqual(on_terminal("-q", "-o", "quiet"), b"")
        piped = self.run_tool(CBF2BMP, "--jobs", "1", "-o", "pipe", "-r", "in")
        self.assertEqual((piped.returncode, piped.stderr), (0, b""))
        self.assertEqual(piped.stdout, b"cbf2bmp: 300 converted, 0 failed, 0 skipped\n")

    @unittest.skipUnless(UNDER_WINE, "cmd expands no wildcards; the program does")
    def test_wildcards_and_japanese_names_through_cmd_and_a_batch_file(self):
        emulator, exe = CBF2BMP[:-1], "Z:" + CBF2BMP[-1].replace("/", "\\")
        for name in ["写真1.cbf", "写真2.cbf", "sub/深い.cbf"]:
            self.write(name, cbf3(2, 1, [(1, 2, 3), (4, 5, 6)]))
        self.write("壊れ.cbf", b"CBF3 cut")
        run = self.run_tool(emulator, "cmd", "/c", exe, "-o", "出力", "写真*.cbf", "sub\\*.cbf", "none*.cbf")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(sorted(os.listdir(self.path("出力"))), ["写真1.bmp", "写真2.bmp", "深い.bmp"])
        # A pattern that matches nothing is named, in UTF-8.
        self.assertEqual(run.stderr.decode("utf-8").splitlines(), ["cbf2bmp: no file matches none*.cbf"])
        run = self.run_tool(emulator, "cmd", "/c", exe, "-o", "壊", "壊*.cbf")
        self.assertIn("壊れ.cbf: ", run.stderr.decode("utf-8"))
        with open(self.path("convert.bat"), "w", newline="\r\n", encoding="cp932") as bat:
            # A pattern in quotes is a pattern too: no Windows name holds ? or *.
            bat.write(f'@echo off\n"{exe}" -q -o "バッチ 出力\\" *.cbf "sub\\?い.cbf" "*.none"\n')
        run = self.run_tool(emulator, "cmd", "/c", "convert.bat")
        self.assertEqual(sorted(os.listdir(self.path("バッチ 出力"))), ["写真1.bmp", "写真2.bmp", "深い.bmp"],
                         run.stderr.decode("utf-8", "replace"))
        self.assertIn("cbf2bmp: no file matches *.none", run.stderr.decode("utf-8"))

    @unittest.skipUnless(UNDER_WINE, "short 8.3 names of a Windows file system")
    def test_a_wildcard_takes_long_names_only_not_their_short_names(self):
        emulator, exe = CBF2BMP[:-1], "Z:" + CBF2BMP[-1].replace("/", "\\")
        for name in ["a.cbf", "a.cbf_bak", "b.cbfx", "title.cbf~", "C.CBF"]:
            self.write(name, cbf3(1, 1, [(1, 2, 3)]))
        listing = self.run_tool(emulator, "cmd", "/c", "dir", "/x").stdout.decode("utf-8", "replace")
        self.assertRegex(listing, r"(?i)~\w*\.CBF +b\.cbfx", "Wine gave b.cbfx no short name ending .CBF")
        run = self.run_tool(emulator, "cmd", "/c", exe, "-o", "out", "*.cbf")
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["C.bmp", "a.bmp"])


class StandardStreamsTest(FolderTestCase):
    """'-' as FILE: standard input in, the picture on standard output."""

    def setUp(self):
        super().setUp()
        self.picture = cbf3(3, 2, [(1, 2, 3), (4, 5, 6), (7, 8, 9)] * 2)
        self.write("a.cbf", self.picture)
        for args, folder in ((["a.cbf"], "ref"), (["--png", "a.cbf"], "ref")):
            self.assertEqual(self.run_tool(CBF2BMP, "-q", "-o", folder, *args).returncode, 0)
        self.assertEqual(self.run_tool(BMP2CBF, "-q", "-o", "ref", "ref/a.bmp").returncode, 0)

    def piped(self, command, data, *args):
        """The tool run with `data` through a pipe (a writer that is no file)."""
        tool = subprocess.Popen(command + list(args), cwd=self.root, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = tool.communicate(data, timeout=120)
        return tool.returncode, out, err

    def test_each_tool_reads_a_pipe_and_a_redirected_file_and_writes_its_picture_out(self):
        cases = [(CBF2BMP, [], self.picture, "ref/a.bmp"), (CBF2BMP, ["--png"], self.picture, "ref/a.png"),
                 (BMP2CBF, [], self.read("ref", "a.bmp"), "ref/a.cbf"),
                 (BMP2CBF, [], self.read("ref", "a.png"), "ref/a.cbf")]
        for tool, options, data, expected in cases:
            what = (os.path.basename(tool[-1]), options, expected)
            self.assertEqual(self.piped(tool, data, *options, "-"), (0, self.read(expected), b""), what)
            self.write("in.bin", data)
            with open(self.path("in.bin"), "rb") as source:
                run = self.run_tool(tool, *options, "-", stdin=source)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (0, self.read(expected), b""), what)
        self.assertEqual(sorted(os.listdir(self.root)), ["a.cbf", "in.bin", "ref"])

    def test_with_other_files_the_words_go_to_stderr_and_a_repeat_is_read_once(self):
        code, out, err = self.piped(CBF2BMP, self.picture, "-o", "out", "-", "a.cbf", "-")
        self.assertEqual((code, out), (0, self.read("ref", "a.bmp")), err)
        self.assertEqual(err.decode().splitlines(), ["cbf2bmp: -: warning: given more than once",
                                                     "cbf2bmp: 2 converted, 0 failed, 0 skipped"])
        self.assertEqual(os.listdir(self.path("out")), ["a.bmp"])

    def test_a_picture_on_standard_output_needs_no_output_folder_and_leaves_it_alone(self):
        # A stale temporary file of a killed run stays where no file is written.
        stale = ".cbfconv-4194305-1.tmp"
        self.write(stale, b"left by a run that was killed")
        self.assertEqual(self.piped(CBF2BMP, self.picture, "-"), (0, self.read("ref", "a.bmp"), b""))
        self.assertTrue(os.path.exists(self.path(stale)))
        if not CBF2BMP[-1].endswith(".exe"):  # a current folder in which no file can be made
            run = subprocess.run(CBF2BMP + ["-"], cwd="/proc", input=self.picture, capture_output=True, timeout=120)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (0, self.read("ref", "a.bmp"), b""))

    def test_bad_input_on_a_pipe_is_named_and_fails(self):
        flood = b"CBF3" + struct.pack("<6I", 4000, 4000, 0, 0, 0xFFFFFFF0, 0) + bytes(1 << 20)
        for tool, data, said in ((CBF2BMP, b"", "empty file"), (CBF2BMP, b"BM", "not a CBF picture"),
                                 (CBF2BMP, flood, "compressed data"), (BMP2CBF, b"GIF89a", "neither a BMP nor a PNG")):
            code, out, err = self.piped(tool, data, "-")
            self.assertEqual((code, out), (1, b""), (said, err))
            self.assertRegex(err.decode(), rf"^\w+: -: .*{said}", said)

    def test_o_dash_is_refused_and_makes_no_folder(self):
        run = self.run_tool(CBF2BMP, "-o", "-", "a.cbf")
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"invalid argument '-' for '-o'", run.stderr)
        self.assertIn(b"standard output", run.stderr)
        self.assertFalse(os.path.exists(self.path("-")))

    def test_no_picture_is_written_to_a_terminal_nor_read_from_one(self):
        # script(1) runs the tool on a terminal of its own (under Wine that
        # gives it a console), with one of its streams redirected.
        for redirect, said in (("< a.cbf", "standard output is a terminal"),
                               ("> piped.bin", "standard input is a terminal")):
            command = f"{shlex.join(CBF2BMP)} - {redirect}"
            run = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=self.root, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=120)
            self.assertEqual(run.returncode, 1, (said, run.stdout))
            self.assertIn(said, re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\r?\n", "", run.stdout.decode()))
            self.assertNotIn(b"BM6", run.stdout)
        self.assertEqual(self.read("piped.bin"), b"")


class RunWordsTest(FolderTestCase):
    def test_a_file_named_twice_is_converted_once_with_one_warning(self):
        self.write("a/x.cbf", cbf3(1, 1, [(1, 2, 3)]))
        self.write("a/y.cbf", cbf3(1, 1, [(3, 2, 1)]))
        run = self.run_tool(CBF2BMP, "-o", "w2", "a/x.cbf", "a/y.cbf", "a/x.cbf", os.path.join(".", "a", "x.cbf"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr.decode().splitlines(),
                         ["cbf2bmp: a/x.cbf: warning: given more than once",
                          f"cbf2bmp: {os.path.join('.', 'a', 'x.cbf')}: warning: the same file as a/x.cbf, "
                          "given more than once"])
        self.assertEqual(run.stdout.rstrip(), b"cbf2bmp: 2 converted, 0 failed, 0 skipped")
        self.assertEqual(sorted(os.listdir(self.path("w2"))), ["x.bmp", "y.bmp"])

    @unittest.skipIf(UNDER_WINE, "Linux shells")
    def test_names_with_shell_characters_are_quoted_to_paste_back(self):
        names = ["it's.cbf", "two words.cbf", "$HOME.cbf", "a;b.cbf", "~tilde.cbf", "star*.cbf", "plain-1_2.cbf",
                 "mid~dle#.cbf"]
        for name in names:
            self.write(name, b"not a picture")
        run = self.run_tool(CBF2BMP, "-q", "-o", "out", *names)
        lines = run.stderr.decode().splitlines()
        self.assertEqual(len(lines), len(names), lines)
        self.assertEqual(lines[0], "cbf2bmp: 'it'\\''s.cbf': not a CBF picture")
        self.assertEqual(lines[-2:], ["cbf2bmp: plain-1_2.cbf: not a CBF picture",
                                      "cbf2bmp: mid~dle#.cbf: not a CBF picture"])
        for name, line in zip(names, lines):
            shown = line[len("cbf2bmp: "):-len(": not a CBF picture")]
            echoed = subprocess.run(["bash", "-c", "printf %s " + shown], cwd=self.root, capture_output=True,
                                    check=True)
            self.assertEqual(echoed.stdout.decode(), name, line)

    @unittest.skipIf(UNDER_WINE, "Linux's /proc")
    def test_an_output_folder_where_nothing_can_be_made_says_so(self):
        self.write("a.cbf", cbf3(1, 1, [(1, 2, 3)]))
        run = self.run_tool(CBF2BMP, "-o", "/proc/x", "a.cbf")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr.decode().splitlines(),
                         ["cbf2bmp: cannot make the output folder /proc/x: no file can be made in /proc "
                          "(No such file or directory)"])


if __name__ == "__main__":
    unittest.main()
