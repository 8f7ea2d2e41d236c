"""cbf2bmp and bmp2cbf in Japanese under a Japanese locale (natively
LANG=ja_JP.UTF-8 with the build's catalogue, under Wine the catalogue
compiled into the program) and in English under C: help, usage errors,
each file's reason (the library's the same in both tools), warnings, the
summary; the progress line on a terminal (natively, one that fits it) or
on a Windows console, and the interrupt line.

CBF2BMP and BMP2CBF hold the programs' command lines (a Wine wrapper and
the .exe for the Windows builds); CBFCONV_LOCALEDIR the build's locale
folder; under Wine CTRL_C_DRIVER the command line of a program that
presses Ctrl-C in a console.
"""
import fcntl
import os
import pty
import select
import shlex
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testsupport"))
from test_tool_habits import FolderTestCase  # noqa: E402
from crafted_files import cbf3, flat_cbf3  # noqa: E402

CBF2BMP = shlex.split(os.environ["CBF2BMP"])
BMP2CBF = shlex.split(os.environ["BMP2CBF"])
UNDER_WINE = CBF2BMP[-1].endswith(".exe")

JAPANESE = {"LANG": "ja_JP.UTF-8"}
ENGLISH = {"LANG": "C"}


def environment(language):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
    env.update(language)
    return env


