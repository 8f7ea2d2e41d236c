// DecodeCbf end to end: exact output for well-formed pictures of both
// variants, and one clear answer for every kind of damage.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <random>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "cbf/stages.h"
#include "testsupport/cbf_bytes.h"
#include "testsupport/encoded_file.h"

namespace {

using cbf::CbfResult;
using cbftest::Bytes;

TEST(DecodeCbf, OneRunFillsOneRow) {
  cbf::DibImage image;
  ASSERT_EQ(cbftest::Decode(cbftest::Cbf3File(4, 1, {10, 20, 30, 4}), &image), CbfResult::Ok);
  // Four pixels of 3 bytes make 12, already a multiple of 4, so the row has no fill.
  EXPECT_EQ(image.info.biSizeImage, 12u);
  EXPECT_EQ(cbftest::Bits(image), (Bytes{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}));
}

TEST(DecodeCbf, FirstStreamPixelIsTheTopRowWhichComesLast) {
  cbf::DibImage image;
  // Each record is three colour bytes and a count, here two runs of one pixel. A row is 3 bytes
  // plus 1 fill byte.
  ASSERT_EQ(cbftest::Decode(cbftest::Cbf3File(1, 2, {1, 2, 3, 1, 4, 5, 6, 1}), &image), CbfResult::Ok);
  EXPECT_EQ(cbftest::Bits(image), (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));
  // A positive height is how a BITMAPINFOHEADER marks bottom-up rows.
  EXPECT_EQ(image.info.biHeight, 2);
}

TEST(DecodeCbf, RowsAreFilledToFourBytes) {
  // Widths 1, 2, 3 and 4 need 1, 2, 3 and 0 fill bytes: 3 rows each of one
  // colour per row.
  for (uint32_t width = 1; width <= 4; ++width) {
    // Each run is exactly as long as a row, so the colour tells which row a byte came from.
    const Bytes runs = {1, 1, 1, uint8_t(width), 2, 2, 2, uint8_t(width), 3, 3, 3, uint8_t(width)};
    cbf::DibImage image;
    ASSERT_EQ(cbftest::Decode(cbftest::Cbf3File(width, 3, runs), &image), CbfResult::Ok);
    // Rounds up to a multiple of 4: width 3 gives 9 bytes and a stride of 12.
    const size_t stride = (width * 3 + 3) / 4 * 4;
    ASSERT_EQ(image.bitsSize, stride * 3);
    // Rows lie bottom-up, so row 0 in memory holds colour 3 and row 2 holds colour 1, hence 3 -
    // row. From width * 3 on, the bytes must be zero fill.
    for (size_t row = 0; row < 3; ++row)
      for (size_t i = 0; i < stride; ++i)
        EXPECT_EQ(image.bits[row * stride + i], i < width * 3 ? 3 - row : 0) << width << " " << row << " " << i;
  }
}

TEST(DecodeCbf, EmptyPicturesDecodeToNoRows) {
  struct Case {
    cbf::CbfVariant variant;
    uint32_t width, height;
  } cases[] = {{cbf::CbfVariant::Cbf3, 0, 0},
               {cbf::CbfVariant::Cbf3, 0, 7},
               {cbf::CbfVariant::Cbf3, 9, 0},
               {cbf::CbfVariant::Cbf1, 0, 8},
               {cbf::CbfVariant::Cbf1, 16, 0}};
  for (const Case& c : cases) {
    cbftest::FileFields fields;
    fields.variant = c.variant;
    fields.width = c.width;
    fields.height = c.height;
    cbf::DibImage image;
    ASSERT_EQ(cbftest::Decode(cbftest::CbfFile(fields), &image), CbfResult::Ok) << c.width << "x" << c.height;
    EXPECT_EQ(image.bitsSize, 0u);
    EXPECT_EQ(image.info.biSizeImage, 0u);
    EXPECT_EQ(image.info.biWidth, int32_t(c.width));
    EXPECT_EQ(cbf::BmpFileHeaderBytes(image.info)[2], 54);
  }
}

TEST(DecodeCbf, AuxFieldsChangeNothing) {
  const cbf::DibImage picture = cbftest::RandomDib(13, 5, 7, 4);
  Bytes first;
  for (uint32_t aux : {0u, 1u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> file;
    // The two aux fields get opposite bits, so both are tried at all zeros and at all ones.
    ASSERT_EQ(cbftest::EncodeCbfBytes(picture, cbf::CbfVariant::Cbf3, {aux, ~aux}, &file), CbfResult::Ok);
    cbf::DibImage image;
    ASSERT_EQ(cbftest::Decode(file, &image), CbfResult::Ok);
    // The first round sets the reference, and the later rounds are compared with it.
    if (first.empty()) first = cbftest::Bits(image);
    EXPECT_EQ(cbftest::Bits(image), first);
  }
}

TEST(DecodeCbf, Cbf1PlacesZigZagBlocksAfterUndoingDeltas) {
  // 16x8: two blocks. Stream pixels hold deltas of 1 in channel 0, so pixel
  // n has channel 0 = n + 1; the chain runs from block one into block two.
  Bytes deltas;
  // Channel 1 gets its only delta, 50, at pixel 0 and so must stay 50 throughout. Channel 2 grows
  // by 2 per pixel and passes 255 on the way, which tests that sums wrap at 8 bits.
  for (int i = 0; i < 128; ++i) deltas.insert(deltas.end(), {1, uint8_t(i == 0 ? 50 : 0), 2});
  cbf::DibImage image;
  ASSERT_EQ(cbftest::Decode(cbftest::Cbf1File(16, 8, deltas), &image), CbfResult::Ok);
  const size_t stride = 48;
  // Maps picture coordinates, with y counted from the top, to the bottom-up rows: y = 0 is the
  // eighth row in memory. Sixteen pixels take 48 bytes, so there is no fill.
  auto at = [&](int x, int y) { return &image.bits[(7 - y) * stride + x * 3]; };  // bottom-up
  EXPECT_EQ(at(0, 0)[0], 1);
  EXPECT_EQ(at(1, 0)[0], 2);
  // In zigzag order stream pixel 2 goes to the start of the second row, not to x = 2, so its value
  // is 3.
  EXPECT_EQ(at(0, 1)[0], 3);
  EXPECT_EQ(at(7, 7)[0], 64);
  EXPECT_EQ(at(8, 0)[0], 65);  // first pixel of block two: its delta plus pixel 63
  EXPECT_EQ(at(8, 0)[1], 50);
  // The last of 128 pixels has the sum 256, which wraps to 0.
  EXPECT_EQ(at(15, 7)[2], uint8_t(2 * 128));
}

// One file for each kind of damage, each with the answer DecodeCbf gives.
struct DamageCase {
  // Names the case in failure messages.
  const char* what;
  Bytes file;
  CbfResult expected;
};

std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> cases;
  const Bytes good3 = cbftest::Cbf3File(2, 1, {1, 2, 3, 2});
  cases.push_back({"not CBF", {'B', 'M', 0, 0, 0, 0, 0, 0}, CbfResult::NotCbf});
  cases.push_back({"short CBF3 header", Bytes(good3.begin(), good3.begin() + 27), CbfResult::ShortHeader});
  cases.push_back({"stream shorter than packedSize", Bytes(good3.begin(), good3.end() - 1), CbfResult::ShortStream});
  {
    cbftest::FileFields fields;
    fields.width = 1;
    fields.height = 1;
    fields.stream = {0x00, 0x00};  // a reference missing its second byte
    fields.runSize = 4;
    cases.push_back({"reference cut off", cbftest::CbfFile(fields), CbfResult::TruncatedReference});
  }
  {
    cbftest::FileFields fields;  // the stream gives 18 bytes, runSize says 4
    fields.width = 1;
    fields.height = 1;
    fields.stream = {0x00, 0x00, 0x0F};
    fields.runSize = 4;
    cases.push_back({"LZSS output beyond runSize", cbftest::CbfFile(fields), CbfResult::TooMuchData});
  }
  cases.push_back({"LZSS output short of runSize",
                   [] {
                     cbftest::FileFields fields;
                     fields.width = 2;
                     fields.height = 1;
                     fields.stream = cbftest::LiteralStream({1, 2, 3, 2});
                     fields.runSize = 8;
                     return cbftest::CbfFile(fields);
                   }(),
                   CbfResult::TooLittleData});
  cases.push_back({"runs give more pixels", cbftest::Cbf3File(2, 1, {1, 2, 3, 3}), CbfResult::TooMuchData});
  cases.push_back({"runs give fewer pixels", cbftest::Cbf3File(2, 1, {1, 2, 3, 1}), CbfResult::TooLittleData});
  cases.push_back({"partial run record",
                   [] {
                     cbftest::FileFields fields;
                     fields.width = 1;
                     fields.height = 1;
                     fields.stream = cbftest::LiteralStream({1, 2, 3, 1, 9, 9});
                     fields.payloadSize = 6;
                     return cbftest::CbfFile(fields);
                   }(),
                   CbfResult::PartialRunRecord});
  cases.push_back({"CBF1 not a multiple of 8", cbftest::Cbf1File(4, 4, Bytes(48, 1)), CbfResult::NotBlockAligned});
  cases.push_back({"CBF1 stream too short", cbftest::Cbf1File(8, 8, Bytes(191, 1)), CbfResult::TooLittleData});
  cases.push_back({"CBF1 stream too long", cbftest::Cbf1File(8, 8, Bytes(193, 1)), CbfResult::TooMuchData});
  {
    cbftest::FileFields fields;
    fields.width = 0x10000;
    fields.height = 0x10000;
    fields.stream = {0xFF, 1};
    cases.push_back({"size overflows 32 bits", cbftest::CbfFile(fields), CbfResult::SizeOverflow});
  }
  {
    cbftest::FileFields fields;  // 30000 x 30000 from a 2-byte stream
    fields.width = 30000;
    fields.height = 30000;
    fields.stream = {0xFF, 1};
    fields.runSize = 4;
    cases.push_back({"tiny file claims a huge picture", cbftest::CbfFile(fields), CbfResult::StreamTooSmall});
  }
  return cases;
}

TEST(DecodeCbf, EveryKindOfDamageHasItsOwnAnswer) {
  for (const DamageCase& c : DamageCases()) {
    cbf::DibImage image;
    // A stale value, to show that a failed decode resets the image and does not just leave it
    // alone.
    image.bitsSize = 99;
    EXPECT_EQ(cbftest::Decode(c.file, &image), c.expected) << c.what;
    EXPECT_EQ(image.bits, nullptr) << c.what;
    EXPECT_EQ(image.bitsSize, 0u) << c.what;
  }
}

// The answer is the same whether it comes from the probe on the first bytes
// or from DecodeCbfInto after it: the header's results from ProbeCbf, the
// stream's from the decode.
TEST(ProbeThenDecodeCbfInto, GiveDecodeCbfFilesAnswerForEveryKindOfDamage) {
  for (const DamageCase& c : DamageCases()) {
    cbf::CbfPicture picture;
    // Some cases are shorter than kProbeSize, such as the 8 bytes of "not CBF", so the length is
    // capped to stay inside the file.
    const CbfResult probe = cbf::ProbeCbf(c.file.data(), std::min(c.file.size(), cbf::kProbeSize), &picture);
    // A failed probe must already give the final answer; there is then no description to decode
    // with.
    if (probe != CbfResult::Ok) {
      EXPECT_EQ(probe, c.expected) << c.what;
      continue;
    }
    Bytes bits(picture.bitsSize);
    EXPECT_EQ(cbf::DecodeCbfInto(picture, c.file.data(), c.file.size(), bits.data(), bits.size()), c.expected)
        << c.what;
  }
}

TEST(DecodeCbfInto, ABlockSmallerThanThePictureIsBufferTooSmall) {
  const Bytes file = cbftest::Cbf3File(3, 1, {7, 8, 9, 3});
  cbf::CbfPicture picture;
  ASSERT_EQ(cbf::ProbeCbf(file.data(), file.size(), &picture), CbfResult::Ok);
  Bytes bits(picture.bitsSize);
  // Three pixels take 9 bytes and 3 of fill, so the picture needs 12 and is offered 11.
  EXPECT_EQ(cbf::DecodeCbfInto(picture, file.data(), file.size(), bits.data(), bits.size() - 1),
            CbfResult::BufferTooSmall);
  EXPECT_EQ(cbf::DecodeCbfInto(picture, file.data(), file.size(), nullptr, 0), CbfResult::BufferTooSmall);
  // A picture without pixels needs no block at all.
  const Bytes empty = cbftest::Cbf3File(0, 0, {});
  ASSERT_EQ(cbf::ProbeCbf(empty.data(), empty.size(), &picture), CbfResult::Ok);
  EXPECT_EQ(cbf::DecodeCbfInto(picture, empty.data(), empty.size(), nullptr, 0), CbfResult::Ok);
}

TEST(DecodeCbfInto, FewerThanFileBytesIsShortStream) {
  for (const Bytes& file : {cbftest::Cbf3File(2, 1, {1, 2, 3, 2}), cbftest::Cbf1File(8, 8, Bytes(192, 1))}) {
    cbf::CbfPicture picture;
    // kProbeSize is passed uncapped here, so a file added to this list must be at least that long.
    ASSERT_EQ(cbf::ProbeCbf(file.data(), cbf::kProbeSize, &picture), CbfResult::Ok);
    // fileBytes covers header and stream exactly, so leaving out a single byte must be noticed.
    ASSERT_EQ(picture.fileBytes, file.size());
    Bytes bits(picture.bitsSize);
    const size_t cut = file.size() - 1;
    EXPECT_EQ(cbf::DecodeCbfInto(picture, file.data(), cut, bits.data(), bits.size()), CbfResult::ShortStream);
    cbf::DibImage image;
    EXPECT_EQ(cbf::DecodeCbf(picture, file.data(), cut, &image), CbfResult::ShortStream);
    EXPECT_EQ(image.bits, nullptr);
    // The image that came back empty from the failed call is used again, so a failure must leave
    // it fit for another decode.
    EXPECT_EQ(cbf::DecodeCbf(picture, file.data(), file.size(), &image), CbfResult::Ok);
    EXPECT_EQ(image.bitsSize, picture.bitsSize);
  }
}

// A caller may change the description it got; the decode goes by the
// header, never past the block the header's picture needs.
TEST(DecodeCbfInto, ADescriptionChangedAfterTheProbeGetsItsHeadersAnswer) {
  const Bytes file = cbftest::Cbf3File(3, 1, {7, 8, 9, 3});
  cbf::CbfPicture picture;
  ASSERT_EQ(cbf::ProbeCbf(file.data(), file.size(), &picture), CbfResult::Ok);
  // This description fits the one-byte block below. A decoder that went by it would accept the
  // block and write 12 bytes into it.
  cbf::CbfPicture shrunk = picture;
  shrunk.bitsSize = 1;
  shrunk.fileBytes = 0;
  uint8_t one = 0;
  EXPECT_EQ(cbf::DecodeCbfInto(shrunk, file.data(), file.size(), &one, 1), CbfResult::BufferTooSmall);
  // The block is too small here as well, so this also fixes the order: the file's length is judged
  // before the block's size.
  EXPECT_EQ(cbf::DecodeCbfInto(shrunk, file.data(), 28, &one, 1), CbfResult::ShortStream);
  cbf::CbfPicture widened = picture;
  // 0x80000000 pixels of 3 bytes are 0x180000000 bytes, more than 32 bits hold. That answer comes
  // before the one about the small block.
  widened.header.width = 0x80000000u;
  EXPECT_EQ(cbf::DecodeCbfInto(widened, file.data(), file.size(), &one, 1), CbfResult::SizeOverflow);
}

TEST(DecodeCbf, ExtraBytesAfterTheStreamAreIgnored) {
  Bytes file = cbftest::Cbf3File(2, 1, {1, 2, 3, 2});
  file.insert(file.end(), {0xFF, 0xFF, 0xFF});
  cbf::DibImage image;
  EXPECT_EQ(cbftest::Decode(file, &image), CbfResult::Ok);
}

TEST(DecodeCbfInto, WritesIntoTheCallersBlock) {
  const Bytes file = cbftest::Cbf3File(3, 1, {7, 8, 9, 3});
  cbf::CbfPicture picture;
  ASSERT_EQ(cbf::ProbeCbf(file.data(), file.size(), &picture), CbfResult::Ok);
  // The block has 13 bytes but the decoder is told 12, so the last 0xCD shows any write past the
  // end. The preset value also proves that the three fill bytes are written as zeros and not
  // skipped.
  Bytes bits(13, 0xCD);
  ASSERT_EQ(cbf::DecodeCbfInto(picture, file.data(), file.size(), bits.data(), 12), CbfResult::Ok);
  EXPECT_EQ(bits, (Bytes{7, 8, 9, 7, 8, 9, 7, 8, 9, 0, 0, 0, 0xCD}));
}

// Top-down rows, with bytes between them, read back by DibFromRgbRows as
// the picture they came from, row fill zeroed, in both pixel layouts.
TEST(DibFromRgbRows, GivesTheDibOfTheRowsItIsGiven) {
  for (const auto& [width, height] : {std::pair{5u, 3u}, std::pair{8u, 1u}, std::pair{1u, 4u}}) {
    const cbf::DibImage picture = cbftest::RandomDib(width, height, width + height, 0);
    for (const size_t pixelBytes : {3u, 4u}) {
      const size_t stride = width * pixelBytes + 5;
      Bytes rows(stride * height, 0xEE);  // the gaps and alpha bytes hold 0xEE
      for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* dib = picture.bits.get() + cbf::DibStride(width) * (height - 1 - y);
        for (uint32_t x = 0; x < width; ++x) {
          for (int c = 0; c < 3; ++c) rows[y * stride + x * pixelBytes + c] = dib[3 * x + 2 - c];
        }
      }
      const cbf::RgbPixel pixel = pixelBytes == 3 ? cbf::RgbPixel::Rgb : cbf::RgbPixel::Rgba;
      cbf::DibImage image;
      // The last row needs no bytes past its pixels.
      const size_t used = stride * (height - 1) + width * pixelBytes;
      ASSERT_EQ(cbf::DibFromRgbRows(width, height, rows.data(), stride, used, pixel, &image), CbfResult::Ok);
      ASSERT_EQ(image.bitsSize, picture.bitsSize);
      EXPECT_EQ(std::memcmp(image.bits.get(), picture.bits.get(), image.bitsSize), 0)
          << width << "x" << height << ", " << pixelBytes << " bytes a pixel";
    }
  }
}

