// EncodeCbf: every picture comes back from DecodeCbf pixel for pixel, the
// header says what the stream holds, and impossible pictures are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "cbf/encode_steps.h"
#include "cbf/format.h"
#include "cbf/stages.h"
#include "endian/le.h"
#include "testsupport/encoded_file.h"
#include "testsupport/pictures.h"

namespace {

using cbf::CbfResult;
using cbf::CbfVariant;
using pictures::PictureKind;

struct Case {
  PictureKind kind;
  CbfVariant variant;
  uint32_t width;
  uint32_t height;
  uint64_t seed;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::string(pictures::KindName(c.kind)) + (c.variant == CbfVariant::Cbf1 ? "_cbf1_" : "_cbf3_") +
         std::to_string(c.width) + "x" + std::to_string(c.height) + "_seed" + std::to_string(c.seed);
}

std::vector<uint8_t> EncodeOk(const cbf::DibImage& image, CbfVariant variant, cbf::EncodeOptions options = {}) {
  cbf::EncodedBytes file;
  EXPECT_EQ(cbf::EncodeCbf(image, variant, options, &file), CbfResult::Ok);
  return cbftest::ToVector(file);
}

// `size` bytes of `value`, as the encoder would hand them out.
cbf::EncodedBytes Filled(size_t size, uint8_t value) {
  cbf::EncodedBytes bytes;
  if (size == 0) return bytes;
  bytes.bytes.reset(new uint8_t[size]);
  std::memset(bytes.bytes.get(), value, size);
  bytes.size = size;
  return bytes;
}

bool IsEmpty(const cbf::EncodedBytes& bytes) { return bytes.size == 0 && bytes.bytes == nullptr; }

void ExpectSamePicture(const cbf::DibImage& decoded, const cbf::DibImage& original) {
  EXPECT_EQ(decoded.info.biWidth, original.info.biWidth);
  EXPECT_EQ(decoded.info.biHeight, original.info.biHeight);
  EXPECT_EQ(decoded.info.biSizeImage, original.info.biSizeImage);
  ASSERT_EQ(decoded.bitsSize, original.bitsSize);
  EXPECT_TRUE(decoded.bitsSize == 0 || std::memcmp(decoded.bits.get(), original.bits.get(), decoded.bitsSize) == 0)
      << "the decoded pixels differ";
}

class EncodeRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeRoundTrip, DecodesToTheSamePixels) {
  const Case& c = GetParam();
  const cbf::DibImage picture = pictures::MakePicture(c.kind, c.width, c.height, c.seed);
  const std::vector<uint8_t> file = EncodeOk(picture, c.variant);
  cbf::DibImage decoded;
  ASSERT_EQ(cbf::DecodeCbfFile(file.data(), file.size(), &decoded), CbfResult::Ok);
  ExpectSamePicture(decoded, picture);
}

std::vector<Case> FixedCases() {
  std::vector<Case> cases;
  const PictureKind kinds[] = {PictureKind::Photo, PictureKind::Flat, PictureKind::Noise};
  struct Size {
    uint32_t width, height;
  };
  // CBF1: one block, a row and a column of blocks, the full-size pictures.
  for (const Size& s : {Size{8, 8}, Size{16, 8}, Size{8, 16}, Size{0, 0}, Size{64, 48}, Size{800, 600}})
    for (PictureKind kind : kinds) cases.push_back({kind, CbfVariant::Cbf1, s.width, s.height, 1});
  // CBF3 takes any size: single pixels, lines, runs across rows, odd sizes.
  for (const Size& s : {Size{1, 1}, Size{0, 0}, Size{0, 5}, Size{5, 0}, Size{1, 7}, Size{255, 1}, Size{256, 1},
                        Size{3, 200}, Size{97, 61}, Size{800, 600}})
    for (PictureKind kind : kinds) cases.push_back({kind, CbfVariant::Cbf3, s.width, s.height, 1});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fixed, EncodeRoundTrip, ::testing::ValuesIn(FixedCases()), CaseName);