class JapaneseTest(FolderTestCase):
    def say(self, language, command, *args):
        done = self.run_tool(command, *args, env=environment(language))
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_each_kind_of_message_is_japanese_under_a_japanese_locale_and_english_under_c(self):
        self.write("good.cbf", cbf3(2, 2, [(1, 2, 3)] * 4))
        self.write("text.cbf", b"hello, not a picture")
        self.write("text.bmp", b"hello, not a picture")
        self.write("cut.cbf", b"CBF3" + bytes(10))
        self.write("like.txt", b"no CBF header here")
        # (what is run, what comes out in Japanese, what in English)
        cases = [
            ((CBF2BMP, "--help"), ["使い方: cbf2bmp", "終了ステータス: ", "--png-level N"],
             ["Usage: cbf2bmp", "Exit status:"]),
            ((BMP2CBF, "--help"), ["使い方: bmp2cbf", "--like FILE.cbf", "画像"], ["Usage: bmp2cbf"]),
            ((CBF2BMP, "--bogus"), ["cbf2bmp: '--bogus' は認識できないオプションです",
                                    "詳しくは 'cbf2bmp --help' を実行してください。"],
             ["cbf2bmp: unrecognized option '--bogus'", "Try 'cbf2bmp --help'"]),
            ((CBF2BMP, "-j", "x", "good.cbf"), ["'-j' の引数 'x' は無効です。1 から 1024 までのファイル数を指定してください"],
             ["invalid argument 'x' for '-j'; it takes a number of files from 1 to 1024"]),
            ((BMP2CBF, "--cbf1", "--cbf3", "good.bmp"), ["--cbf1 と --cbf3 は同時に指定できません"],
             ["--cbf1 and --cbf3 exclude each other"]),
            ((CBF2BMP, "good.cbf", "text.cbf", "cut.cbf", "good.cbf"),
             ["cbf2bmp: text.cbf: CBF 画像ではありません", "cbf2bmp: cut.cbf: ファイルが短すぎて CBF ヘッダーが収まりません",
              "cbf2bmp: good.cbf: 警告: 二度以上指定されています", "cbf2bmp: 変換 1、失敗 2、スキップ 0"],
             ["cbf2bmp: text.cbf: not a CBF picture", "cbf2bmp: good.cbf: warning: given more than once",
              "cbf2bmp: 1 converted, 2 failed, 0 skipped"]),
            # The library's reason, in bmp2cbf's words: the same as cbf2bmp's.
            ((BMP2CBF, "--like", "like.txt", "good.bmp"), ["bmp2cbf: like.txt: CBF 画像ではありません"],
             ["bmp2cbf: like.txt: not a CBF picture"]),
            ((BMP2CBF, "text.bmp", "missing.bmp"),
             ["bmp2cbf: text.bmp: BMP ファイルでも PNG ファイルでもありません", "bmp2cbf: missing.bmp: ファイルを開けません",
              "bmp2cbf: 変換 0、失敗 2、スキップ 0"],
             ["bmp2cbf: text.bmp: neither a BMP nor a PNG file", "bmp2cbf: missing.bmp: cannot open the file"]),
        ]
        for args, japanese, english in cases:
            with self.subTest(args=args[1:]):
                status, out, err = self.say(JAPANESE, *args)
                for text in japanese:
                    self.assertIn(text, out + err)
                status_c, out_c, err_c = self.say(ENGLISH, *args)
                self.assertEqual(status, status_c)
                for text in english:
                    self.assertIn(text, out_c + err_c)
                self.assertTrue((out_c + err_c).isascii(), out_c + err_c)

    def test_a_warning_is_japanese(self):
        # A PNG file with a pixel that is not opaque: colour type 6, 1 x 1.
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(b"\x00\x01\x02\x03\x80")) + chunk(b"IEND", b""))
        self.write("see-through.png", png)
        status, _, err = self.say(JAPANESE, BMP2CBF, "see-through.png")
        self.assertEqual(status, 0, err)
        self.assertIn("bmp2cbf: see-through.png: 警告: 完全に不透明でないピクセルがあります。", err)

    @unittest.skipIf(UNDER_WINE, "a Linux terminal and signals")
    def test_progress_line_and_interrupt_line_are_japanese_and_fit_the_terminal(self):
        picture = flat_cbf3(1200, 1200, (10, 20, 30))
        inputs = []
        for i in range(200):
            inputs.append(f"in/p{i:03d}.cbf")
            self.write(inputs[-1], picture)
        # A terminal 40 columns wide: the progress line takes at most 39.
        leader, follower = pty.openpty()
        fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 40, 0, 0))
        tool = subprocess.Popen(CBF2BMP + ["-j", "1", "--png", "-o", "out", *inputs], cwd=self.root,
                                env=environment(JAPANESE), stdout=subprocess.DEVNULL, stderr=follower)
        os.close(follower)
        seen = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and "残り".encode() not in seen:
            if select.select([leader], [], [], 0.5)[0]:
                try:
                    seen += os.read(leader, 4096)
                except OSError:  # the tool has ended
                    break
        tool.send_signal(signal.SIGINT)
        while True:
            try:
                piece = os.read(leader, 4096)
            except OSError:
                break
            if not piece:
                break
            seen += piece
        tool.wait(timeout=60)
        os.close(leader)
        text = seen.decode()
        self.assertEqual(tool.returncode, 130, text)
        self.assertIn("/200 ファイル、", text)
        self.assertIn("cbf2bmp: 中断しました。200 個のファイルのうち ", text)
        for line in text.split("\r"):
            if "ファイル、" in line and "中断" not in line:
                columns = sum(2 if ord(c) >= 0x3000 else 1 for c in line.rstrip("\n").rstrip())
                self.assertLessEqual(columns, 39, line)

    @unittest.skipUnless(UNDER_WINE, "a Windows console's Ctrl-C")
    def test_progress_line_and_interrupt_line_are_japanese_on_a_windows_console(self):
        picture = flat_cbf3(1200, 1200, (10, 20, 30))
        inputs = [f"in/p{i:03d}.cbf" for i in range(120)]
        for name in inputs:
            self.write(name, picture)
        # Ctrl-C once the 111th file is written, well after the progress
        # line's delay (PNG files at level 9 take their time); Wine gives
        # the program a console on a terminal.
        driver = shlex.split(os.environ["CTRL_C_DRIVER"])
        command = driver + [self.path("out"), "p110.png", CBF2BMP[-1], "-j", "1", "--png-level", "9", "-o", "out", *inputs]
        run = subprocess.run(["script", "-qec", shlex.join(command), "/dev/null"], cwd=self.root,
                             env=environment(JAPANESE), stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        text = run.stdout.decode(errors="replace")
        self.assertEqual(run.returncode, 130, text)
        self.assertIn("/120 ファイル、", text)
        self.assertIn("cbf2bmp: 中断しました。120 個のファイルのうち ", text)


if __name__ == "__main__":
    unittest.main()
