// cbfconv_module.cpp — the extension cbfconv._cbfconv: the library's face for
// Python, probe, decode and encode, which cbfconv/__init__.py wraps.
//
// Pictures cross the boundary as numpy arrays of shape (height, width, 3),
// red-green-blue rows top-down, the layout of Pillow's "RGB" mode. decode()
// hands out the very block the library decoded into: the array's base is a
// capsule that frees it. The library works with the GIL released, on the
// caller's buffer, which stays exported (a bytearray cannot be resized, an
// mmap not closed) until the call returns.
//
// A refusal of the library is a RefusedPicture here, turned into
// cbfconv.CbfError(code, message) by the translator registered below.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"

namespace py = pybind11;

namespace {

struct RefusedPicture {
  cbf::CbfResult result;
};

void Check(cbf::CbfResult result) {
  if (result != cbf::CbfResult::Ok) throw RefusedPicture{result};
}

// The bytes of any C-contiguous buffer: bytes, bytearray, memoryview, mmap,
// a numpy array. Released when it goes out of scope.
class FileBytes {
 public:
  explicit FileBytes(const py::object& data) {
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~FileBytes() { PyBuffer_Release(&view_); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// (variant, width, height, aux1, aux2, fileBytes) of the picture whose file
// starts with `data`; fileBytes is what a decode reads of the file.
py::tuple Probe(const py::object& data) {
  const FileBytes file(data);
  cbf::CbfPicture picture;
  Check(cbf::ProbeCbf(file.data(), file.size(), &picture));
  const char* variant = picture.variant == cbf::CbfVariant::Cbf1 ? "CBF1" : "CBF3";
  return py::make_tuple(variant, picture.header.width, picture.header.height, picture.header.aux1, picture.header.aux2,
                        picture.fileBytes);
}

// The whole file's picture as a (height, width, 3) array that owns its block.
py::array Decode(const py::object& data) {
  const FileBytes file(data);
  cbf::CbfPicture picture;
  Check(cbf::ProbeCbf(file.data(), file.size(), &picture));
  if (file.size() < picture.fileBytes) Check(cbf::CbfResult::ShortStream);
  const uint64_t size = cbf::RgbRowsSize(picture);
  // One byte for a picture without pixels: malloc(0) may give null.
  uint8_t* rgb = size <= SIZE_MAX ? static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)) : nullptr;
  if (rgb == nullptr) Check(cbf::CbfResult::OutOfMemory);
  py::capsule owner(rgb, [](void* block) { std::free(block); });
  cbf::CbfResult result;
  {
    py::gil_scoped_release unlocked;
    result = cbf::DecodeCbfRgbInto(picture, file.data(), file.size(), rgb, size_t{picture.header.width} * 3,
                                   static_cast<size_t>(size));
  }
  Check(result);
  const py::ssize_t width = picture.header.width, height = picture.header.height;
  return py::array_t<uint8_t>({height, width, py::ssize_t{3}}, {width * 3, py::ssize_t{3}, py::ssize_t{1}}, rgb, owner);
}

// variant 0: the smaller of the two, as bmp2cbf chooses; 1 or 3: that one.
cbf::CbfResult EncodeDib(const cbf::DibImage& image, int variant, const cbf::EncodeOptions& options,
                         cbf::EncodedBytes* file) {
  if (variant == 0) return cbf::EncodeSmallerCbf(image, options, file);
  return cbf::EncodeCbf(image, variant == 1 ? cbf::CbfVariant::Cbf1 : cbf::CbfVariant::Cbf3, options, file);
}

// A C-contiguous (height, width, 3) uint8 array into the bytes of a CBF file.
py::bytes Encode(const py::array_t<uint8_t, py::array::c_style>& rgb, int variant, uint32_t aux1, uint32_t aux2) {
  if (rgb.ndim() != 3 || rgb.shape(2) != 3)
    throw py::value_error("cbfconv: the pixels must be of shape (height, width, 3)");
  if (rgb.shape(0) > UINT32_MAX || rgb.shape(1) > UINT32_MAX) Check(cbf::CbfResult::SizeOverflow);
  const uint32_t height = static_cast<uint32_t>(rgb.shape(0)), width = static_cast<uint32_t>(rgb.shape(1));
  cbf::DibImage image;
  cbf::EncodedBytes file;
  cbf::CbfResult result;
  {
    py::gil_scoped_release unlocked;
    result = cbf::DibFromRgbRows(width, height, rgb.data(), size_t{width} * 3, static_cast<size_t>(rgb.nbytes()),
                                 cbf::RgbPixel::Rgb, &image);
    if (result == cbf::CbfResult::Ok) result = EncodeDib(image, variant, cbf::EncodeOptions{aux1, aux2}, &file);
  }
  Check(result);
  return py::bytes(reinterpret_cast<const char*>(file.bytes.get()), file.size);
}

}  // namespace

PYBIND11_MODULE(_cbfconv, module) {
  module.doc() = "The CBF library's probe, decode and encode; use them through the cbfconv package.";
  module.attr("PROBE_SIZE") = cbf::kProbeSize;
  module.def("probe", &Probe, py::arg("data"));
  module.def("decode", &Decode, py::arg("data"));
  module.def("encode", &Encode, py::arg("rgb").noconvert(), py::arg("variant"), py::arg("aux1"), py::arg("aux2"));
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const RefusedPicture& refused) {
      // Looked up when needed: cbfconv imports this module before it is whole.
      const py::object error = py::module_::import("cbfconv").attr("CbfError")(cbf::CbfResultName(refused.result),
                                                                               cbf::CbfResultText(refused.result));
      PyErr_SetObject(error.get_type().ptr(), error.ptr());
    }
  });
}
