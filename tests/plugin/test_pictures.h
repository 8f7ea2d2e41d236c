// Pictures for the plug-in's tests, made with the project's own encoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "endian/le.h"
#include "testsupport/encoded_file.h"
#include "testsupport/pictures.h"

namespace picfilter_test {

// A picture whose every byte depends on its position, so that any misplaced
// row, pixel or channel shows.
inline cbf::DibImage PatternImage(uint32_t width, uint32_t height) {
  cbf::DibImage image = pictures::BlankPicture(width, height);
  const size_t stride = static_cast<size_t>(cbf::DibStride(width));
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width * 3; ++x)
      image.bits[y * stride + x] = static_cast<uint8_t>(x * 7 + y * 31 + (x / 3) * (y + 1));
  return image;
}

// The CBF file of PatternImage(width, height).
inline std::vector<uint8_t> PatternFile(cbf::CbfVariant variant, uint32_t width, uint32_t height) {
  std::vector<uint8_t> file;
  cbftest::EncodeCbfBytes(PatternImage(width, height), variant, cbf::EncodeOptions{}, &file);
  return file;
}

// `picture` inside a larger file: `before` bytes in front, `after` behind.
inline std::vector<uint8_t> Embedded(const std::vector<uint8_t>& picture, size_t before, size_t after) {
  std::vector<uint8_t> file(before + picture.size() + after, 0xA5);
  std::copy(picture.begin(), picture.end(), file.begin() + static_cast<std::ptrdiff_t>(before));
  return file;
}

inline void PutLe32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) { cbf::StoreLe32(&(*bytes)[at], value); }

inline uint32_t GetLe32(const std::vector<uint8_t>& bytes, size_t at) { return cbf::LoadLe32(&bytes[at]); }

// What the library decodes from `file`: the expected DIB.
struct ExpectedDib {
  std::vector<uint8_t> info;
  std::vector<uint8_t> bits;
};

inline ExpectedDib DecodeExpected(const std::vector<uint8_t>& file) {
  cbf::DibImage image;
  ExpectedDib dib;
  if (cbf::DecodeCbfFile(file.data(), file.size(), &image) != cbf::CbfResult::Ok) return dib;
  const auto info = cbf::InfoHeaderBytes(image.info);
  dib.info.assign(info.begin(), info.end());
  dib.bits.assign(image.bits.get(), image.bits.get() + image.bitsSize);
  return dib;
}

}  // namespace picfilter_test
