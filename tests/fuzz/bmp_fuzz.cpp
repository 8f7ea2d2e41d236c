// Fuzz target: a file's bytes through bmp2cbf's BMP reader. A picture it
// accepts must be a well-formed 24-bit DIB that goes through EncodeCbf and
// back through DecodeCbfFile unchanged; a refused one must leave nothing.
#include <cstdint>

#include "endian/le.h"
#include "tests/fuzz/read_picture_check.h"
#include "tools/bmp_reader.h"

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
  if (tools::ReadBmp(data, size, &picture) == tools::BmpResult::Ok)
    RequireGoodPicture(picture);
  else
    RequireEmpty(picture);
  return 0;
}
