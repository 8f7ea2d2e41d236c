// Hand-built CBF files for tests: a header and any stream bytes, so that
// tests can state exactly the bytes a case is about.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "cbf/cbf.h"
#include "cbf/format.h"
#include "endian/le.h"
#include "testsupport/pictures.h"

namespace cbftest {

using Bytes = std::vector<uint8_t>;

// LZSS stream of literals only: a flag byte of ones before every eight bytes.
inline Bytes LiteralStream(const Bytes& payload) {
  Bytes stream;
  for (size_t i = 0; i < payload.size(); i += 8) {
    const size_t n = payload.size() - i < 8 ? payload.size() - i : 8;
    stream.push_back(static_cast<uint8_t>((1u << n) - 1));
    stream.insert(stream.end(), payload.begin() + i, payload.begin() + i + n);
  }
  return stream;
}

struct FileFields {
  cbf::CbfVariant variant = cbf::CbfVariant::Cbf3;
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes stream;             // the LZSS stream after the header
  int64_t packedSize = -1;  // -1: the stream's length
  int64_t runSize = -1;     // CBF3; -1: taken from `payloadSize`
  uint32_t aux1 = 0;
  uint32_t aux2 = 0;
  size_t payloadSize = 0;  // bytes the stream expands to
};

inline Bytes CbfFile(const FileFields& fields) {
  Bytes file;
  cbf::AppendLe32(&file, fields.variant == cbf::CbfVariant::Cbf3 ? cbf::kMagicCbf3 : cbf::kMagicCbf1);
  cbf::AppendLe32(&file, fields.width);
  cbf::AppendLe32(&file, fields.height);
  cbf::AppendLe32(&file, fields.aux1);
  cbf::AppendLe32(&file, fields.aux2);
  cbf::AppendLe32(&file, static_cast<uint32_t>(fields.packedSize < 0 ? fields.stream.size() : fields.packedSize));
  if (fields.variant == cbf::CbfVariant::Cbf3)
    cbf::AppendLe32(&file, static_cast<uint32_t>(fields.runSize < 0 ? fields.payloadSize : fields.runSize));
  file.insert(file.end(), fields.stream.begin(), fields.stream.end());
  return file;
}

// A CBF3 file whose run records are stored as literals.
inline Bytes Cbf3File(uint32_t width, uint32_t height, const Bytes& runs) {
  FileFields fields;
  fields.width = width;
  fields.height = height;
  fields.stream = LiteralStream(runs);
  fields.payloadSize = runs.size();
  return CbfFile(fields);
}

// A CBF1 file whose delta-coded block stream is stored as literals.
inline Bytes Cbf1File(uint32_t width, uint32_t height, const Bytes& blockStream) {
  FileFields fields;
  fields.variant = cbf::CbfVariant::Cbf1;
  fields.width = width;
  fields.height = height;
  fields.stream = LiteralStream(blockStream);
  return CbfFile(fields);
}

inline cbf::CbfResult Decode(const Bytes& file, cbf::DibImage* image) {
  return cbf::DecodeCbfFile(file.data(), file.size(), image);
}

inline Bytes Bits(const cbf::DibImage& image) { return Bytes(image.bits.get(), image.bits.get() + image.bitsSize); }

}  // namespace cbftest

#include <cctype>
#include <random>

namespace cbftest {

// A DIB of random pixels drawn from `colours` colours in runs of random
// length (up to 600 pixels, so CBF3 needs several records for one run);
// the row fill is zero, as DecodeCbf writes it.
inline cbf::DibImage RandomDib(uint32_t width, uint32_t height, uint32_t seed, unsigned colours = 0) {
  std::mt19937 random(seed);
  cbf::DibImage image = pictures::BlankPicture(width, height);
  const size_t stride = static_cast<size_t>(cbf::DibStride(width));
  uint8_t pixel[3] = {};
  size_t runLeft = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      if (runLeft == 0) {
        const uint32_t value = colours == 0 ? random() : random() % colours * 0x9E3779B1u;
        pixel[0] = static_cast<uint8_t>(value);
        pixel[1] = static_cast<uint8_t>(value >> 8);
        pixel[2] = static_cast<uint8_t>(value >> 16);
        runLeft = colours == 0 ? 1 : 1 + random() % 600;
      }
      --runLeft;
      uint8_t* at = &image.bits[y * stride + x * 3];
      at[0] = pixel[0];
      at[1] = pixel[1];
      at[2] = pixel[2];
    }
  return image;
}

}  // namespace cbftest

#include <string>

namespace cbftest {

// A readable test name from a case's description: "w*h wraps" -> "w_h_wraps".
struct NameFromWhat {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    std::string name;
    for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
  }
};

}  // namespace cbftest