// Sizes and contents drawn from a seed: widths and heights up to 300
// (multiples of 8 for CBF1).
std::vector<Case> SweepCases() {
  std::vector<Case> cases;
  uint64_t state = 12345;
  auto next = [&state](uint32_t bound) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>((state >> 33) % bound);
  };
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    const auto kind = static_cast<PictureKind>(next(3));
    if (seed % 2 == 0)
      cases.push_back({kind, CbfVariant::Cbf1, 8 * (1 + next(37)), 8 * (1 + next(37)), seed});
    else
      cases.push_back({kind, CbfVariant::Cbf3, 1 + next(300), 1 + next(300), seed});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sweep, EncodeRoundTrip, ::testing::ValuesIn(SweepCases()), CaseName);

TEST(EncodeCbf, HeaderDescribesTheStream) {
  const cbf::DibImage picture = pictures::MakePicture(PictureKind::Flat, 40, 24, 3);
  for (CbfVariant variant : {CbfVariant::Cbf1, CbfVariant::Cbf3}) {
    const std::vector<uint8_t> file = EncodeOk(picture, variant, {0xDEADBEEF, 7});
    cbf::CbfPicture probed;
    ASSERT_EQ(cbf::ProbeCbf(file.data(), file.size(), &probed), CbfResult::Ok);
    const cbf::CbfHeader& header = probed.header;
    EXPECT_EQ(probed.variant, variant);
    EXPECT_EQ(header.width, 40u);
    EXPECT_EQ(header.height, 24u);
    EXPECT_EQ(header.aux1, 0xDEADBEEFu);
    EXPECT_EQ(header.aux2, 7u);
    EXPECT_EQ(probed.fileBytes, file.size());
  }
}

TEST(EncodeCbf, RunsStopAt255PixelsAndRunOnAcrossRows) {
  // 600 pixels of one colour in 20 rows of 30: three records, 255 + 255 + 90.
  cbf::DibImage picture = pictures::BlankPicture(30, 20);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 30; ++x) std::memcpy(pictures::PixelAt(picture, x, y), "\x10\x20\x30", 3);
  const std::vector<uint8_t> file = EncodeOk(picture, CbfVariant::Cbf3);
  ASSERT_GE(file.size(), cbf::kCbf3HeaderSize);
  EXPECT_EQ(cbf::LoadLe32(&file[24]), 12u);  // runSize
  uint8_t runs[12];
  size_t written = 0;
  ASSERT_EQ(cbf::LzssDecode(&file[28], file.size() - 28, runs, sizeof runs, &written), cbf::LzssResult::Ok);
  ASSERT_EQ(written, 12u);
  const uint8_t expected[12] = {0x10, 0x20, 0x30, 255, 0x10, 0x20, 0x30, 255, 0x10, 0x20, 0x30, 90};
  EXPECT_EQ(std::memcmp(runs, expected, 12), 0);
}

TEST(EncodeCbf, RefusesWhatCannotBeWritten) {
  cbf::EncodedBytes file = Filled(3, 1);
  // CBF1 holds whole 8x8 blocks only.
  for (const auto& size : {std::pair<uint32_t, uint32_t>{9, 8}, {8, 12}, {1, 1}}) {
    const cbf::DibImage picture = pictures::BlankPicture(size.first, size.second);
    EXPECT_EQ(cbf::EncodeCbf(picture, CbfVariant::Cbf1, {}, &file), CbfResult::NotBlockAligned);
    EXPECT_TRUE(IsEmpty(file));
    file = Filled(3, 1);
  }
  // Rows that the image does not hold.
  cbf::DibImage shortRows = pictures::BlankPicture(8, 8);
  shortRows.bitsSize -= 1;
  EXPECT_EQ(cbf::EncodeCbf(shortRows, CbfVariant::Cbf3, {}, &file), CbfResult::SizeOverflow);
  EXPECT_TRUE(IsEmpty(file));
  // Sizes beyond the decoder's 32-bit arithmetic, and negative ones; none
  // of these has pixels, and none is read.
  for (const auto& size : {std::pair<int32_t, int32_t>{65536, 65536}, {0x7FFFFFF8, 8}, {-8, 8}, {8, -8}}) {
    cbf::DibImage huge;
    huge.info.biWidth = size.first;
    huge.info.biHeight = size.second;
    file = Filled(3, 1);
    EXPECT_EQ(cbf::EncodeCbf(huge, CbfVariant::Cbf3, {}, &file), CbfResult::SizeOverflow);
    EXPECT_TRUE(IsEmpty(file));
  }
}

