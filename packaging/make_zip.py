"""Packs a folder into a zip that holds the same bytes for the same files.

    make_zip.py FOLDER ZIP

Members sorted by their names' bytes, all with the time SOURCE_DATE_EPOCH,
no owners or extra fields; names in UTF-8 and flagged so, which is how
Windows' Explorer reads names outside ASCII.
"""
import os
import sys
import time
import zipfile

folder, out = sys.argv[1], sys.argv[2]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
names = sorted(
    (os.path.relpath(os.path.join(top, name), folder).replace(os.sep, "/")
     for top, _, files in os.walk(folder) for name in files),
    key=str.encode)
with zipfile.ZipFile(out, "w") as archive:
    for name in names:
        info = zipfile.ZipInfo(name, stamp)
        info.create_system = 0  # MS-DOS attributes: none set
        info.external_attr = 0
        with open(os.path.join(folder, name), "rb") as member:
            archive.writestr(info, member.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
