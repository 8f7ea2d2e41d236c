"""cbfconv as installed (never the build tree) against the native tools and
the JavaScript module: the same pixels and reasons as cbf2bmp, the same codes
as the JavaScript module, the same bytes as bmp2cbf; through its own
functions and through Pillow."""
import array
import gc
import io
import mmap
import os
import pathlib
import resource
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest
from PIL import Image, UnidentifiedImageError

import cbfconv
from native import ROOT, bmp2cbf, bmp_file, bmp_pixels, cbf2bmp, draw, full_hd_batch, javascript_codes, library_cases


def test_the_package_under_test_is_installed_not_the_tree():
    assert ROOT not in pathlib.Path(cbfconv.__file__).resolve().parents, cbfconv.__file__
    assert cbfconv.__version__ == (ROOT / "CMakeLists.txt").read_text().split("project(cbfconv VERSION ")[1].split()[0]


def test_every_file_of_the_library_tests_as_cbf2bmp_and_the_javascript_module_see_it(tmp_path):
    cases = library_cases()
    codes = javascript_codes(cases)
    decoded = refused = 0
    for path in cases:
        data = path.read_bytes()
        bmp, reason = cbf2bmp(path, tmp_path)
        if bmp is not None:
            decoded += 1
            expected = bmp_pixels(bmp)
            pixels = cbfconv.decode(data)
            assert pixels.dtype == numpy.uint8 and pixels.flags.c_contiguous, path.name
            numpy.testing.assert_array_equal(pixels, expected, path.name)
            assert codes[path] is None, path.name
            if 0 in expected.shape:  # Pillow refuses a side of 0 for every format
                with pytest.raises(UnidentifiedImageError):
                    Image.open(path)
                continue
            with Image.open(path) as im:
                picture = cbfconv.probe(data)
                assert (im.format, im.mode, im.size) == ("CBF", "RGB", (picture.width, picture.height))
                assert (im.info["aux1"], im.info["aux2"]) == (picture.aux1, picture.aux2)
                numpy.testing.assert_array_equal(numpy.asarray(im), expected, path.name)
        else:
            refused += 1
            with pytest.raises(cbfconv.CbfError) as caught:
                cbfconv.decode(data)
            assert (caught.value.code, str(caught.value)) == (codes[path], reason), path.name
            pillow_refuses(path, reason)
    assert decoded >= 10 and refused >= 10, (decoded, refused)


def test_full_hd_pictures_of_every_kind_as_cbf2bmp_decodes_them(tmp_path):
    for path in full_hd_batch(tmp_path):
        expected = bmp_pixels(cbf2bmp(path, tmp_path)[0])
        numpy.testing.assert_array_equal(cbfconv.decode(path.read_bytes()), expected, path.name)
        with Image.open(path) as im:
            numpy.testing.assert_array_equal(numpy.asarray(im), expected, path.name)


def test_many_decodes_and_refusals_keep_no_memory(tmp_path):
    # 300 full-HD pictures (1.9 GB of arrays) decoded and dropped, and 300
    # refused after their block was obtained: what a leaked block would keep
    # shows in the peak resident size.
    data = full_hd_batch(tmp_path)[0].read_bytes()
    cut = bytearray(data)  # a stream that ends 1000 bytes early: TooLittleData or a cut reference
    cut[20:24] = (int.from_bytes(data[20:24], "little") - 1000).to_bytes(4, "little")
    for _ in range(5):
        cbfconv.decode(data)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(300):
        cbfconv.decode(data)
        with pytest.raises(cbfconv.CbfError):
            cbfconv.decode(cut)
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert grown < 100 * 1024, f"{grown} KiB more at the peak"


def pillow_refuses(path, reason):
    """A damaged CBF file: OSError with the library's reason, at open or at
    load; a file that is not CBF is left to the other plug-ins."""
    head = path.read_bytes()[:28]
    if head[:4] not in (b"CBF1", b"CBF3"):
        try:
            with Image.open(path) as im:
                assert im.format != "CBF", path.name
        except OSError as error:  # the other plug-ins' verdict, not ours
            assert not isinstance(error.__cause__, cbfconv.CbfError), path.name
        return
    try:
        with Image.open(path) as im:
            im.load()
    except UnidentifiedImageError:  # a side of 0, which Pillow refuses for every format
        picture = cbfconv.probe(head)
        assert picture.width == 0 or picture.height == 0, path.name
    except OSError as error:
        assert str(error) == reason, path.name
        assert isinstance(error.__cause__, cbfconv.CbfError)
    else:
        pytest.fail(f"{path.name}: Pillow opened it")