TEST(DibFromRgbRows, RowsThatDoNotFitTheirBlockAreBufferTooSmall) {
  const Bytes rows(4 * 9 * 3);
  struct Case {
    const char* what;
    size_t stride, size;
    CbfResult want;
  };
  const Case cases[] = {
      {"rows closer than a row of pixels", 11, rows.size(), CbfResult::BufferTooSmall},
      {"a block a byte short of the last row", 12, 12 * 2 + 11, CbfResult::BufferTooSmall},
      {"a block of just the rows", 12, 12 * 3, CbfResult::Ok},
      {"rows far apart in a small block", SIZE_MAX, rows.size(), CbfResult::BufferTooSmall},
  };
  for (const Case& c : cases) {
    cbf::DibImage image;
    EXPECT_EQ(cbf::DibFromRgbRows(4, 3, rows.data(), c.stride, c.size, cbf::RgbPixel::Rgb, &image), c.want) << c.what;
    EXPECT_EQ(image.bits == nullptr, c.want != CbfResult::Ok) << c.what;
  }
  cbf::DibImage empty;
  EXPECT_EQ(cbf::DibFromRgbRows(0, 3, nullptr, 0, 0, cbf::RgbPixel::Rgba, &empty), CbfResult::Ok);
  EXPECT_EQ(empty.bitsSize, 0u);
  EXPECT_EQ(cbf::DibFromRgbRows(70000, 70000, rows.data(), 210000, SIZE_MAX, cbf::RgbPixel::Rgb, &empty),
            CbfResult::SizeOverflow);
}

