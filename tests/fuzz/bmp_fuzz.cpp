// Fuzz target: a file's bytes through bmp2cbf's BMP reader. A picture it
// accepts must be a well-formed 24-bit DIB that goes through EncodeCbf and
// back through DecodeCbfFile unchanged; a refused one must leave nothing.
#include <cstring>
#include <vector>

#include "bmp_reader.h"
#include "cbf.h"
#include "cbf_encode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cbf::DibImage picture;
  const tools::BmpResult result = tools::ReadBmp(data, size, &picture);
  if (result != tools::BmpResult::Ok) {
    FUZZ_REQUIRE(picture.bits == nullptr && picture.bitsSize == 0);
    return 0;
  }
  const cbf::BitmapInfoHeader& info = picture.info;
  FUZZ_REQUIRE(info.biWidth >= 0 && info.biHeight >= 0 && info.biBitCount == 24);
  const uint32_t width = static_cast<uint32_t>(info.biWidth);
  const uint64_t stride = cbf::DibStride(width);
  FUZZ_REQUIRE(picture.bitsSize == stride * static_cast<uint32_t>(info.biHeight));
  FUZZ_REQUIRE(picture.bitsSize == info.biSizeImage);
  FUZZ_REQUIRE(picture.bitsSize == 0 || picture.bits != nullptr);
  for (size_t row = 0; row < picture.bitsSize; row += stride)
    for (size_t fill = size_t{width} * 3; fill < stride; ++fill) FUZZ_REQUIRE(picture.bits[row + fill] == 0);

  cbf::EncodedBytes file;
  FUZZ_REQUIRE(cbf::EncodeCbf(picture, cbf::CbfVariant::Cbf3, {}, &file) == cbf::CbfResult::Ok);
  cbf::DibImage decoded;
  FUZZ_REQUIRE(cbf::DecodeCbfFile(file.bytes.get(), file.size, &decoded) == cbf::CbfResult::Ok);
  FUZZ_REQUIRE(decoded.bitsSize == picture.bitsSize);
  FUZZ_REQUIRE(picture.bitsSize == 0 || std::memcmp(decoded.bits.get(), picture.bits.get(), picture.bitsSize) == 0);
  return 0;
}