@pytest.mark.parametrize("width, height, kind", [(64, 48, "photo"), (31, 9, "photo"), (40, 24, "flat"),
                                                 (16, 8, "noise"), (1, 1, "flat")])
def test_encode_and_save_write_what_bmp2cbf_writes(tmp_path, width, height, kind):
    rgb = draw(width, height, kind)
    bmp = tmp_path / "picture.bmp"
    bmp.write_bytes(bmp_file(rgb))
    out = tmp_path / "out"
    # --like takes aux1 and aux2 from a CBF file: one with both set in its header.
    like = tmp_path / "like.cbf"
    header = bytearray(bmp2cbf(bmp, out, ["--cbf3"]))
    header[12:20] = (0x12345678).to_bytes(4, "little") + (0xFFFFFFFF).to_bytes(4, "little")
    like.write_bytes(header)
    aligned = width % 8 == 0 and height % 8 == 0
    cases = [([], {}), (["--cbf3"], {"variant": "CBF3"}), (["--like", str(like)], {"aux1": 0x12345678, "aux2": 0xFFFFFFFF})]
    if aligned:
        cases.append((["--cbf1", "--like", str(like)], {"variant": "CBF1", "aux1": 0x12345678, "aux2": 0xFFFFFFFF}))
    for options, arguments in cases:
        expected = bmp2cbf(bmp, out, options)
        assert cbfconv.encode(rgb, **arguments) == expected, options
        saved = io.BytesIO()
        Image.fromarray(rgb).save(saved, format="CBF", **arguments)
        assert saved.getvalue() == expected, options
    if not aligned:
        with pytest.raises(cbfconv.CbfError) as caught:
            cbfconv.encode(rgb, variant="CBF1")
        assert caught.value.code == "NotBlockAligned"


def test_save_then_open_keeps_pixels_and_aux_fields_as_bmp2cbf_like_does(tmp_path):
    rgb = draw(48, 32, "photo")
    first = tmp_path / "first.cbf"
    Image.fromarray(rgb).save(first, aux1=7, aux2=9)  # the format from the extension
    with Image.open(first) as im:
        assert im.info["aux1"] == 7 and im.info["aux2"] == 9
        numpy.testing.assert_array_equal(numpy.asarray(im), rgb)
        again = tmp_path / "again.cbf"
        im.save(again)
        im.save(tmp_path / "changed.cbf", aux2=3, variant="CBF1")
    assert again.read_bytes() == first.read_bytes()
    # From a stream that goes on after the picture: only the picture is read.
    stream = io.BytesIO(first.read_bytes() + b"what follows")
    with Image.open(stream) as im:
        im.load()
        numpy.testing.assert_array_equal(numpy.asarray(im), rgb)
    assert stream.tell() == len(first.read_bytes())
    changed = cbfconv.probe(pathlib.Path(tmp_path / "changed.cbf").read_bytes())
    assert changed == cbfconv.Picture("CBF1", 48, 32, 7, 3)
    assert Image.MIME["CBF"] == "image/x-cbf" and Image.registered_extensions()[".cbf"] == "CBF"
    # Other modes are saved as their RGB conversion; alpha is dropped as bmp2cbf drops it.
    rgba = Image.fromarray(numpy.dstack([rgb, numpy.full(rgb.shape[:2], 40, numpy.uint8)]), "RGBA")
    for im in (rgba, Image.fromarray(rgb).convert("L")):
        saved = io.BytesIO()
        im.save(saved, format="CBF")
        assert saved.getvalue() == cbfconv.encode(numpy.asarray(im.convert("RGB")))


def test_other_formats_still_open_and_bad_arguments_are_refused_by_name(tmp_path):
    rgb = draw(20, 10, "noise")
    for suffix in ("png", "bmp"):
        Image.fromarray(rgb).save(tmp_path / f"x.{suffix}")
        with Image.open(tmp_path / f"x.{suffix}") as im:
            numpy.testing.assert_array_equal(numpy.asarray(im), rgb)
    for call, error in [(lambda: cbfconv.encode(rgb, variant="CBF2"), ValueError),
                        (lambda: cbfconv.encode(rgb, aux1=-1), ValueError),
                        (lambda: cbfconv.encode(rgb, aux2=1 << 32), ValueError),
                        (lambda: cbfconv.encode(rgb.astype(numpy.int32)), TypeError),
                        (lambda: cbfconv.encode(rgb[:, :, :2]), ValueError),
                        (lambda: cbfconv.decode("CBF1"), TypeError)]:
        with pytest.raises(error):
            call()
    # A view with steps is encoded as its pixels, not as the memory under it.
    assert cbfconv.encode(rgb[::2, ::-1]) == cbfconv.encode(numpy.array(rgb[::2, ::-1]))


