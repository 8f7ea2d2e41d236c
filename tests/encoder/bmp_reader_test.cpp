// ReadBmp: the header versions and pixel layouts that image editors write,
// and the refusal of everything else, cut-off files included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bmp_reader.h"
#include "cbf.h"
#include "le.h"
#include "pictures.h"

namespace {

using tools::BmpResult;
using Bytes = std::vector<uint8_t>;

// How to store a picture as a BMP file.
struct Format {
  // 40 is the plain info header; 108 and 124 are the V4 and V5 headers, which begin with the same
  // fields and hold the masks inside.
  uint32_t infoSize = 40;
  uint16_t bitCount = 24;
  // Stored as a negative height, with the top row first.
  bool topDown = false;
  uint32_t compression = 0;  // 3: bit fields
  // Red, green, blue, in the order in which they are stored.
  uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  uint16_t planes = 1;
  uint32_t gap = 0;  // bytes between the headers and the rows (a colour table, say)
};

void Put16(Bytes& b, size_t at, uint16_t v) { cbf::StoreLe16(&b[at], v); }
void Put32(Bytes& b, size_t at, uint32_t v) { cbf::StoreLe32(&b[at], v); }

// Writes `picture` (a bottom-up 24-bit DIB) in `format`.
Bytes WriteBmp(const cbf::DibImage& picture, const Format& format) {
  const uint32_t width = static_cast<uint32_t>(picture.info.biWidth);
  const uint32_t height = static_cast<uint32_t>(picture.info.biHeight);
  // With a 40-byte header the three masks follow it as 12 extra bytes; longer headers contain
  // them. Both ways they start at offset 14 + 40 = 54, so one loop below writes them for either
  // kind.
  const bool masksAfterHeader = format.infoSize == 40 && format.compression == 3;
  const uint32_t headers = 14 + format.infoSize + (masksAfterHeader ? 12 : 0);
  const uint32_t offset = headers + format.gap;
  // Bits per row rounded up to whole 32-bit words: 13 pixels of 24 bits are 312 bits, (312 + 31) /
  // 32 = 10 words, 40 bytes.
  const uint32_t stride = (width * format.bitCount + 31) / 32 * 4;
  // size_t keeps the product from wrapping at 32 bits; the zero fill also supplies the row padding
  // and the header fields not set below.
  Bytes b(offset + size_t{stride} * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, offset);
  Put32(b, 14, format.infoSize);
  Put32(b, 18, width);
  // The negated height is stored as its two's complement, which a reader taking the field as
  // signed sees as negative.
  Put32(b, 22, format.topDown ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height);
  Put16(b, 26, format.planes);
  Put16(b, 28, format.bitCount);
  Put32(b, 30, format.compression);
  Put32(b, 34, stride * height);
  if (format.compression == 3 || format.infoSize > 40)
    for (int i = 0; i < 3; ++i) Put32(b, 54 + 4 * i, format.masks[i]);
  if (format.infoSize > 40) Put32(b, 66, 0xFF000000);  // alpha mask
  const size_t dibStride = static_cast<size_t>(cbf::DibStride(width));
  // A picture without width has no pixel bytes, so forming a row's address would already index
  // past the end of both buffers.
  for (uint32_t row = 0; row < height && width != 0; ++row) {
    // The source is bottom-up, so a top-down file takes its first row from the source's last one.
    const uint8_t* src = &picture.bits[dibStride * (format.topDown ? height - 1 - row : row)];
    uint8_t* dst = &b[offset + size_t{stride} * row];
    for (uint32_t x = 0; x < width; ++x) {
      std::memcpy(dst + x * (format.bitCount / 8), src + 3 * x, 3);
      // The values are nonzero and differ along the row, so a reader that mixed them into the
      // colours would not return the original picture.
      if (format.bitCount == 32) dst[x * 4 + 3] = static_cast<uint8_t>(0x80 + x);  // alpha, dropped
    }
  }
  return b;
}

BmpResult Read(const Bytes& file, cbf::DibImage* out) { return tools::ReadBmp(file.data(), file.size(), out); }

struct Accepted {
  const char* name;
  Format format;
};

class BmpAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(BmpAccepted, GivesThePicture) {
  // Odd widths give row padding in 24-bit files.
  for (const auto& size : {std::pair<uint32_t, uint32_t>{13, 7}, {16, 8}, {1, 1}}) {
    const cbf::DibImage picture = pictures::MakePicture(pictures::PictureKind::Noise, size.first, size.second, 5);
    cbf::DibImage read;
    ASSERT_EQ(Read(WriteBmp(picture, GetParam().format), &read), BmpResult::Ok);
    EXPECT_EQ(read.info.biWidth, picture.info.biWidth);
    EXPECT_EQ(read.info.biHeight, picture.info.biHeight);
    EXPECT_EQ(read.info.biSizeImage, picture.info.biSizeImage);
    ASSERT_EQ(read.bitsSize, picture.bitsSize);
    // Compares whole buffers, so the padding at the row ends must agree too, not only the pixels.
    EXPECT_EQ(std::memcmp(read.bits.get(), picture.bits.get(), read.bitsSize), 0)
        << size.first << "x" << size.second;
  }
}

// Takes the format by value and returns the changed copy, which lets a table entry be written as
// one expression.
Format With(Format f, uint32_t infoSize, uint16_t bitCount, bool topDown = false, uint32_t compression = 0) {
  f.infoSize = infoSize;
  f.bitCount = bitCount;
  f.topDown = topDown;
  f.compression = compression;
  return f;
}

// The last entry uses a lambda because With has no parameter for the gap. Its 1024 bytes lie
// between headers and rows, so a reader that ignored the stored pixel offset would take zeros for
// pixels.
const Accepted kAccepted[] = {
    {"info40_24bit", With({}, 40, 24)},
    {"info40_24bit_top_down", With({}, 40, 24, true)},
    {"info40_32bit", With({}, 40, 32)},
    {"info40_32bit_bitfields", With({}, 40, 32, false, 3)},
    {"v4_24bit", With({}, 108, 24)},
    {"v4_32bit_bitfields_top_down", With({}, 108, 32, true, 3)},
    {"v5_24bit", With({}, 124, 24)},
    {"v5_32bit_bitfields", With({}, 124, 32, false, 3)},
    {"v5_32bit_top_down", With({}, 124, 32, true)},
    {"colour_table_before_rows", [] { Format f; f.gap = 1024; return f; }()},
};

// gtest allows only letters, digits and underscores in these names, which the strings in the table
// keep to.
INSTANTIATE_TEST_SUITE_P(Formats, BmpAccepted, ::testing::ValuesIn(kAccepted),
                         [](const ::testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  // A plain function pointer, so the lambdas in the table may not capture anything.
  void (*spoil)(Bytes& file);
  BmpResult expected;
};

const Refused kRefused[] = {
    {"not_bm", [](Bytes& f) { f[0] = 'M'; }, BmpResult::NotBmp},
    {"os2_core_header", [](Bytes& f) { Put32(f, 14, 12); }, BmpResult::UnsupportedHeader},
    {"v2_header", [](Bytes& f) { Put32(f, 14, 52); }, BmpResult::UnsupportedHeader},
    {"os2_v2_header", [](Bytes& f) { Put32(f, 14, 64); }, BmpResult::UnsupportedHeader},
    {"8bit", [](Bytes& f) { Put16(f, 28, 8); }, BmpResult::UnsupportedFormat},
    {"16bit", [](Bytes& f) { Put16(f, 28, 16); }, BmpResult::UnsupportedFormat},
    {"two_planes", [](Bytes& f) { Put16(f, 26, 2); }, BmpResult::UnsupportedFormat},
    {"rle8", [](Bytes& f) { Put32(f, 30, 1); }, BmpResult::Compressed},
    {"jpeg", [](Bytes& f) { Put32(f, 30, 4); }, BmpResult::Compressed},
    {"png", [](Bytes& f) { Put32(f, 30, 5); }, BmpResult::Compressed},
    {"bitfields_on_24bit", [](Bytes& f) { Put32(f, 30, 3); }, BmpResult::Compressed},
    {"negative_width", [](Bytes& f) { Put32(f, 18, static_cast<uint32_t>(-5)); }, BmpResult::BadSize},
    {"height_min_int", [](Bytes& f) { Put32(f, 22, 0x80000000u); }, BmpResult::BadSize},
    {"too_large_for_cbf", [](Bytes& f) { Put32(f, 18, 70000); Put32(f, 22, 70000); }, BmpResult::TooLarge},
    {"rows_beyond_the_end", [](Bytes& f) { Put32(f, 22, 9); }, BmpResult::Truncated},
    {"rows_over_the_headers", [](Bytes& f) { Put32(f, 10, 20); }, BmpResult::Truncated},
    {"offset_beyond_the_end", [](Bytes& f) { Put32(f, 10, 0xFFFFFFF0u); }, BmpResult::Truncated},
};

class BmpRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(BmpRefused, SaysWhy) {
  const cbf::DibImage picture = pictures::MakePicture(pictures::PictureKind::Flat, 8, 8, 1);
  Bytes file = WriteBmp(picture, {});
  GetParam().spoil(file);
  // Starts with a picture in place, so the checks below show that a refusal empties the output
  // instead of leaving old pixels there.
  cbf::DibImage read = pictures::BlankPicture(2, 2);
  EXPECT_EQ(Read(file, &read), GetParam().expected);
  EXPECT_EQ(read.bits, nullptr);
  EXPECT_EQ(read.bitsSize, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, BmpRefused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(BmpReader, BitfieldsInAnotherOrderAreRefused) {
  const cbf::DibImage picture = pictures::MakePicture(pictures::PictureKind::Flat, 8, 8, 1);
  for (uint32_t infoSize : {40u, 108u, 124u}) {
    Format format = With({}, infoSize, 32, false, 3);
    format.masks[0] = 0x000000FF;  // red in the lowest byte
    format.masks[2] = 0x00FF0000;
    cbf::DibImage read;
    EXPECT_EQ(Read(WriteBmp(picture, format), &read), BmpResult::Compressed) << infoSize;
  }
}

TEST(BmpReader, EveryCutOffFileIsRefused) {
  const cbf::DibImage picture = pictures::MakePicture(pictures::PictureKind::Photo, 5, 3, 1);
  for (uint32_t infoSize : {40u, 124u}) {
    const Bytes file = WriteBmp(picture, With({}, infoSize, 32, false, 3));
    // Runs through every length from empty to one byte short. Rows of five 32-bit pixels have no
    // padding, so even the last cut takes away a byte of a pixel.
    for (size_t length = 0; length < file.size(); ++length) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
      cbf::DibImage read;
      const BmpResult result = Read(cut, &read);
      // With fewer than two bytes the signature itself is incomplete, so the reader may say either
      // that it is no BMP or that it is cut off.
      EXPECT_TRUE(result == BmpResult::Truncated || (length < 2 && result == BmpResult::NotBmp))
          << "length " << length << ": " << tools::BmpResultText(result);
    }
  }
}

TEST(BmpReader, ZeroSizedPictureHasNoRows) {
  const cbf::DibImage picture = pictures::BlankPicture(0, 4);
  cbf::DibImage read;
  // A width of 0 gives a stride of 0, so the file is its 54 header bytes alone; that is accepted,
  // not taken for a file with its rows cut off.
  ASSERT_EQ(Read(WriteBmp(picture, {}), &read), BmpResult::Ok);
  EXPECT_EQ(read.info.biWidth, 0);
  EXPECT_EQ(read.info.biHeight, 4);
  EXPECT_EQ(read.bitsSize, 0u);
}

}  // namespace
