// Fuzz target: a file's bytes through bmp2cbf's BMP reader. A picture it
// accepts must be a well-formed 24-bit DIB that goes through EncodeCbf and
// back through DecodeCbfFile unchanged; a refused one must leave nothing.
// The bytes that bmp2cbf reads of a file, from what BmpFileBytes says the
// picture needs on, must give the same answer and pixels as the whole file.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "endian/le.h"
#include "formats/bmp_reader.h"
#include "tests/fuzz/read_picture_check.h"

namespace {

// Run-length pictures may rightly claim gigabytes in a few bytes (moves
// skip whole rows): libFuzzer counts such an allocation as a fault, and
// the round trip through the encoder of a big one takes seconds. Those of
// more than 2^18 pixels are left out here.
bool HugeRunLengthPicture(const uint8_t* data, size_t size) {
  if (size < 34) return false;
  const uint32_t compression = cbf::LoadLe32(data + 30);
  const uint64_t width = cbf::LoadLe32(data + 18), height = cbf::LoadLe32(data + 22);  // negative: refused anyway
  const bool positive = width <= INT32_MAX && height <= INT32_MAX;
  return (compression == 1 || compression == 2) && positive && width * height > (uint64_t{1} << 18);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (HugeRunLengthPicture(data, size)) return 0;
  cbf::DibImage picture;
  const tools::BmpResult whole = tools::ReadBmp(data, size, &picture);
  if (whole == tools::BmpResult::Ok)
    RequireGoodPicture(picture);
  else
    RequireEmpty(picture);

  // As bmp2cbf reads: a cut-off answer before the file's end reads on,
  // twice as far.
  cbf::DibImage head;
  tools::BmpResult partial = tools::BmpResult::Truncated;
  for (uint64_t want = tools::BmpFileBytes(data, std::min(size, tools::kBmpHeadSize), size);;
       want = std::min<uint64_t>(size, 2 * want)) {
    FUZZ_REQUIRE(want <= size);
    partial = tools::ReadBmp(data, static_cast<size_t>(want), &head, want < size);
    if (partial != tools::BmpResult::Truncated || want == size) break;
  }
  FUZZ_REQUIRE(partial == whole);
  FUZZ_REQUIRE(head.bitsSize == picture.bitsSize);
  FUZZ_REQUIRE(picture.bitsSize == 0 || std::memcmp(head.bits.get(), picture.bits.get(), picture.bitsSize) == 0);
  return 0;
}