// Encoding any picture and decoding it gives back the same rows.
TEST(RoundTrip, RandomPicturesOfManySizes) {
  // The fixed seed gives the same pictures in each run, so a failing trial can be repeated.
  std::mt19937 random(2026);
  for (int trial = 0; trial < 120; ++trial) {
    const auto variant = trial % 2 ? cbf::CbfVariant::Cbf1 : cbf::CbfVariant::Cbf3;
    // CBF1 takes only multiples of 8, so its sizes go in steps of 8 up to 64x48. CBF3 sizes go up
    // to 69x49. Either side can come out as 0, so empty pictures are covered too.
    const uint32_t step = variant == cbf::CbfVariant::Cbf1 ? 8 : 1;
    const uint32_t width = step * (random() % (variant == cbf::CbfVariant::Cbf1 ? 9 : 70));
    const uint32_t height = step * (random() % (variant == cbf::CbfVariant::Cbf1 ? 7 : 50));
    const unsigned colours = trial % 3 == 0 ? 0 : 1 + random() % 8;
    const cbf::DibImage picture = cbftest::RandomDib(width, height, trial, colours);
    std::vector<uint8_t> file;
    ASSERT_EQ(cbftest::EncodeCbfBytes(picture, variant, {}, &file), CbfResult::Ok);
    cbf::DibImage image;
    ASSERT_EQ(cbftest::Decode(file, &image), CbfResult::Ok) << width << "x" << height;
    EXPECT_EQ(image.bitsSize, picture.bitsSize);
    // The comparison takes in the fill bytes. It is skipped for an empty picture, whose bits may
    // be null, because memcmp must not be given a null pointer even for a length of 0.
    EXPECT_TRUE(image.bitsSize == 0 || std::memcmp(image.bits.get(), picture.bits.get(), image.bitsSize) == 0)
        << (variant == cbf::CbfVariant::Cbf1 ? "CBF1 " : "CBF3 ") << width << "x" << height;
  }
}

}  // namespace
