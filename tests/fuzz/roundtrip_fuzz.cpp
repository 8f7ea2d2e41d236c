// Fuzz target: a fuzzed picture through EncodeCbf and back through
// DecodeCbfFile must come back pixel for pixel, in both variants.
//
// Input: byte 0 picks the variant (bit 0) and how the pixels are drawn
// (bit 1); bytes 1 and 2 the width and height; bytes 3 to 10 aux1 and aux2;
// the rest are pixel bytes, repeated to fill the picture, so that short
// inputs make long repeats and long ones noise.
#include <cstring>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "endian/le.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr size_t kLead = 11;

cbf::DibImage Picture(uint32_t width, uint32_t height, const uint8_t* pixels, size_t count, bool flat) {
  cbf::DibImage image;
  image.info.biWidth = static_cast<int32_t>(width);
  image.info.biHeight = static_cast<int32_t>(height);
  const size_t stride = static_cast<size_t>(cbf::DibStride(width));
  image.bitsSize = stride * height;
  image.info.biSizeImage = static_cast<uint32_t>(image.bitsSize);
  image.bits.reset(new uint8_t[image.bitsSize + 1]());  // +1: never a null pointer
  size_t next = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (size_t x = 0; x < size_t{width} * 3; ++x) {
      // Flat pictures repeat each input byte a whole pixel's worth of
      // times over: long runs for CBF3.
      const size_t at = flat ? next++ / 3 / 8 : next++;
      image.bits[y * stride + x] = count == 0 ? 0 : pixels[at % count];
    }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kLead) return 0;
  const cbf::CbfVariant variant = data[0] & 1 ? cbf::CbfVariant::Cbf3 : cbf::CbfVariant::Cbf1;
  uint32_t width = data[1];
  uint32_t height = data[2];
  if (variant == cbf::CbfVariant::Cbf1) {
    width = width / 8 * 8;
    height = height / 8 * 8;
  }
  cbf::EncodeOptions options;
  options.aux1 = cbf::LoadLe32(data + 3);
  options.aux2 = cbf::LoadLe32(data + 7);
  const cbf::DibImage picture = Picture(width, height, data + kLead, size - kLead, data[0] & 2);

  cbf::EncodedBytes file;
  FUZZ_REQUIRE(cbf::EncodeCbf(picture, variant, options, &file) == cbf::CbfResult::Ok);
  cbf::CbfPicture probed;
  FUZZ_REQUIRE(cbf::ProbeCbf(file.bytes.get(), file.size, &probed) == cbf::CbfResult::Ok);
  const cbf::CbfHeader& header = probed.header;
  FUZZ_REQUIRE(probed.variant == variant);
  FUZZ_REQUIRE(header.width == width && header.height == height);
  FUZZ_REQUIRE(header.aux1 == options.aux1 && header.aux2 == options.aux2);
  FUZZ_REQUIRE(file.size == probed.fileBytes);

  cbf::DibImage decoded;
  FUZZ_REQUIRE(cbf::DecodeCbfFile(file.bytes.get(), file.size, &decoded) == cbf::CbfResult::Ok);
  FUZZ_REQUIRE(decoded.bitsSize == picture.bitsSize);
  FUZZ_REQUIRE(picture.bitsSize == 0 || std::memcmp(decoded.bits.get(), picture.bits.get(), picture.bitsSize) == 0);
  return 0;
}
