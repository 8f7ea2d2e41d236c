"""What cbf2bmp makes of a file, for the tests that compare a front end's
pictures and refusals with it."""
import struct
import subprocess

from PIL import Image

CUT_BEFORE_THE_MAGIC_ENDS = ("empty file", "cut off inside its header")


def cbf2bmp_answer(cbf2bmp, path, folder):
    """cbf2bmp's answer for `path`: (width, height, RGB bytes, top-down), or
    the reason it gave. The BMP goes into `folder` (made when missing) and
    is removed again."""
    folder.mkdir(exist_ok=True)
    result = subprocess.run([cbf2bmp, "-o", str(folder), str(path)], capture_output=True, text=True)
    if result.returncode != 0:
        reason = result.stderr.strip().split(": ")[-1]
        # cbf2bmp calls a file that ends before or inside the magic a picture
        # cut off; for the library, and so for every other front end, it is
        # no CBF.
        return "not a CBF picture" if reason in CUT_BEFORE_THE_MAGIC_ENDS else reason
    bmp = folder / (path.stem + ".bmp")
    width, height = struct.unpack_from("<ii", bmp.read_bytes(), 18)
    answer = (width, height, b"")
    if width * height:  # Pillow opens no BMP without pixels
        with Image.open(bmp) as image:
            answer = (image.width, image.height, image.convert("RGB").tobytes())
    bmp.unlink()
    return answer
