// The pixel stages on their own: run expansion, channel deltas, zig-zag
// block placement and the row flip.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/stages.h"
#include "cbf/zigzag.h"
#include "testsupport/textbook_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Runs {
  cbf::RunsResult result;
  Bytes pixels;
};

Runs Expand(const Bytes& records, size_t capacity) {
  // One guard byte follows the capacity; it must be checked before the resize below cuts it off.
  Bytes out(capacity + 1, 0xCD);
  size_t written = 0;
  const cbf::RunsResult result = cbf::ExpandRuns(records.data(), records.size(), out.data(), capacity, &written);
  EXPECT_EQ(out[capacity], 0xCD) << "wrote past the capacity";
  out.resize(written);
  return {result, out};
}

TEST(ExpandRuns, AppendsEachPixelCountTimesAcrossRows) {
  // A record is three channel bytes and a count: 2 * 3 + 0 + 1 * 3 = 9 bytes, which fills the
  // capacity exactly.
  const Runs got = Expand({10, 20, 30, 2, 1, 2, 3, 0, 4, 5, 6, 1}, 9);
  EXPECT_EQ(got.result, cbf::RunsResult::Ok);
  EXPECT_EQ(got.pixels, (Bytes{10, 20, 30, 10, 20, 30, 4, 5, 6}));  // count 0 adds nothing, goes on
}

TEST(ExpandRuns, RefusesMorePixelsThanTheBufferHolds) {
  // The first record leaves 6 of 9 bytes and the second needs 9. None of it is written, though two
  // of its pixels would fit.
  const Runs got = Expand({1, 2, 3, 1, 7, 8, 9, 3}, 9);
  EXPECT_EQ(got.result, cbf::RunsResult::TooManyPixels);
  EXPECT_EQ(got.pixels, (Bytes{1, 2, 3}));
  EXPECT_EQ(Expand({1, 2, 3, 255}, 765).result, cbf::RunsResult::Ok);
}

TEST(ExpandRuns, IgnoresButReportsAPartialLastRecord) {
  // The capacity has room for another pixel, so the two leftover bytes alone decide the result.
  const Runs got = Expand({1, 2, 3, 1, 9, 9}, 6);
  EXPECT_EQ(got.result, cbf::RunsResult::PartialRecord);
  EXPECT_EQ(got.pixels, (Bytes{1, 2, 3}));
}

TEST(UndoChannelDelta, SumsEachChannelModulo256) {
  Bytes buffer = {0x10, 0x20, 0x30, 0x01, 0x02, 0xFF};
  textbook::UndoChannelDelta(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, (Bytes{0x10, 0x20, 0x30, 0x11, 0x22, 0x2F}));
}

TEST(ZigZagOrder, IsTheJpegScan) {
  const int raster[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(cbf::ZigZagOrder[k].y * 8 + cbf::ZigZagOrder[k].x, raster[k]) << k;
  EXPECT_EQ(cbf::ZigZagOrder[15].x, 5);
  EXPECT_EQ(cbf::ZigZagOrder[15].y, 0);
  EXPECT_EQ(cbf::ZigZagOrder[63].x, 7);
  EXPECT_EQ(cbf::ZigZagOrder[63].y, 7);
  std::set<int> seen;
  for (const cbf::ZigZagPoint& p : cbf::ZigZagOrder) {
    EXPECT_EQ(seen.count(p.y * 8 + p.x), 0u);
    seen.insert(p.y * 8 + p.x);
    EXPECT_TRUE(p.x >= 0 && p.x < 8 && p.y >= 0 && p.y < 8);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// A block stream of pixels numbered 0.. in stream order (channel 0 = number,
// channel 1 = 0xA0, channel 2 = number >> 8).
Bytes NumberedPixels(size_t count) {
  Bytes src;
  for (size_t i = 0; i < count; ++i) src.insert(src.end(), {uint8_t(i), 0xA0, uint8_t(i >> 8)});
  return src;
}

// Joins channels 0 and 2 back into the pixel's number: 300 is stored as 0x2C, 0xA0, 0x01 and read
// as 0x2C + 0x100. Channel 1 is not checked.
int PixelAt(const Bytes& topDown, uint32_t width, uint32_t x, uint32_t y) {
  const size_t at = (size_t{y} * width + x) * 3;
  return topDown[at] | topDown[at + 2] << 8;
}

TEST(PlaceBlocks, PutsZigZagPixelsIntoTheirBlock) {
  const Bytes src = NumberedPixels(64);
  Bytes dst(64 * 3);
  ASSERT_TRUE(textbook::PlaceBlocks(src.data(), dst.data(), 8, 8));
  EXPECT_EQ(PixelAt(dst, 8, 1, 0), 1);
  EXPECT_EQ(PixelAt(dst, 8, 0, 1), 2);
  EXPECT_EQ(PixelAt(dst, 8, 0, 2), 3);
  EXPECT_EQ(PixelAt(dst, 8, 7, 7), 63);
  for (size_t k = 0; k < 64; ++k) EXPECT_EQ(PixelAt(dst, 8, cbf::ZigZagOrder[k].x, cbf::ZigZagOrder[k].y), int(k));
}

TEST(PlaceBlocks, BlocksGoLeftToRightThenBandsDown) {
  struct Case {
    uint32_t width, height;
    uint32_t secondBlockX, secondBlockY;
  } cases[] = {{16, 8, 8, 0}, {8, 16, 0, 8}, {24, 16, 8, 0}};
  for (const Case& c : cases) {
    const Bytes src = NumberedPixels(size_t{c.width} * c.height);
    Bytes dst(src.size());
    ASSERT_TRUE(textbook::PlaceBlocks(src.data(), dst.data(), c.width, c.height));
    EXPECT_EQ(PixelAt(dst, c.width, 0, 0), 0);
    EXPECT_EQ(PixelAt(dst, c.width, 7, 7), 63);
    EXPECT_EQ(PixelAt(dst, c.width, c.secondBlockX, c.secondBlockY), 64) << c.width << "x" << c.height;
    EXPECT_EQ(PixelAt(dst, c.width, c.secondBlockX + 7, c.secondBlockY + 7), 127);
    EXPECT_EQ(PixelAt(dst, c.width, c.width - 1, c.height - 1), int(src.size() / 3 - 1));
  }
}

TEST(PlaceBlocks, PlacesNothingForPartialBlocks) {
  Bytes dst(12 * 8 * 3, 0xCD);
  const Bytes src = NumberedPixels(12 * 8);
  EXPECT_FALSE(textbook::PlaceBlocks(src.data(), dst.data(), 12, 8));
  EXPECT_FALSE(textbook::PlaceBlocks(src.data(), dst.data(), 8, 12));
  EXPECT_EQ(dst, Bytes(dst.size(), 0xCD));
  EXPECT_TRUE(textbook::PlaceBlocks(nullptr, nullptr, 0, 8));
}

TEST(FlipRows, TopRowGoesLastWithZeroFill) {
  const Bytes topDown = {1, 2, 3, 4, 5, 6};  // width 1, height 2
  Bytes bits(8, 0xCD);
  textbook::FlipRows(topDown.data(), bits.data(), 1, 2);
  EXPECT_EQ(bits, (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));
}

}  // namespace