def test_pillow_limits_apply_and_empty_pictures_decode_to_empty_arrays(monkeypatch, tmp_path):
    path = tmp_path / "big.cbf"
    path.write_bytes(cbfconv.encode(draw(64, 64, "flat")))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 1000)  # a bomb above twice this
    with pytest.raises(Image.DecompressionBombError):
        Image.open(path)
    for shape in [(0, 5, 3), (3, 0, 3), (0, 0, 3)]:
        empty = cbfconv.decode(cbfconv.encode(numpy.zeros(shape, numpy.uint8)))
        assert empty.shape == shape and empty.dtype == numpy.uint8


def test_a_header_that_claims_gigabytes_costs_what_the_file_holds(tmp_path):
    # A 44-byte CBF3 file whose header claims a stream of 4 GiB: under a
    # 2 GiB address-space limit, a read of what the header claims fails
    # with MemoryError; the file is a cut-off one, and says so.
    path = tmp_path / "claims-4-gib.cbf"
    path.write_bytes(struct.pack("<4s6I", b"CBF3", 8, 8, 0, 0, 0xFFFFFF00, 4) + bytes(16))
    script = """
import resource, sys
import cbfconv
from PIL import Image
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
try:
    with Image.open(sys.argv[1]) as im:
        im.load()
except Exception as error:
    print(type(error).__name__, error, sep=": ")
"""
    run = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True,
                         env={**os.environ, "OPENBLAS_NUM_THREADS": "1"}, check=True)
    with pytest.raises(cbfconv.CbfError) as caught:
        cbfconv.decode(path.read_bytes())
    assert caught.value.code == "ShortStream"
    assert run.stdout.strip() == f"OSError: {caught.value}"


def test_the_array_owns_the_decoded_block_and_outlives_the_input():
    data = bytearray((ROOT / "samples/photo-cbf1.cbf").read_bytes())
    expected = cbfconv.decode(bytes(data))
    pixels = cbfconv.decode(data)
    assert pixels.base is not None and type(pixels.base).__name__ == "PyCapsule"
    assert pixels.flags.writeable and pixels.flags.c_contiguous
    data[:] = bytes(len(data))  # the input may be reused at once
    del data
    gc.collect()
    numpy.testing.assert_array_equal(pixels, expected)
    base = pixels.base
    view = pixels[1:3]
    del pixels
    gc.collect()
    assert view.base.base is base and view[0, 0].tolist() == expected[1, 0].tolist()


def test_every_kind_of_bytes_like_input_gives_the_same_picture(tmp_path):
    path = ROOT / "samples/gradient-cbf3.cbf"
    data = path.read_bytes()
    expected = cbfconv.decode(data)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        inputs = {"bytearray": bytearray(data), "memoryview": memoryview(data), "mmap": mapped,
                  "uint8 array": numpy.frombuffer(data, numpy.uint8), "array.array": array.array("B", data),
                  "longer buffer": data + b"what follows the picture"}
        for name, value in inputs.items():
            numpy.testing.assert_array_equal(cbfconv.decode(value), expected, name)
            assert cbfconv.probe(value) == cbfconv.probe(data), name
    with pytest.raises(BufferError):
        cbfconv.decode(memoryview(data)[::2])


def test_threads_decode_and_encode_side_by_side_as_one_thread_does():
    pictures = [draw(64, 48, kind, seed) for kind in ("photo", "flat", "noise") for seed in (1, 2)]
    files = [cbfconv.encode(rgb, variant=variant) for rgb in pictures for variant in ("CBF1", "CBF3")]
    expected = [cbfconv.decode(data) for data in files]

    def work(index):
        data = files[index % len(files)]
        pixels = cbfconv.decode(data)
        again = cbfconv.encode(pixels, variant="CBF1" if index % 2 == 0 else "CBF3")
        return index, pixels, again

    with ThreadPoolExecutor(8) as pool:
        for index, pixels, again in pool.map(work, range(400)):
            numpy.testing.assert_array_equal(pixels, expected[index % len(files)])
            assert again == files[index % len(files)]

