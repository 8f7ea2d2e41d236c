// Fuzz target: a whole file's bytes through DecodeCbfFile, and the same
// bytes through ProbeCbf and DecodeCbfInto, and DecodeCbfRgbInto, each into
// a buffer of exactly the picture's size. None may read or write outside
// its buffers; all must come to the same verdict; a picture they accept
// must be a well-formed DIB, and the same pixels top-down in RGB order.
// Every other code path the machine can run must give the same result and
// picture, and so must the textbook decoder.
#include <cstring>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/code_paths.h"
#include "tests/fuzz/fuzz_check.h"
#include "testsupport/textbook_decode.h"

namespace {

void CheckWellFormed(const cbf::DibImage& image) {
  const cbf::BitmapInfoHeader& info = image.info;
  FUZZ_REQUIRE(info.biWidth >= 0 && info.biHeight >= 0);
  const uint64_t stride = cbf::DibStride(static_cast<uint32_t>(info.biWidth));
  FUZZ_REQUIRE(image.bitsSize == stride * static_cast<uint64_t>(info.biHeight));
  FUZZ_REQUIRE(image.bitsSize == info.biSizeImage);
  FUZZ_REQUIRE(image.bitsSize == 0 || image.bits != nullptr);
  const size_t rowBytes = size_t{static_cast<uint32_t>(info.biWidth)} * 3;
  for (size_t row = 0; row < image.bitsSize; row += stride)
    for (size_t fill = rowBytes; fill < stride; ++fill) FUZZ_REQUIRE(image.bits[row + fill] == 0);
}

// DecodeCbfRgbInto into a block of exactly its size: the same result, and
// the DIB's pixels top-down with red and blue swapped.
void CheckRgbInto(const cbf::CbfPicture& picture, const uint8_t* data, size_t size, cbf::CbfResult expected,
                  const cbf::DibImage& image) {
  std::vector<uint8_t> rgb(cbf::RgbRowsSize(picture));
  FUZZ_REQUIRE(cbf::DecodeCbfRgbInto(picture, data, size, rgb.data(), size_t{picture.header.width} * 3, rgb.size()) ==
               expected);
  if (expected != cbf::CbfResult::Ok) return;
  const size_t width = picture.header.width, height = picture.header.height;
  const size_t stride = static_cast<size_t>(cbf::DibStride(picture.header.width));
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* dib = image.bits.get() + (height - 1 - y) * stride;
    const uint8_t* top = rgb.data() + y * width * 3;
    for (size_t x = 0; x < width * 3; x += 3)
      FUZZ_REQUIRE(top[x] == dib[x + 2] && top[x + 1] == dib[x + 1] && top[x + 2] == dib[x]);
  }
}

// ProbeCbf and DecodeCbfInto over the same bytes; they must agree with
// DecodeCbfFile on the result and the pixels.
void CheckDecodeInto(const uint8_t* data, size_t size, cbf::CbfResult expected, const cbf::DibImage& image) {
  cbf::CbfPicture picture;
  const cbf::CbfResult probe = cbf::ProbeCbf(data, size, &picture);
  if (probe != cbf::CbfResult::Ok) {
    FUZZ_REQUIRE(probe == expected);
    return;
  }
  if (size < picture.fileBytes) {
    FUZZ_REQUIRE(cbf::DecodeCbfInto(picture, data, size, nullptr, 0) == expected);
    return;
  }
  std::vector<uint8_t> bits(picture.bitsSize);
  const cbf::CbfResult result = cbf::DecodeCbfInto(picture, data, size, bits.data(), bits.size());
  FUZZ_REQUIRE(result == expected);
  if (result == cbf::CbfResult::Ok && !bits.empty())
    FUZZ_REQUIRE(std::memcmp(bits.data(), image.bits.get(), bits.size()) == 0);
  CheckRgbInto(picture, data, size, expected, image);
}

// The portable and the processor-specific paths below the best one.
void CheckOtherCodePaths(const uint8_t* data, size_t size, cbf::CbfResult expected, const cbf::DibImage& image) {
  for (const cbf::CodePath path : cbf::kCodePaths) {
    if (path == cbf::BestCodePath() || !cbf::UseCodePath(path)) continue;
    cbf::DibImage other;
    FUZZ_REQUIRE(cbf::DecodeCbfFile(data, size, &other) == expected);
    FUZZ_REQUIRE(other.bitsSize == image.bitsSize);
    FUZZ_REQUIRE(image.bitsSize == 0 || std::memcmp(other.bits.get(), image.bits.get(), image.bitsSize) == 0);
  }
  cbf::UseCodePath(cbf::BestCodePath());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (TooBigToFuzz(data, size)) return 0;
  cbf::DibImage image;
  const cbf::CbfResult result = cbf::DecodeCbfFile(data, size, &image);
  FUZZ_REQUIRE(result != cbf::CbfResult::OutOfMemory);
  if (result == cbf::CbfResult::Ok) {
    CheckWellFormed(image);
  } else {
    FUZZ_REQUIRE(image.bits == nullptr && image.bitsSize == 0);
  }
  CheckDecodeInto(data, size, result, image);
  CheckOtherCodePaths(data, size, result, image);
  cbf::DibImage reference;
  FUZZ_REQUIRE(textbook::DecodeCbfFile(data, size, &reference) == result);
  FUZZ_REQUIRE(reference.bitsSize == image.bitsSize);
  FUZZ_REQUIRE(image.bitsSize == 0 || std::memcmp(reference.bits.get(), image.bits.get(), image.bitsSize) == 0);
  return 0;
}
