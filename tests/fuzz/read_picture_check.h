// read_picture_check.h — what the file-reader fuzz targets require of a
// picture a reader accepted, and of one it refused.
#pragma once

#include <cstring>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "tests/fuzz/fuzz_check.h"

// A refused file leaves nothing behind.
inline void RequireEmpty(const cbf::DibImage& picture) {
  FUZZ_REQUIRE(picture.bits == nullptr && picture.bitsSize == 0);
}

// An accepted picture is a well-formed 24-bit DIB, zero-filled rows, that
// goes through EncodeCbf and back through DecodeCbfFile unchanged.
inline void RequireGoodPicture(const cbf::DibImage& picture) {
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
}
