"""CBF1 and CBF3 pictures in Python: numpy arrays and a Pillow plug-in.

Velmora keeps its pictures in a compressed format of its own, CBF. This
package decodes and encodes them with the same C++ library as the cbf2bmp
and bmp2cbf tools, so a picture gives the same pixels, and a damaged file
the same verdict, here as there.

    >>> import cbfconv
    >>> data = open("title.cbf", "rb").read()
    >>> cbfconv.probe(data)
    Picture(variant='CBF1', width=640, height=480, aux1=0, aux2=0)
    >>> pixels = cbfconv.decode(data)          # numpy array (480, 640, 3), RGB
    >>> again = cbfconv.encode(pixels, aux1=7) # bytes of a CBF file

Importing cbfconv also registers the format "CBF" with Pillow, when Pillow
is installed: Image.open("title.cbf") and im.save("title.cbf") (see
cbfconv.CbfImagePlugin).

`data` is any bytes-like object: bytes, bytearray, memoryview, mmap or a
numpy array. decode() and encode() release the GIL while they work, so
threads decode side by side.
"""
from __future__ import annotations

from typing import NamedTuple, Union

import numpy

from . import _cbfconv

__all__ = ["CbfError", "Picture", "probe", "decode", "encode", "VARIANTS", "__version__"]

try:
    from importlib.metadata import version as _version

    __version__: str = _version("cbfconv")
except Exception:  # not installed as a distribution: a build tree
    __version__ = "unknown"

#: What encode() takes as `variant`: "auto" keeps the smaller file.
VARIANTS = ("auto", "CBF1", "CBF3")
_VARIANT_NUMBERS = {"auto": 0, "CBF1": 1, "CBF3": 3}

# Anything that offers the buffer protocol: bytes, bytearray, memoryview,
# mmap.mmap, array.array, a C-contiguous numpy array.
BytesLike = Union[bytes, bytearray, memoryview, "numpy.ndarray"]


class CbfError(Exception):
    """A picture the library refused, or memory that could not be had.

    `code` is the library's name for the reason, the same as the JavaScript
    module's: "NotCbf", "ShortHeader", "ShortStream", "SizeOverflow",
    "StreamTooSmall", "NotBlockAligned", "TruncatedReference",
    "TooMuchData", "TooLittleData", "PartialRunRecord", "BufferTooSmall" or
    "OutOfMemory". The message is the library's words, the reason cbf2bmp
    gives for the same file.
    """

    def __init__(self, code: str, message: str) -> None:
        super().__init__(message)
        self.code = code

    def __reduce__(self):  # pickled with both arguments, for multiprocessing
        return type(self), (self.code, str(self))


class Picture(NamedTuple):
    """What a CBF file's header says: `variant` ("CBF1" or "CBF3"), `width`
    and `height` in pixels, and `aux1` and `aux2`, header fields the format
    does not interpret, which encode() takes back."""

    variant: str
    width: int
    height: int
    aux1: int
    aux2: int


def probe(data: BytesLike) -> Picture:
    """Reads the header at the start of `data` (28 bytes are always enough).

    Raises CbfError when the bytes are not a CBF picture or its header
    describes no picture the library can decode.
    """
    return Picture(*_cbfconv.probe(data)[:5])


def decode(data: BytesLike) -> numpy.ndarray:
    """Decodes a whole CBF file into a numpy array.

    The array is of shape (height, width, 3), dtype uint8, red-green-blue,
    rows top-down, C-contiguous, and owns the block the library decoded into
    (no copy is made). A picture with a side of 0 gives an empty array of
    that shape. Raises CbfError on a damaged file: never half a picture.
    """
    return _cbfconv.decode(data)


def encode(rgb: numpy.ndarray, variant: str = "auto", aux1: int = 0, aux2: int = 0) -> bytes:
    """Encodes pixels into the bytes of a CBF file.

    `rgb` is a uint8 array of shape (height, width, 3), red-green-blue,
    rows top-down. `variant` is "CBF1" (width and height multiples of 8),
    "CBF3", or "auto" (the default): the smaller of the two, CBF3 when the
    size is not a multiple of 8. The bytes are those bmp2cbf writes for the
    same pixels and options (`--cbf1`, `--cbf3`, and aux1 and aux2 as
    `--like` copies them). Raises CbfError for a size the format cannot
    hold (NotBlockAligned, SizeOverflow), TypeError or ValueError for
    arguments of the wrong kind.
    """
    if variant not in _VARIANT_NUMBERS:
        raise ValueError(f'cbfconv: variant must be "auto", "CBF1" or "CBF3", not {variant!r}')
    for name, value in (("aux1", aux1), ("aux2", aux2)):
        if not isinstance(value, int) or not 0 <= value <= 0xFFFFFFFF:
            raise ValueError(f"cbfconv: {name} must be an integer from 0 to 4294967295, not {value!r}")
    pixels = numpy.ascontiguousarray(rgb)
    if pixels.dtype != numpy.uint8:
        raise TypeError(f"cbfconv: the pixels must be uint8, not {pixels.dtype}")
    if pixels.ndim != 3 or pixels.shape[2] != 3:
        raise ValueError(f"cbfconv: the pixels must be of shape (height, width, 3), not {pixels.shape}")
    return _cbfconv.encode(pixels, _VARIANT_NUMBERS[variant], aux1, aux2)


try:
    import PIL.Image  # noqa: F401
except ImportError:  # Pillow is optional: arrays work without it
    pass
else:
    from . import CbfImagePlugin  # noqa: F401  registers "CBF" with Pillow
