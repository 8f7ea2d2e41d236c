// Fuzz target: a file's bytes through bmp2cbf's BMP reader. A picture it
// accepts must be a well-formed 24-bit DIB that goes through EncodeCbf and
// back through DecodeCbfFile unchanged; a refused one must leave nothing.
#include "bmp_reader.h"
#include "read_picture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cbf::DibImage picture;
  if (tools::ReadBmp(data, size, &picture) == tools::BmpResult::Ok)
    RequireGoodPicture(picture);
  else
    RequireEmpty(picture);
  return 0;
}
