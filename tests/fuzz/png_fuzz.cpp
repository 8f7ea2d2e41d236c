// Fuzz target: a file's bytes through bmp2cbf's PNG reader. A picture it
// accepts must be a well-formed 24-bit DIB that goes through EncodeCbf and
// back unchanged, and through cbf2bmp's PNG writer (at a level and on threads
// the input's length picks) and this reader again unchanged and opaque; a
// refused one must leave nothing.
#include <cstring>
#include <vector>

#include "formats/png_reader.h"
#include "formats/png_writer.h"
#include "tests/fuzz/read_picture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cbf::DibImage picture;
  tools::PngNotes notes;
  if (tools::ReadPng(data, size, &picture, &notes) != tools::PngResult::Ok) {
    RequireEmpty(picture);
    return 0;
  }
  RequireGoodPicture(picture);

  std::vector<uint8_t> png;
  // The input's length picks the level and the threads, so that every level
  // and more than one thread are met.
  const int level = static_cast<int>(size % (tools::kMaxPngLevel + 1));
  const unsigned threads = 1 + static_cast<unsigned>(size / 16 % 3);
  FUZZ_REQUIRE(tools::EncodePng(picture.info, picture.bits.get(), level, threads, &png) == tools::PngWriteResult::Ok);
  cbf::DibImage again;
  FUZZ_REQUIRE(tools::ReadPng(png.data(), png.size(), &again, &notes) == tools::PngResult::Ok);
  FUZZ_REQUIRE(!notes.transparent && !notes.pixelsGoOn);
  FUZZ_REQUIRE(again.bitsSize == picture.bitsSize);
  FUZZ_REQUIRE(std::memcmp(again.bits.get(), picture.bits.get(), picture.bitsSize) == 0);
  return 0;
}
