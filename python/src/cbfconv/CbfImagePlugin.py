"""Pillow plug-in for CBF pictures, registered by ``import cbfconv``.

Opening: ``Image.open("title.cbf")`` gives a picture of mode "RGB" whose
``info`` holds the header's "aux1" and "aux2" (and its "variant"). Files
that do not start with "CBF1" or "CBF3" are left to Pillow's other plug-ins.
Pillow's ``Image.MAX_IMAGE_PIXELS`` applies as it does to every format, and
Pillow refuses a picture with a side of 0 (``cbfconv.decode`` still gives
its empty array).

A damaged file raises ``OSError``, the class Pillow raises for a broken or
truncated file of any format, with the library's reason as its message and
the ``cbfconv.CbfError`` (whose ``code`` names the reason) as its
``__cause__``: at ``Image.open`` when the header itself is damaged, else at
``load()`` (or whatever first needs the pixels).

Saving: ``im.save("title.cbf")`` or ``im.save(f, format="CBF")`` takes
``variant="auto" | "CBF1" | "CBF3"``, ``aux1=`` and ``aux2=``. A picture
opened from a CBF file keeps its aux fields (as ``bmp2cbf --like`` does)
unless they are given. Pictures of other modes are converted to RGB first;
alpha is dropped, as bmp2cbf drops it.
"""
from __future__ import annotations

import os

import numpy
from PIL import Image, ImageFile

from . import CbfError, _cbfconv, decode, encode

MAGICS = (b"CBF1", b"CBF3")


def _accept(prefix: bytes) -> bool:
    return prefix[:4] in MAGICS


def _bad_file(error: CbfError) -> OSError:
    failure = OSError(str(error))
    failure.__cause__ = error
    return failure


class CbfImageFile(ImageFile.ImageFile):
    format = "CBF"
    format_description = "Velmora CBF picture"

    def _open(self) -> None:
        head = self.fp.read(_cbfconv.PROBE_SIZE)
        if not _accept(head):
            raise SyntaxError("not a CBF file")
        try:
            variant, width, height, aux1, aux2, file_bytes = _cbfconv.probe(head)
        except CbfError as error:
            raise _bad_file(error) from error
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "RGB"  # Pillow 10.1 on: mode is a property over _mode
        else:
            self.mode = "RGB"
        self._size = (width, height)
        self.info.update(variant=variant, aux1=aux1, aux2=aux2)
        self.tile = [("CBF", (0, 0) + self.size, 0, (file_bytes,))]


class CbfDecoder(ImageFile.PyDecoder):
    """Reads the whole file from the tile's offset and decodes it at once."""

    _pulls_fd = True

    def decode(self, buffer):
        (file_bytes,) = self.args
        # No more than the file holds: a read reserves what it is asked
        # for, and file_bytes is the header's word. A short file is then
        # the library's ShortStream.
        start = self.fd.tell()
        left = self.fd.seek(0, os.SEEK_END) - start
        self.fd.seek(start)
        data = self.fd.read(min(file_bytes, left))
        try:
            pixels = decode(data)
        except CbfError as error:
            raise _bad_file(error) from error
        self.set_as_raw(pixels, "RGB")
        return -1, 0


def _save(im: Image.Image, fp, filename) -> None:
    options = im.encoderinfo
    variant = options.get("variant", "auto")
    aux1 = options.get("aux1", im.info.get("aux1", 0))
    aux2 = options.get("aux2", im.info.get("aux2", 0))
    rgb = im if im.mode == "RGB" else im.convert("RGB")
    fp.write(encode(numpy.asarray(rgb), variant=variant, aux1=aux1, aux2=aux2))


Image.register_open(CbfImageFile.format, CbfImageFile, _accept)
Image.register_save(CbfImageFile.format, _save)
Image.register_decoder("CBF", CbfDecoder)
Image.register_extension(CbfImageFile.format, ".cbf")
Image.register_mime(CbfImageFile.format, "image/x-cbf")
