// Fuzz target: a whole file's bytes through DecodeCbfFile, and the same
// header and stream through DecodeCbfInto into a buffer of exactly the
// picture's size. Neither may read or write outside its buffers; both must
// come to the same verdict; a picture they accept must be a well-formed DIB.
// Every other code path the machine can run must give the same result and
// picture. Where the build has the textbook decoder (CBF_FUZZ_REFERENCE),
// the library must also give its result and its picture for every input.
#include <cstring>
#include <vector>

#include "cbf.h"
#include "code_paths.h"
#include "fuzz_check.h"
#ifdef CBF_FUZZ_REFERENCE
#include "textbook_decode.h"
#endif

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

// DecodeCbfInto over the same bytes, when the header lets it get as far as
// allocating; it must agree with DecodeCbf on the result and the pixels.
void CheckDecodeInto(const uint8_t* data, size_t size, cbf::CbfResult expected,
                     const cbf::DibImage& image) {
  cbf::CbfHeader header;
  cbf::CbfVariant variant;
  if (cbf::ReadCbfHeader(data, size, &header, &variant) != cbf::CbfResult::Ok) return;
  const size_t headerSize = cbf::HeaderSize(variant);
  const uint8_t* stream = data + headerSize;
  const size_t streamLength = size - headerSize;
  if (cbf::CheckCbfHeader(header) != cbf::CbfResult::Ok || streamLength < header.packedSize) {
    FUZZ_REQUIRE(cbf::DecodeCbfInto(header, stream, streamLength, nullptr, 0) == expected);
    return;
  }
  std::vector<uint8_t> bits(cbf::InfoHeaderFor(header).biSizeImage);
  const cbf::CbfResult result = cbf::DecodeCbfInto(header, stream, streamLength, bits.data(), bits.size());
  FUZZ_REQUIRE(result == expected);
  if (result == cbf::CbfResult::Ok && !bits.empty())
    FUZZ_REQUIRE(std::memcmp(bits.data(), image.bits.get(), bits.size()) == 0);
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
#ifdef CBF_FUZZ_REFERENCE
  cbf::DibImage reference;
  FUZZ_REQUIRE(textbook::DecodeCbfFile(data, size, &reference) == result);
  FUZZ_REQUIRE(reference.bitsSize == image.bitsSize);
  FUZZ_REQUIRE(image.bitsSize == 0 || std::memcmp(reference.bits.get(), image.bits.get(), image.bitsSize) == 0);
#endif
  return 0;
}
