"""Packs a folder into a zip that holds the same bytes for the same files.

    make_zip.py [--unix] FOLDER ZIP

Members sorted by their names' bytes, all with the time SOURCE_DATE_EPOCH,
no owners or extra fields; names in UTF-8 and flagged so, which is how
Windows' Explorer reads names outside ASCII. With --unix the members are
recorded as made on Unix with mode 0644, which unzip on Linux restores
(MS-DOS attributes give the files mode 0600 there).
"""
import os
import sys
import time
import zipfile

unix = sys.argv[1:2] == ["--unix"]
folder, out = sys.argv[1 + unix], sys.argv[2 + unix]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
names = sorted(
    (os.path.relpath(os.path.join(top, name), folder).replace(os.sep, "/")
     for top, _, files in os.walk(folder) for name in files),
    key=str.encode)
with zipfile.ZipFile(out, "w") as archive:
    for name in names:
        info = zipfile.ZipInfo(name, stamp)
        if unix:
            info.create_system = 3
            info.external_attr = 0o100644 << 16
        else:
            info.create_system = 0  # MS-DOS attributes: none set
            info.external_attr = 0
        with open(os.path.join(folder, name), "rb") as member:
            archive.writestr(info, member.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
