// Fuzz target: a file's bytes through bmp2cbf's PNG reader. A picture it
// accepts must be a well-formed 24-bit DIB that goes through EncodeCbf and
// back unchanged, and through cbf2bmp's PNG writer and this reader again
// unchanged and opaque; a refused one must leave nothing.
#include <cstring>
#include <vector>

#include "tests/fuzz/read_picture_check.h"
#include "tools/png_reader.h"
#include "tools/png_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cbf::DibImage picture;
  tools::PngNotes notes;
  if (tools::ReadPng(data, size, &picture, &notes) != tools::PngResult::Ok) {
    RequireEmpty(picture);
    return 0;
  }
  RequireGoodPicture(picture);

  std::vector<uint8_t> png;
  FUZZ_REQUIRE(tools::EncodePng(picture.info, picture.bits.get(), 1, 1, &png) == tools::PngWriteResult::Ok);
  cbf::DibImage again;
  FUZZ_REQUIRE(tools::ReadPng(png.data(), png.size(), &again, &notes) == tools::PngResult::Ok);
  FUZZ_REQUIRE(!notes.transparent && !notes.pixelsGoOn);
  FUZZ_REQUIRE(again.bitsSize == picture.bitsSize);
  FUZZ_REQUIRE(std::memcmp(again.bits.get(), picture.bits.get(), picture.bitsSize) == 0);
  return 0;
}