TEST(EncodeSmallerCbf, TakesTheSmallerVariant) {
  struct Case {
    PictureKind kind;
    uint32_t width, height;
  };
  // Photo-like pictures pack better as CBF1, flat ones as CBF3; a size that
  // is not a multiple of 8 leaves only CBF3.
  for (const Case& c : {Case{PictureKind::Photo, 64, 48}, Case{PictureKind::Flat, 64, 48},
                        Case{PictureKind::Noise, 64, 48}, Case{PictureKind::Photo, 63, 48}}) {
    const cbf::DibImage picture = pictures::MakePicture(c.kind, c.width, c.height, 2);
    cbf::EncodedBytes smaller;
    ASSERT_EQ(cbf::EncodeSmallerCbf(picture, {1, 2}, &smaller), CbfResult::Ok);
    const std::vector<uint8_t> cbf3 = EncodeOk(picture, CbfVariant::Cbf3, {1, 2});
    const bool aligned = c.width % 8 == 0;
    const std::vector<uint8_t> cbf1 = aligned ? EncodeOk(picture, CbfVariant::Cbf1, {1, 2}) : cbf3;
    EXPECT_TRUE(cbftest::ToVector(smaller) == (cbf1.size() < cbf3.size() ? cbf1 : cbf3))
        << pictures::KindName(c.kind) << c.width;
  }
}

// Side by side or not, the two results make one answer: CBF1 only when it
// is smaller, and CBF1 running out of memory still leaves the CBF3 file.
TEST(KeepSmallerCbf, OneAnswerFromBothResults) {
  const struct {
    CbfResult cbf3Result;
    CbfResult cbf1Result;
    size_t cbf1Size;
    CbfResult expected;
    bool keepsCbf1;
  } cases[] = {
      {CbfResult::Ok, CbfResult::Ok, 9, CbfResult::Ok, true},
      {CbfResult::Ok, CbfResult::Ok, 10, CbfResult::Ok, false},
      {CbfResult::Ok, CbfResult::OutOfMemory, 0, CbfResult::Ok, false},
      {CbfResult::Ok, CbfResult::SizeOverflow, 0, CbfResult::SizeOverflow, false},
      {CbfResult::OutOfMemory, CbfResult::Ok, 9, CbfResult::OutOfMemory, false},
  };
  for (const auto& c : cases) {
    cbf::EncodedBytes cbf3 = c.cbf3Result == CbfResult::Ok ? Filled(10, 3) : cbf::EncodedBytes{};
    cbf::EncodedBytes cbf1 = Filled(c.cbf1Size, 1);
    EXPECT_EQ(cbf::KeepSmallerCbf(c.cbf3Result, &cbf3, c.cbf1Result, &cbf1), c.expected);
    if (c.cbf3Result == CbfResult::Ok) {
      EXPECT_EQ(cbftest::ToVector(cbf3),
                c.keepsCbf1 ? std::vector<uint8_t>(c.cbf1Size, 1) : std::vector<uint8_t>(10, 3));
    }
  }
}

TEST(LzssMinimumSize, BoundsTheBestCase) {
  // Zeros come from the unwritten window, in references of 18 bytes: no
  // input packs better, and whole references reach the bound.
  for (size_t n = 0; n <= 400; ++n) {
    const std::vector<uint8_t> zeros(n, 0);
    cbf::EncodedBytes stream;
    ASSERT_TRUE(cbf::LzssEncode(zeros.data(), zeros.size(), &stream));
    if (n % 18 == 0)
      EXPECT_EQ(stream.size, cbf::LzssMinimumSize(n)) << n;
    else
      EXPECT_LE(cbf::LzssMinimumSize(n), stream.size) << n;
  }
}

}  // namespace
