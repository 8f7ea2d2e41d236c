// ReadBmp: the header versions and pixel layouts that image editors write
// (colour tables, run-length codes, 16-bit and bit-field pixels), and the
// refusal of everything else, cut-off and damaged files included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cbf/cbf.h"
#include "endian/le.h"
#include "formats/bmp_reader.h"
#include "testsupport/pictures.h"

namespace {

using tools::BmpResult;
using Bytes = std::vector<uint8_t>;

// How to store a picture as a BMP file.
struct Format {
  uint32_t infoSize = 40;
  uint16_t bitCount = 24;
  bool topDown = false;
  uint32_t compression = 0;  // 3: bit fields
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
  const bool masksAfterHeader = format.infoSize == 40 && format.compression == 3;
  const uint32_t headers = 14 + format.infoSize + (masksAfterHeader ? 12 : 0);
  const uint32_t offset = headers + format.gap;
  const uint32_t stride = (width * format.bitCount + 31) / 32 * 4;
  Bytes b(offset + size_t{stride} * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, offset);
  Put32(b, 14, format.infoSize);
  Put32(b, 18, width);
  Put32(b, 22, format.topDown ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height);
  Put16(b, 26, format.planes);
  Put16(b, 28, format.bitCount);
  Put32(b, 30, format.compression);
  Put32(b, 34, stride * height);
  if (format.compression == 3 || format.infoSize > 40)
    for (int i = 0; i < 3; ++i) Put32(b, 54 + 4 * i, format.masks[i]);
  if (format.infoSize > 40) Put32(b, 66, 0xFF000000);  // alpha mask
  const size_t dibStride = static_cast<size_t>(cbf::DibStride(width));
  for (uint32_t row = 0; row < height && width != 0; ++row) {
    const uint8_t* src = &picture.bits[dibStride * (format.topDown ? height - 1 - row : row)];
    uint8_t* dst = &b[offset + size_t{stride} * row];
    for (uint32_t x = 0; x < width; ++x) {
      std::memcpy(dst + x * (format.bitCount / 8), src + 3 * x, 3);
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
    EXPECT_EQ(std::memcmp(read.bits.get(), picture.bits.get(), read.bitsSize), 0) << size.first << "x" << size.second;
  }
}

Format With(Format f, uint32_t infoSize, uint16_t bitCount, bool topDown = false, uint32_t compression = 0) {
  f.infoSize = infoSize;
  f.bitCount = bitCount;
  f.topDown = topDown;
  f.compression = compression;
  return f;
}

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
    {"colour_table_before_rows",
     [] {
       Format f;
       f.gap = 1024;
       return f;
     }()},
};

INSTANTIATE_TEST_SUITE_P(Formats, BmpAccepted, ::testing::ValuesIn(kAccepted),
                         [](const ::testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  void (*spoil)(Bytes& file);
  BmpResult expected;
};

const Refused kRefused[] = {
    {"not_bm", [](Bytes& f) { f[0] = 'M'; }, BmpResult::NotBmp},
    {"os2_core_header", [](Bytes& f) { Put32(f, 14, 12); }, BmpResult::UnsupportedHeader},
    {"v2_header", [](Bytes& f) { Put32(f, 14, 52); }, BmpResult::UnsupportedHeader},
    {"os2_v2_header", [](Bytes& f) { Put32(f, 14, 64); }, BmpResult::UnsupportedHeader},
    {"2bit", [](Bytes& f) { Put16(f, 28, 2); }, BmpResult::UnsupportedFormat},
    {"two_planes", [](Bytes& f) { Put16(f, 26, 2); }, BmpResult::UnsupportedFormat},
    {"rle8_on_24bit", [](Bytes& f) { Put32(f, 30, 1); }, BmpResult::BadPixels},
    {"jpeg", [](Bytes& f) { Put32(f, 30, 4); }, BmpResult::Compressed},
    {"png", [](Bytes& f) { Put32(f, 30, 5); }, BmpResult::Compressed},
    {"bitfields_on_24bit", [](Bytes& f) { Put32(f, 30, 3); }, BmpResult::BadPixels},
    {"negative_width", [](Bytes& f) { Put32(f, 18, static_cast<uint32_t>(-5)); }, BmpResult::BadSize},
    {"height_min_int", [](Bytes& f) { Put32(f, 22, 0x80000000u); }, BmpResult::BadSize},
    {"too_large_for_cbf",
     [](Bytes& f) {
       Put32(f, 18, 70000);
       Put32(f, 22, 70000);
     },
     BmpResult::TooLarge},
    {"rows_beyond_the_end", [](Bytes& f) { Put32(f, 22, 9); }, BmpResult::Truncated},
    {"rows_over_the_headers", [](Bytes& f) { Put32(f, 10, 20); }, BmpResult::Truncated},
    {"offset_beyond_the_end", [](Bytes& f) { Put32(f, 10, 0xFFFFFFF0u); }, BmpResult::Truncated},
};

class BmpRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(BmpRefused, SaysWhy) {
  const cbf::DibImage picture = pictures::MakePicture(pictures::PictureKind::Flat, 8, 8, 1);
  Bytes file = WriteBmp(picture, {});
  GetParam().spoil(file);
  cbf::DibImage read = pictures::BlankPicture(2, 2);
  EXPECT_EQ(Read(file, &read), GetParam().expected);
  EXPECT_EQ(read.bits, nullptr);
  EXPECT_EQ(read.bitsSize, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, BmpRefused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(BmpReader, BitfieldsInAnotherOrderAreRead) {
  const cbf::DibImage picture = pictures::MakePicture(pictures::PictureKind::Noise, 5, 3, 1);
  for (uint32_t infoSize : {40u, 108u, 124u}) {
    Format format = With({}, infoSize, 32, false, 3);
    format.masks[0] = 0x000000FF;  // red in the lowest byte, blue in the third
    format.masks[2] = 0x00FF0000;
    cbf::DibImage read;
    ASSERT_EQ(Read(WriteBmp(picture, format), &read), BmpResult::Ok) << infoSize;
    for (size_t i = 0; i < 15; ++i) {
      const size_t row = i / 5 * 16, x = i % 5 * 3;  // a 5-pixel row fills 16 bytes
      EXPECT_EQ(read.bits[row + x], picture.bits[row + x + 2]);
      EXPECT_EQ(read.bits[row + x + 1], picture.bits[row + x + 1]);
      EXPECT_EQ(read.bits[row + x + 2], picture.bits[row + x]);
    }
  }
}

// A BMP file with a 40-byte info header whose colour table (or masks) and
// pixel bytes are given as they are to be stored.
Bytes BuildBmp(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression, const Bytes& table,
               const Bytes& pixels, uint32_t colorsUsed = 0) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 10, static_cast<uint32_t>(54 + table.size()));
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(height));
  Put16(b, 26, 1);
  Put16(b, 28, bitCount);
  Put32(b, 30, compression);
  Put32(b, 34, static_cast<uint32_t>(pixels.size()));
  Put32(b, 46, colorsUsed);
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

// Colour table entry i: distinct blue, green and red for every index.
Bytes Palette(unsigned entries) {
  Bytes table(size_t{entries} * 4, 0);
  for (unsigned i = 0; i < entries; ++i) {
    table[4 * i] = static_cast<uint8_t>(i * 37);
    table[4 * i + 1] = static_cast<uint8_t>(i * 91 + 5);
    table[4 * i + 2] = static_cast<uint8_t>(255 - i);
  }
  return table;
}

// The DIB pixel (x, y), y counted from the bottom.
const uint8_t* DibPixel(const cbf::DibImage& image, uint32_t x, uint32_t y) {
  return &image.bits[static_cast<size_t>(cbf::DibStride(static_cast<uint32_t>(image.info.biWidth))) * y + 3 * x];
}

// `expected` holds palette indices, bottom row first.
void ExpectIndices(const cbf::DibImage& read, const Bytes& table, uint32_t width,
                   const std::vector<std::vector<uint8_t>>& expected) {
  ASSERT_EQ(read.info.biWidth, static_cast<int32_t>(width));
  ASSERT_EQ(read.info.biHeight, static_cast<int32_t>(expected.size()));
  for (uint32_t y = 0; y < expected.size(); ++y)
    for (uint32_t x = 0; x < width; ++x)
      EXPECT_EQ(std::memcmp(DibPixel(read, x, y), &table[4 * expected[y][x]], 3), 0) << "pixel " << x << "," << y;
}

struct PaletteCase {
  uint16_t bitCount;
  bool topDown;
  uint32_t colorsUsed;  // 0: all 2^bitCount
};

class PaletteBmp : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteBmp, GivesTheTableColours) {
  const PaletteCase c = GetParam();
  const uint32_t width = 13, height = 5, entries = c.colorsUsed != 0 ? c.colorsUsed : 1u << c.bitCount;
  const uint32_t stride = (width * c.bitCount + 31) / 32 * 4;
  std::vector<std::vector<uint8_t>> indices(height, std::vector<uint8_t>(width));  // bottom row first
  Bytes pixels(size_t{stride} * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t index = static_cast<uint8_t>((x * 7 + y * 3 + x * y) % entries);
      indices[y][x] = index;
      const uint32_t storedRow = c.topDown ? height - 1 - y : y;
      const uint32_t bit = x * c.bitCount;
      pixels[storedRow * stride + bit / 8] |= static_cast<uint8_t>(index << (8 - c.bitCount - bit % 8));
    }
  const Bytes table = Palette(entries);
  const int32_t storedHeight = c.topDown ? -static_cast<int32_t>(height) : static_cast<int32_t>(height);
  cbf::DibImage read;
  ASSERT_EQ(Read(BuildBmp(width, storedHeight, c.bitCount, 0, table, pixels, c.colorsUsed), &read), BmpResult::Ok);
  ExpectIndices(read, table, width, indices);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PaletteBmp,
                         ::testing::Values(PaletteCase{1, false, 0}, PaletteCase{1, true, 0}, PaletteCase{4, false, 0},
                                           PaletteCase{4, true, 0}, PaletteCase{4, false, 11}, PaletteCase{8, false, 0},
                                           PaletteCase{8, true, 0}, PaletteCase{8, false, 20}));

struct SixteenBitCase {
  const char* name;
  uint32_t compression;
  uint32_t masks[3];  // red, green, blue
  unsigned greenBits;
};

class SixteenBitBmp : public ::testing::TestWithParam<SixteenBitCase> {};

// 5 bits v read as (v << 3) | (v >> 2), 6 bits as (v << 2) | (v >> 4).
uint8_t Widen(uint32_t value, unsigned bits) {
  return static_cast<uint8_t>(bits == 5 ? (value << 3 | value >> 2) : (value << 2 | value >> 4));
}

TEST_P(SixteenBitBmp, WidensEveryChannel) {
  const SixteenBitCase c = GetParam();
  const uint32_t width = 7, height = 3, stride = 16;
  Bytes pixels(size_t{stride} * height, 0);
  for (uint32_t i = 0; i < width * height; ++i)
    Put16(pixels, i / width * stride + i % width * 2, static_cast<uint16_t>(i * 3119 + 17));
  Bytes masks(c.compression == 3 ? 12 : 0, 0);
  for (size_t i = 0; i < masks.size() / 4; ++i) Put32(masks, 4 * i, c.masks[i]);
  cbf::DibImage read;
  ASSERT_EQ(Read(BuildBmp(width, height, 16, c.compression, masks, pixels), &read), BmpResult::Ok);
  const unsigned greenShift = 5, redShift = 5 + c.greenBits;
  for (uint32_t i = 0; i < width * height; ++i) {
    const uint32_t v = (i * 3119 + 17) & 0xFFFF;
    const uint8_t* got = DibPixel(read, i % width, i / width);
    EXPECT_EQ(got[0], Widen(v & 31, 5)) << i;
    EXPECT_EQ(got[1], Widen(v >> greenShift & ((1u << c.greenBits) - 1), c.greenBits)) << i;
    EXPECT_EQ(got[2], Widen(v >> redShift & 31, 5)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, SixteenBitBmp,
                         ::testing::Values(SixteenBitCase{"rgb_555", 0, {0, 0, 0}, 5},
                                           SixteenBitCase{"bitfields_555", 3, {0x7C00, 0x03E0, 0x001F}, 5},
                                           SixteenBitCase{"bitfields_565", 3, {0xF800, 0x07E0, 0x001F}, 6}),
                         [](const ::testing::TestParamInfo<SixteenBitCase>& info) {
                           return std::string(info.param.name);
                         });

// A 5 x 3 RLE8 picture: runs, a literal of odd length (padded), a run past
// the row's end (dropped), moves right and up over pixels that stay index 0.
const Bytes kRle8 = {3, 1, 0, 3, 2, 3, 1, 0, 0, 0,  // row 0: 1 1 1, literal 2 3 1 (the 1 past the end)
                     0, 2, 2, 0, 2, 3, 0, 2, 0, 1,  // row 1: move 2 right, 3 3, move up
                     1, 2, 0, 1};                   // row 2 from x = 4: 2; end of picture
const std::vector<std::vector<uint8_t>> kRle8Indices = {{1, 1, 1, 2, 3}, {0, 0, 3, 3, 0}, {0, 0, 0, 0, 2}};

// A 5 x 2 RLE4 picture: a run of two alternating indices, a literal of five
// (three bytes, padded).
const Bytes kRle4 = {5, 0x12, 0, 0, 0, 5, 0x31, 0x23, 0x30, 0, 0, 1};
const std::vector<std::vector<uint8_t>> kRle4Indices = {{1, 2, 1, 2, 1}, {3, 1, 2, 3, 3}};

TEST(BmpReader, RunLengthCodesGiveTheirPixels) {
  const Bytes table = Palette(4);
  cbf::DibImage read;
  ASSERT_EQ(Read(BuildBmp(5, 3, 8, 1, table, kRle8, 4), &read), BmpResult::Ok);
  ExpectIndices(read, table, 5, kRle8Indices);
  ASSERT_EQ(Read(BuildBmp(5, 2, 4, 2, table, kRle4, 4), &read), BmpResult::Ok);
  ExpectIndices(read, table, 5, kRle4Indices);
  // Some writers end the last row with an end-of-row mark only.
  Bytes endOfRow = kRle4;
  endOfRow.back() = 0;
  ASSERT_EQ(Read(BuildBmp(5, 2, 4, 2, table, endOfRow, 4), &read), BmpResult::Ok);
  ExpectIndices(read, table, 5, kRle4Indices);
}

TEST(BmpReader, DamagedPaletteFilesAreRefused) {
  const Bytes table = Palette(4);
  const Bytes row = {0x01, 0x23, 0x40, 0};  // 4-bit indices 0 1 2 3 4 (4 is past a 4-entry table)
  const Bytes rle8PastLastRow = {5, 1, 0, 0, 5, 1, 0, 0, 5, 1, 0, 0, 1, 1, 0, 1};
  Bytes cutTable = BuildBmp(5, 1, 4, 0, table, {});
  cutTable.resize(54 + 40);  // 10 of 16 entries
  Bytes badMasks = BuildBmp(2, 1, 16, 3, {0x00, 0x7C, 0, 0, 0xE0, 0x03, 0, 0, 0x1D, 0, 0, 0}, Bytes(4, 0));
  const struct {
    const char* name;
    Bytes file;
    BmpResult expected;
  } cases[] = {
      {"index past the table", BuildBmp(5, 1, 4, 0, table, row, 4), BmpResult::BadPalette},
      {"table cut off", cutTable, BmpResult::Truncated},
      {"mask with a gap", badMasks, BmpResult::BadMasks},
      {"run-length code cut off", BuildBmp(5, 3, 8, 1, table, Bytes(kRle8.begin(), kRle8.end() - 6), 4),
       BmpResult::Truncated},
      {"run past the last row", BuildBmp(5, 3, 8, 1, table, rle8PastLastRow, 4), BmpResult::BadPixels},
      {"run-length index past the table", BuildBmp(5, 3, 8, 1, table, kRle8, 3), BmpResult::BadPalette},
      {"run-length top-down", BuildBmp(5, -3, 8, 1, table, kRle8, 4), BmpResult::BadSize},
  };
  for (const auto& c : cases) {
    cbf::DibImage read;
    EXPECT_EQ(Read(c.file, &read), c.expected) << c.name;
    EXPECT_EQ(read.bits, nullptr) << c.name;
  }
}

TEST(BmpReader, EveryCutOffFileIsRefused) {
  const cbf::DibImage picture = pictures::MakePicture(pictures::PictureKind::Photo, 5, 3, 1);
  for (uint32_t infoSize : {40u, 124u}) {
    const Bytes file = WriteBmp(picture, With({}, infoSize, 32, false, 3));
    for (size_t length = 0; length < file.size(); ++length) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
      cbf::DibImage read;
      const BmpResult result = Read(cut, &read);
      EXPECT_TRUE(result == BmpResult::Truncated || (length < 2 && result == BmpResult::NotBmp))
          << "length " << length << ": " << tools::BmpResultText(result);
    }
  }
}

TEST(BmpReader, ZeroSizedPictureHasNoRows) {
  const cbf::DibImage picture = pictures::BlankPicture(0, 4);
  cbf::DibImage read;
  ASSERT_EQ(Read(WriteBmp(picture, {}), &read), BmpResult::Ok);
  EXPECT_EQ(read.info.biWidth, 0);
  EXPECT_EQ(read.info.biHeight, 4);
  EXPECT_EQ(read.bitsSize, 0u);
}

}  // namespace
