// Recognising CBF files, reading their headers, and what a header alone
// tells about the picture.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "cbf/cbf.h"
#include "cbf/format.h"
#include "cbf/stages.h"
#include "testsupport/cbf_bytes.h"

namespace {

using cbf::CbfResult;
using cbftest::Bytes;

TEST(IsCbf, AcceptsOnlyTheTwoMagics) {
  struct Case {
    const char* bytes;
    size_t length;
    bool expected;
  } cases[] = {
      {"CBF1", 4, true},  {"CBF3", 4, true},       {"CBF3rest", 8, true}, {"CBF2", 4, false},
      {"cbf1", 4, false}, {"BM6\0\0\0", 6, false}, {"CBF", 3, false},     {"", 0, false},
      {"CBF0", 4, false}, {"CBF4", 4, false},      {"XCBF1", 5, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cbf::IsCbf(reinterpret_cast<const uint8_t*>(c.bytes), c.length), c.expected) << c.bytes;
  EXPECT_FALSE(cbf::IsCbf(nullptr, 4));
}

// Every byte within width, height, packedSize and runSize differs, so a wrong byte order or two
// fields read in the wrong order changes at least one expected value.
TEST(ReadCbfHeader, ReadsEveryFieldLittleEndian) {
  cbftest::FileFields fields;
  fields.width = 0x01020304;
  fields.height = 0x0A0B0C0D;
  fields.aux1 = 0xDEADBEEF;
  fields.aux2 = 0x80000001;
  fields.packedSize = 0x11223344;
  fields.runSize = 0x55667788;
  const Bytes file = cbftest::CbfFile(fields);

  cbf::CbfHeader header;
  cbf::CbfVariant variant;
  ASSERT_EQ(cbf::ReadCbfHeader(file.data(), file.size(), &header, &variant), CbfResult::Ok);
  EXPECT_EQ(variant, cbf::CbfVariant::Cbf3);
  EXPECT_EQ(header.magic, cbf::kMagicCbf3);
  EXPECT_EQ(header.width, 0x01020304u);
  EXPECT_EQ(header.height, 0x0A0B0C0Du);
  EXPECT_EQ(header.aux1, 0xDEADBEEFu);
  EXPECT_EQ(header.aux2, 0x80000001u);
  EXPECT_EQ(header.packedSize, 0x11223344u);
  EXPECT_EQ(header.runSize, 0x55667788u);
}

// A CBF1 header is 24 bytes, four fewer than CBF3, and the reader reports runSize as 0 instead of
// taking it from the stream.
TEST(ReadCbfHeader, Cbf1HeaderEndsAfterPackedSize) {
  cbftest::FileFields fields;
  fields.variant = cbf::CbfVariant::Cbf1;
  fields.width = 8;
  fields.height = 8;
  fields.stream = {0xAA, 0xBB, 0xCC, 0xDD};  // would be runSize in a CBF3 header
  Bytes file = cbftest::CbfFile(fields);
  cbf::CbfHeader header;
  cbf::CbfVariant variant;
  // The length passed is 24 although the file goes on, so demanding the 28 bytes of a CBF3 header
  // here would fail with ShortHeader.
  ASSERT_EQ(cbf::ReadCbfHeader(file.data(), 24, &header, &variant), CbfResult::Ok);
  EXPECT_EQ(variant, cbf::CbfVariant::Cbf1);
  EXPECT_EQ(header.runSize, 0u);
  EXPECT_EQ(cbf::HeaderSize(variant), 24u);
}

// The magic is judged first and the length its variant needs second. One byte less than 28 or 24
// is therefore ShortHeader, while three bytes cannot hold a magic and are NotCbf.
TEST(ReadCbfHeader, RefusesShortOrForeignBytes) {
  cbftest::FileFields cbf3;
  const Bytes three = cbftest::CbfFile(cbf3);
  cbftest::FileFields cbf1;
  cbf1.variant = cbf::CbfVariant::Cbf1;
  const Bytes one = cbftest::CbfFile(cbf1);
  cbf::CbfHeader header;
  cbf::CbfVariant variant;
  EXPECT_EQ(cbf::ReadCbfHeader(three.data(), 27, &header, &variant), CbfResult::ShortHeader);
  EXPECT_EQ(cbf::ReadCbfHeader(one.data(), 23, &header, &variant), CbfResult::ShortHeader);
  EXPECT_EQ(cbf::ReadCbfHeader(one.data(), 3, &header, &variant), CbfResult::NotCbf);  // no whole magic
  // The other 26 bytes are zero. The array is as long as a CBF3 header, so only the magic can be
  // the reason for refusal.
  const uint8_t bitmap[28] = {'B', 'M'};
  EXPECT_EQ(cbf::ReadCbfHeader(bitmap, sizeof bitmap, &header, &variant), CbfResult::NotCbf);
}

struct HeaderCase {
  const char* what;
  cbf::CbfVariant variant;
  uint32_t width, height, packedSize, runSize;
  CbfResult expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeaderCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class CheckCbfHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(CheckCbfHeaderTest, DecidesBeforeAnythingIsAllocated) {
  const HeaderCase& c = GetParam();
  cbf::CbfHeader header;
  // CheckCbfHeader takes no variant argument, so the magic is what selects between the CBF1 and
  // CBF3 rules.
  header.magic = c.variant == cbf::CbfVariant::Cbf3 ? cbf::kMagicCbf3 : cbf::kMagicCbf1;
  header.width = c.width;
  header.height = c.height;
  header.packedSize = c.packedSize;
  header.runSize = c.runSize;
  EXPECT_EQ(cbf::CheckCbfHeader(header), c.expected) << c.what;
}

constexpr auto kCbf1 = cbf::CbfVariant::Cbf1;
constexpr auto kCbf3 = cbf::CbfVariant::Cbf3;
// As packedSize this makes the stream bound as generous as possible, so the overflow cases below
// fail for their dimensions and not for a short stream.
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckCbfHeaderTest,
    testing::Values(HeaderCase{"empty CBF3", kCbf3, 0, 0, 0, 0, CbfResult::Ok},
                    HeaderCase{"empty CBF1", kCbf1, 0, 0, 0, 0, CbfResult::Ok},
                    HeaderCase{"zero height, wide", kCbf3, 1000, 0, 0, 0, CbfResult::Ok},
                    HeaderCase{"CBF1 not a multiple of 8 wide", kCbf1, 12, 8, 1000, 0, CbfResult::NotBlockAligned},
                    HeaderCase{"CBF1 not a multiple of 8 high", kCbf1, 8, 4, 1000, 0, CbfResult::NotBlockAligned},
                    HeaderCase{"CBF3 any size", kCbf3, 3, 5, 60, 60, CbfResult::Ok},
                    HeaderCase{"partial run record", kCbf3, 1, 1, 10, 5, CbfResult::PartialRunRecord},
                    // w*h*3 just fits 32 bits, and just does not.
                    HeaderCase{"largest picture", kCbf3, 0x5555, 0xC000, kMax, 0xFFFFFFFC, CbfResult::Ok},
                    HeaderCase{"w*h*3 wraps", kCbf3, 0x10000, 0x5556, kMax, 0xFFFFFFFC, CbfResult::SizeOverflow},
                    HeaderCase{"w*h*3 wraps to 0", kCbf3, 0x40000000, 4, kMax, 0, CbfResult::SizeOverflow},
                    HeaderCase{"w*h wraps", kCbf1, 0x10000, 0x10000, kMax, 0, CbfResult::SizeOverflow},
                    HeaderCase{"width beyond signed", kCbf3, 0x80000000, 0, 0, 0, CbfResult::SizeOverflow},
                    HeaderCase{"height beyond signed", kCbf3, 0, 0x80000000, 0, 0, CbfResult::SizeOverflow},
                    // stride*h+54 exceeds 32 bits though w*h*3 does not: 1 pixel rows of stride 4.
                    HeaderCase{"stride overflow", kCbf3, 1, 0x40000000, kMax, 0xFFFFFFFC, CbfResult::SizeOverflow},
                    // A tiny file claiming 30000 x 30000 pixels.
                    HeaderCase{"CBF1 tiny stream", kCbf1, 30000, 30000, 100, 0, CbfResult::StreamTooSmall},
                    HeaderCase{"CBF1 stream too small", kCbf1, 8000, 8000, 100, 0, CbfResult::StreamTooSmall},
                    HeaderCase{"CBF1 at the bound", kCbf1, 8, 8, 22, 0, CbfResult::Ok},  // 192 <= 9*22
                    HeaderCase{"CBF1 under the bound", kCbf1, 8, 8, 21, 0, CbfResult::StreamTooSmall},
                    HeaderCase{"CBF3 runSize beyond stream", kCbf3, 1, 1, 10, 100, CbfResult::StreamTooSmall},
                    HeaderCase{"CBF3 runs too few", kCbf3, 256, 1, 10, 4, CbfResult::StreamTooSmall},
                    HeaderCase{"CBF3 255 pixels per run", kCbf3, 255, 1, 10, 4, CbfResult::Ok}),
    cbftest::NameFromWhat());

// What the probe tells from the first kProbeSize bytes: where the stream
// starts, how long the file must be, and the DIB the picture becomes.
TEST(ProbeCbf, DescribesBothVariantsFromTheFirstBytes) {
  struct Case {
    const char* what;
    cbf::CbfVariant variant;
    uint32_t width, height, packedSize;
    size_t streamOffset, bitsSize;
  } cases[] = {
      {"CBF1", cbf::CbfVariant::Cbf1, 16, 8, 100, 24, 16 * 3 * 8},
      {"CBF3", cbf::CbfVariant::Cbf3, 5, 3, 10, 28, 16 * 3},  // rows of 15 bytes filled to 16
  };
  for (const Case& c : cases) {
    cbftest::FileFields fields;
    fields.variant = c.variant;
    fields.width = c.width;
    fields.height = c.height;
    fields.aux1 = 7;
    fields.packedSize = c.packedSize;
    // One run record is enough for the 15 pixels of the CBF3 case, so the header passes the stream
    // check.
    fields.runSize = 4;
    fields.stream = Bytes(40, 0xAB);  // the probe must not need any of it
    const Bytes file = cbftest::CbfFile(fields);
    cbf::CbfPicture picture;
    ASSERT_EQ(cbf::ProbeCbf(file.data(), cbf::kProbeSize, &picture), CbfResult::Ok) << c.what;
    EXPECT_EQ(picture.variant, c.variant) << c.what;
    EXPECT_EQ(picture.header.aux1, 7u) << c.what;
    EXPECT_EQ(picture.streamOffset, c.streamOffset) << c.what;
    // The 40 stream bytes match neither packedSize, so the expected length can only come from the
    // header: 24 + 100 = 124 and 28 + 10 = 38.
    EXPECT_EQ(picture.fileBytes, c.streamOffset + c.packedSize) << c.what;
    EXPECT_EQ(picture.bitsSize, c.bitsSize) << c.what;
    EXPECT_EQ(picture.info.biSizeImage, c.bitsSize) << c.what;
    // biWidth and biHeight are signed. The cast loses nothing because dimensions from 0x80000000
    // up are refused as SizeOverflow.
    EXPECT_EQ(picture.info.biWidth, static_cast<int32_t>(c.width)) << c.what;
    EXPECT_EQ(picture.info.biHeight, static_cast<int32_t>(c.height)) << c.what;
  }
}

// packedSize is the file's word: fileBytes reaches past 4 GiB without wrapping.
TEST(ProbeCbf, FileBytesDoesNotWrap) {
  cbftest::FileFields fields;
  fields.width = 1;
  fields.height = 1;
  fields.packedSize = kMax;
  fields.runSize = 4;
  const Bytes file = cbftest::CbfFile(fields);
  cbf::CbfPicture picture;
  ASSERT_EQ(cbf::ProbeCbf(file.data(), file.size(), &picture), CbfResult::Ok);
  // The sum is 4294967323, so the addition has to be done in 64 bits. Widening a 32-bit result
  // afterwards would give 27.
  EXPECT_EQ(picture.fileBytes, uint64_t{kMax} + 28);
}

// Each bad head has one answer. The probe leaves `*picture` alone, except
// that a header refused for its fields is handed back as read (bmp2cbf
// --like takes aux1 and aux2 from it).
TEST(ProbeCbf, EachBadHeadHasItsOneAnswer) {
  cbftest::FileFields good;
  good.width = 2;
  good.height = 1;
  good.packedSize = 5;
  good.runSize = 8;
  good.aux1 = 0xA1;
  good.aux2 = 0xA2;
  struct Case {
    const char* what;
    void (*change)(cbftest::FileFields*);
    size_t length;  // of the head given to the probe
    CbfResult expected;
  } cases[] = {
      {"good", [](cbftest::FileFields*) {}, 28, CbfResult::Ok},
      {"three bytes", [](cbftest::FileFields*) {}, 3, CbfResult::NotCbf},
      {"CBF3 header cut off", [](cbftest::FileFields*) {}, 27, CbfResult::ShortHeader},
      {"CBF1 header cut off", [](cbftest::FileFields* f) { f->variant = cbf::CbfVariant::Cbf1; }, 23,
       CbfResult::ShortHeader},
      {"too wide", [](cbftest::FileFields* f) { f->width = 0x80000000u; }, 28, CbfResult::SizeOverflow},
      {"stream too small", [](cbftest::FileFields* f) { f->height = 1000; }, 28, CbfResult::StreamTooSmall},
      {"CBF1 not aligned", [](cbftest::FileFields* f) { f->variant = cbf::CbfVariant::Cbf1; }, 24,
       CbfResult::NotBlockAligned},
      {"partial run record", [](cbftest::FileFields* f) { f->runSize = 7; }, 28, CbfResult::PartialRunRecord},
  };
  for (const Case& c : cases) {
    cbftest::FileFields fields = good;
    c.change(&fields);
    const Bytes file = cbftest::CbfFile(fields);
    cbf::CbfPicture picture;
    picture.bitsSize = 12345;
    EXPECT_EQ(cbf::ProbeCbf(file.data(), c.length, &picture), c.expected) << c.what;
    if (c.expected != CbfResult::Ok) {
      EXPECT_EQ(picture.bitsSize, 12345u) << c.what;
      const bool headerRead = c.expected != CbfResult::NotCbf && c.expected != CbfResult::ShortHeader;
      EXPECT_EQ(picture.header.aux1, headerRead ? 0xA1u : 0u) << c.what;
      EXPECT_EQ(picture.header.aux2, headerRead ? 0xA2u : 0u) << c.what;
    }
  }
  const uint8_t bitmap[28] = {'B', 'M'};
  cbf::CbfPicture picture;
  EXPECT_EQ(cbf::ProbeCbf(bitmap, sizeof bitmap, &picture), CbfResult::NotCbf);
  EXPECT_EQ(cbf::ProbeCbf(nullptr, 0, &picture), CbfResult::NotCbf);
}

// The same limits as in the header cases, but reached from width and height alone, with no magic
// or stream sizes involved. Zero in one dimension does not excuse the other from the signed limit.
TEST(CheckPictureSize, IsTheHeadersSizeCheck) {
  const struct {
    uint32_t width, height;
    CbfResult expected;
  } cases[] = {
      {0, 0, CbfResult::Ok},
      {0x5555, 0xC000, CbfResult::Ok},  // w*h*3 just fits 32 bits
      {0x10000, 0x5556, CbfResult::SizeOverflow},
      {0x80000000u, 0, CbfResult::SizeOverflow},
      {0, 0x80000000u, CbfResult::SizeOverflow},
      {1, 0x40000000, CbfResult::SizeOverflow},  // stride*h + 54 beyond 32 bits
  };
  for (const auto& c : cases)
    EXPECT_EQ(cbf::CheckPictureSize(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

TEST(DibStride, RoundsRowsUpToFourBytes) {
  const uint32_t widths[] = {0, 1, 2, 3, 4, 5, 0x7FFFFFFF};
  // The last width gives 0x17FFFFFFD bytes before rounding, so the stride must be computed in 64
  // bits. Width 4 is already at 12 and gains no padding.
  const uint64_t strides[] = {0, 4, 8, 12, 12, 16, 0x180000000ull};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(cbf::DibStride(widths[i]), strides[i]) << widths[i];
}

TEST(BmpHeaders, AreWrittenFieldByFieldLittleEndian) {
  cbf::BitmapInfoHeader info;
  info.biWidth = 3;
  info.biHeight = 0x0102;
  info.biSizeImage = 0x0A0B0C;
  const auto bytes = cbf::BmpHeadersBytes(info);
  const uint8_t expected[54] = {'B', 'M', 0x0C + 54, 0x0B, 0x0A, 0,    0,    0, 0,    0,    54, 0, 0, 0,  // file header
                                40,  0,   0,         0,    3,    0,    0,    0, 0x02, 0x01, 0,  0, 1, 0,
                                24,  0,                                          // size, width, height, planes, bits
                                0,   0,   0,         0,    0x0C, 0x0B, 0x0A, 0,  // compression, size of image
                                0,   0,   0,         0,    0,    0,    0,    0, 0,    0,    0,  0, 0, 0,
                                0,   0};  // densities, colours
  EXPECT_EQ(std::memcmp(bytes.data(), expected, 54), 0);
  const auto file = cbf::BmpFileHeaderBytes(info);
  const auto dib = cbf::InfoHeaderBytes(info);
  EXPECT_EQ(std::memcmp(file.data(), expected, 14), 0);
  EXPECT_EQ(std::memcmp(dib.data(), expected + 14, 40), 0);
}

// The loop relies on the enumerators being consecutive with BufferTooSmall last. A result added
// after it is not covered until the upper bound moves too.
TEST(CbfResultText, WordsEveryResult) {
  for (int r = static_cast<int>(CbfResult::Ok); r <= static_cast<int>(CbfResult::BufferTooSmall); ++r)
    EXPECT_STRNE(cbf::CbfResultText(static_cast<CbfResult>(r)), "unknown error") << r;
  EXPECT_STRNE(cbf::CbfResultText(CbfResult::BufferTooSmall), cbf::CbfResultText(CbfResult::OutOfMemory));
}

TEST(CbfResultName, NamesEveryResultApart) {
  std::set<std::string> names;
  for (int r = static_cast<int>(CbfResult::Ok); r <= static_cast<int>(CbfResult::BufferTooSmall); ++r)
    names.insert(cbf::CbfResultName(static_cast<CbfResult>(r)));
  EXPECT_EQ(names.size(), static_cast<size_t>(CbfResult::BufferTooSmall) + 1);
  EXPECT_EQ(names.count("Unknown"), 0u);
  EXPECT_STREQ(cbf::CbfResultName(CbfResult::ShortStream), "ShortStream");
}

}  // namespace
