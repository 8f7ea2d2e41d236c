"""What a Windows user unpacks from the zip, checked without running it.

    check_windows_zip.py ZIP VERSION

The members and their folders; each program and plug-in built for its
folder's processor, with VERSION in its version resource, under its own
name, and no link time; the texts readable by Notepad (UTF-8 with a
byte-order mark, CRLF line ends) and telling a user new to the command
prompt or PowerShell what they need (and what Windows shows them first),
with the same commands in both languages; names
stored as UTF-8 and flagged so.
"""
import re
import sys
import unittest
import zipfile

import pefile

ZIP, VERSION = sys.argv[1], sys.argv[2]

PROGRAMS = {
    "x86/picconv.exe": "I386", "x86/cbf2bmp.exe": "I386", "x86/bmp2cbf.exe": "I386",
    "x86/picfilter.spi": "I386",
    "x64/cbf2bmp.exe": "AMD64", "x64/bmp2cbf.exe": "AMD64", "x64/picfilter.sph": "AMD64",
}
CODEC = {"x86/cbfwic.dll": "I386", "x64/cbfwic.dll": "AMD64"}
TEXTS = ["README.txt", "はじめにお読みください.txt", "LICENSE.txt"]
CODEC_SCRIPTS = ["install-codec.cmd", "uninstall-codec.cmd"]
# What both texts must say: a program run by its full path or found through
# PATH, the folder of each bitness, PNG, -r and wildcards, the plug-in of
# each bitness, and how to read messages sent to a file.
GUIDE = ['"C:\\cbfconv\\x64\\cbf2bmp.exe" *.cbf', "PATH", "C:\\cbfconv\\x64", "x86\\", "PNG", "--png",
         "cbf2bmp -r ", "title*.cbf", "picfilter.spi", "picfilter.sph", "UTF-8", "chcp 65001", "type log.txt"]
# Both also show PowerShell's form of a command by full path, which no
# command prompt runs.
GUIDE += ['& "C:\\cbfconv\\x64\\cbf2bmp.exe" *.cbf', "UTF-16", "Windows 7"]
# What each says in its own words: the system's texts as Windows shows them
# in that language (SmartScreen's window and buttons, unblocking and
# unpacking), the copy to keep before bmp2cbf replaces a CBF file, and the
# list of changes; the Japanese text sums the licence up.
GUIDE_IN = {"README.txt": ["64-bit Windows", "Notepad", "(32 bit)", "not recognized", "Windows protected your PC",
                           '"More info"', '"Run anyway"', '"Unblock"', '"Extract All..."', "Keep a copy",
                           "Changes\r\n-------\r\n" + VERSION, "Open in Terminal", "administrator permission"],
            "はじめにお読みください.txt": ["64 ビット Windows", "メモ帳", "(32 ビット)", "認識されていません",
                                           "WindowsによってPCが保護されました", "「詳細情報」", "「実行」", "「許可する」",
                                           "「すべて展開」", "コピーを", "変更履歴\r\n--------\r\n" + VERSION,
                                           "「ターミナルで開く」", "管理者の権限", "使用許諾について", "英文が優先"]}
CODEC_GUIDE = ["cbfwic.dll", "install-codec.cmd", "uninstall-codec.cmd", "Registered:", "Alt+P", "Content Type"]


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip = zipfile.ZipFile(ZIP)
        cls.names = cls.zip.namelist()
        cls.has_codec = any(name in cls.names for name in CODEC)

    def test_members(self):
        expected = set(PROGRAMS) | set(TEXTS)
        if self.has_codec:
            expected |= set(CODEC) | set(CODEC_SCRIPTS)
        self.assertEqual(sorted(self.names), sorted(expected))
        self.assertEqual(self.names, sorted(self.names, key=lambda n: n.encode()), "members not sorted")

    def test_programs_name_their_version_and_processor(self):
        numbers = [int(part) for part in VERSION.split(".")] + [0]
        for name, machine in {**PROGRAMS, **(CODEC if self.has_codec else {})}.items():
            with self.subTest(name):
                pe = pefile.PE(data=self.zip.read(name))
                self.assertEqual(pefile.MACHINE_TYPE[pe.FILE_HEADER.Machine], "IMAGE_FILE_MACHINE_" + machine)
                self.assertEqual(pe.FILE_HEADER.TimeDateStamp, 0, "link time in the file")
                self.assertTrue(hasattr(pe, "VS_FIXEDFILEINFO"), "no version resource")
                fixed = pe.VS_FIXEDFILEINFO[0]
                self.assertEqual([fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                  fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF], numbers)
                strings = version_strings(pe)
                self.assertEqual(strings.get("FileVersion"), VERSION)
                self.assertEqual(strings.get("ProductVersion"), VERSION)
                self.assertEqual(strings.get("OriginalFilename"), name.split("/")[1])

    def test_plugin_info_names_the_version(self):
        for name in ["x86/picfilter.spi", "x64/picfilter.sph"]:
            self.assertIn(f"picfilter {VERSION} ".encode(), self.zip.read(name), name)

    def test_texts_show_in_notepad(self):
        texts = TEXTS + (CODEC_SCRIPTS if self.has_codec else [])
        for name in texts:
            with self.subTest(name):
                data = self.zip.read(name)
                if name.endswith(".txt"):
                    self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "no byte-order mark")
                else:
                    self.assertFalse(data.startswith(b"\xef\xbb\xbf"), "cmd.exe reads a byte-order mark as a command")
                text = data.decode("utf-8-sig")
                self.assertEqual(text.count("\n"), text.count("\r\n"), "a line end without CR")
                self.assertNotIn("@CODEC@", text)
                self.assertNotIn("@VERSION@", text)
        self.assertIn(VERSION, self.zip.read("README.txt").decode("utf-8-sig"))
        self.assertIn("変換", self.zip.read("はじめにお読みください.txt").decode("utf-8-sig"))

    def test_texts_guide_a_new_user(self):
        commands = {}
        for name, own in GUIDE_IN.items():
            text = self.zip.read(name).decode("utf-8-sig")
            for phrase in GUIDE + own:
                self.assertIn(phrase, text, name)
            for phrase in CODEC_GUIDE:
                self.assertEqual(phrase in text, self.has_codec, f"{name}: {phrase}")
            commands[name] = sorted(re.findall(r"^ +((?:cbf2bmp |bmp2cbf |\"C:).*?)\r$", text, re.MULTILINE))
        self.assertEqual(*commands.values(), "the texts give different commands")
        self.assertGreater(len(commands["README.txt"]), 4)

    def test_japanese_name_is_flagged_utf8(self):
        info = self.zip.getinfo("はじめにお読みください.txt")
        self.assertTrue(info.flag_bits & 0x800, "name not flagged as UTF-8")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
