// The codec's portable part: pictures read through streams of every kind,
// what bad pictures and failing streams give, and rectangle copies.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "testsupport/encoded_file.h"
#include "testsupport/memory_stream.h"
#include "testsupport/pictures.h"
#include "wic/stream_picture.h"

namespace {

namespace fs = std::filesystem;
using cbfwic::Hresult;
using cbfwic::StreamPicture;
using cbfwic_test::MemoryStream;
using cbfwic_test::MemoryStreamOptions;
using Bytes = std::vector<uint8_t>;

// Stream buffer iterators take the bytes as they are, without skipping white space. A file that
// cannot be opened gives an empty vector and no error, so a caller that depends on the content has
// to check the size.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A misspelt or absent name comes back as empty bytes, which read as "not CBF". Tests that expect
// an error therefore check the size first.
Bytes CorpusFile(const std::string& name) {
  return ReadFile(fs::path(CBF_SOURCE_DIR) / "tests/fuzz/corpus/cbf" / name);
}

// A noise picture's file: more than the first read buffer of an unknown-length stream.
Bytes LargeFile() {
  Bytes file;
  cbftest::EncodeCbfBytes(pictures::MakePicture(pictures::PictureKind::Noise, 160, 160, 7), cbf::CbfVariant::Cbf1,
                          cbf::EncodeOptions{}, &file);
  return file;
}

// Directory order is unspecified, so front() may be a different sample on another machine. The
// noise picture goes in last, which keeps the list from being empty.
std::vector<std::pair<std::string, Bytes>> GoodFiles() {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : fs::directory_iterator(fs::path(CBF_SOURCE_DIR) / "samples"))
    files.emplace_back(entry.path().filename().string(), ReadFile(entry.path()));
  files.emplace_back("noise-160x160", LargeFile());
  return files;
}

// The stream is gone when this returns, so the picture must hold its pixels without it.
Hresult Read(const Bytes& file, MemoryStreamOptions options, StreamPicture* picture) {
  MemoryStream stream(file, options);
  return cbfwic::ReadStreamPicture(stream, picture);
}

// A failing ASSERT leaves this helper but not the test that called it. The size check has to stop
// here, because memcmp then reads bitsSize bytes from both pictures.
void ExpectLibraryPicture(const Bytes& file, const StreamPicture& picture) {
  cbf::DibImage expected;
  ASSERT_EQ(cbf::DecodeCbfFile(file.data(), file.size(), &expected), cbf::CbfResult::Ok);
  EXPECT_EQ(picture.width, uint32_t(expected.info.biWidth));
  EXPECT_EQ(picture.height, uint32_t(expected.info.biHeight));
  ASSERT_EQ(picture.dib.bitsSize, expected.bitsSize);
  EXPECT_EQ(0, std::memcmp(picture.dib.bits.get(), expected.bits.get(), expected.bitsSize));
}

TEST(ReadStreamPicture, EveryPictureThroughEveryKindOfStream) {
  const MemoryStreamOptions kinds[] = {
      {},                     // whole reads from the start
      {1, 0, true},           // one byte at a time
      {7, 3, false},          // short reads, mid-stream, no length
      {4096, 100000, false},  // positioned past the end, no length
  };
  for (const auto& [name, file] : GoodFiles()) {
    for (const MemoryStreamOptions& kind : kinds) {
      SCOPED_TRACE(name + " chunk " + std::to_string(kind.chunk) + " start " + std::to_string(kind.start) +
                   (kind.tellsLength ? " with length" : " without length"));
      StreamPicture picture;
      ASSERT_EQ(Read(file, kind, &picture), cbfwic::kOk);
      ExpectLibraryPicture(file, picture);
    }
  }
}

TEST(ReadStreamPicture, ReadsThePictureAndNothingAfterIt) {
  Bytes file = LargeFile();
  const size_t pictureBytes = file.size();
  // The tail makes overreading visible: a reader that filled its buffer regardless of the
  // picture's size would move furthestRead past pictureBytes.
  file.resize(pictureBytes + 100000, 0x5A);
  for (bool tellsLength : {true, false}) {
    MemoryStream stream(file, {SIZE_MAX, 0, tellsLength});
    StreamPicture picture;
    ASSERT_EQ(cbfwic::ReadStreamPicture(stream, &picture), cbfwic::kOk);
    // Exact equality also holds the reader to the picture's end when the stream gives no length to
    // stop at.
    EXPECT_EQ(stream.furthestRead(), pictureBytes);
  }
}

TEST(ReadStreamPicture, AHeaderClaimingMoreThanTheStreamHoldsAllocatesLittle) {
  Bytes file = CorpusFile("short-stream-huge-packed-size.cbf");
  // Without this check an absent corpus file would show up as a puzzling wrong error below.
  ASSERT_GT(file.size(), 24u);
  for (bool tellsLength : {true, false}) {
    MemoryStream stream(file, {SIZE_MAX, 0, tellsLength});
    StreamPicture picture;
    EXPECT_EQ(cbfwic::ReadStreamPicture(stream, &picture), cbfwic::kBadImage);
    // A read asks for what the buffer can take: its size shows the allocation.
    EXPECT_LE(stream.largestRequest(), 64u * 1024);
    // A failed read must leave no half-filled pixels behind in the picture.
    EXPECT_EQ(picture.dib.bits, nullptr);
  }
}

TEST(ReadStreamPicture, DamageGivesTheMatchingWicError) {
  // The cases fall into four answers: not this format at all, a header that is wrong, a size that
  // is out of range, and a sound header whose data is cut short or does not fit the picture.
  const struct {
    const char* file;
    Hresult result;
  } cases[] = {
      {"not-cbf-bmp.bin", cbfwic::kUnknownImageFormat},
      {"not-cbf-two-bytes.cbf", cbfwic::kUnknownImageFormat},
      {"short-header-magic-only.cbf", cbfwic::kBadHeader},
      {"cbf1-width-not-multiple-of-8.cbf", cbfwic::kBadHeader},
      {"partial-run-record.cbf", cbfwic::kBadHeader},
      {"size-overflow-width-times-height.cbf", cbfwic::kImageSizeOutOfRange},
      {"short-stream.cbf", cbfwic::kBadImage},
      {"truncated-reference-cbf1.cbf", cbfwic::kBadImage},
      {"too-much-data-runs-cbf3.cbf", cbfwic::kBadImage},
      {"too-little-data-lzss-cbf3.cbf", cbfwic::kBadImage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes file = CorpusFile(c.file);
    // An empty file also gives kUnknownImageFormat, so without this check the first two cases
    // would pass with their files absent.
    ASSERT_FALSE(file.empty());
    StreamPicture picture;
    // Seven bytes a read and no length: the error has to come from the bytes themselves, even when
    // the header arrives in pieces.
    EXPECT_EQ(Read(file, {7, 0, false}, &picture), c.result);
    EXPECT_EQ(picture.dib.bits, nullptr);
  }
  StreamPicture picture;
  // No bytes at all counts as an unknown format, while a file with just the magic is a bad header.
  EXPECT_EQ(Read({}, {}, &picture), cbfwic::kUnknownImageFormat);
}

TEST(ReadStreamPicture, AFailingStreamGivesItsOwnError) {
  const Bytes file = LargeFile();
  // The failure comes at the very first byte, shortly after it, and deep in the data, which takes
  // many reads of at most 4096 bytes to reach. The stream's own error must come back each time,
  // not kBadImage as for a file that is too short.
  for (uint64_t failAt : {uint64_t{0}, uint64_t{10}, uint64_t{70000}}) {
    SCOPED_TRACE(failAt);
    MemoryStreamOptions options{4096, 0, false};
    options.failReadAt = failAt;
    StreamPicture picture;
    EXPECT_EQ(Read(file, options, &picture), cbfwic_test::kStreamFailure);
    EXPECT_EQ(picture.dib.bits, nullptr);
  }
  MemoryStreamOptions options;
  // Reading needs a seek, and its error must be passed on as well. StreamHoldsCbf below answers
  // the same failure with a plain false.
  options.failSeek = true;
  StreamPicture picture;
  EXPECT_EQ(Read(file, options, &picture), cbfwic_test::kStreamFailure);
}

TEST(StreamHoldsCbf, AnswersFromTheHeaderAndLeavesThePosition) {
  // Only the header decides, so a file with a valid header and damaged data still counts as CBF.
  const struct {
    Bytes file;
    bool holds;
  } cases[] = {
      {GoodFiles().front().second, true},
      {CorpusFile("too-little-data-cbf1.cbf"), true},  // only decoding shows this damage
      {CorpusFile("not-cbf-lower-case.cbf"), false},
      {CorpusFile("short-header-cbf3-24-bytes.cbf"), false},
      {CorpusFile("size-overflow-width-above-int32.cbf"), false},
  };
  for (const auto& c : cases) {
    // Starting at 11 with three bytes a read, the check has to go to the front, put the header
    // together from several reads and then return to 11, whether the answer is yes or no.
    MemoryStream stream(c.file, {3, 11, false});
    EXPECT_EQ(cbfwic::StreamHoldsCbf(stream), c.holds);
    EXPECT_EQ(stream.position(), 11u);
  }
  MemoryStreamOptions failing;
  failing.failSeek = true;
  MemoryStream stream(GoodFiles().front().second, failing);
  // There is no error to return here: a stream that cannot seek is simply not recognised.
  EXPECT_FALSE(cbfwic::StreamHoldsCbf(stream));
}

// --- Rectangles ---------------------------------------------------------------

constexpr uint8_t kUntouched = 0xEE;

StreamPicture Picture(uint32_t width, uint32_t height) {
  StreamPicture picture;
  picture.width = width;
  picture.height = height;
  // The last argument depends on the size alone, for example 13 * 31 + 9 = 412 for 13x9, so a
  // given size asks for the same picture in each run.
  picture.dib = pictures::MakePicture(pictures::PictureKind::Noise, width, height, width * 31 + height);
  return picture;
}

// Pixel (x, y), y from the top, straight from the DIB's bottom-up rows.
const uint8_t* DibPixel(const StreamPicture& picture, int x, int y) {
  // DibStride counts the padding that rounds DIB rows up to four bytes: 13 pixels take 39 bytes in
  // a row of 40. In a picture 9 high, y = 0 is stored row 8 and y = 8 is stored row 0.
  return picture.dib.bits.get() + (picture.height - 1 - y) * cbf::DibStride(picture.width) + x * 3;
}

TEST(CopyPictureRect, RectanglesGoToTopDownRowsWithAnyStride) {
  const StreamPicture picture = Picture(13, 9);
  const struct {
    cbfwic::PixelRect rect;
    uint32_t stride;
  } cases[] = {
      {{0, 0, 13, 9}, 39},   // the whole picture, rows packed
      {{0, 0, 13, 9}, 44},   // padded rows
      {{12, 8, 1, 1}, 3},    // the last pixel
      {{3, 2, 5, 4}, 17},    // inside, an odd stride
      {{0, 5, 13, 4}, 100},  // the bottom rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.x) + "," + std::to_string(c.rect.y) + " stride " + std::to_string(c.stride));
    // The last row needs no padding after it, so this is the smallest size that must be accepted:
    // 8 * 44 + 39 = 391 for the whole picture with stride 44.
    const uint32_t size = (c.rect.height - 1) * c.stride + c.rect.width * 3;
    // Eight bytes more than the copy is told about, to catch writes past the end.
    Bytes buffer(size + 8, kUntouched);
    ASSERT_EQ(cbfwic::CopyPictureRect(picture, &c.rect, c.stride, size, buffer.data()), cbfwic::kOk);
    for (int row = 0; row < c.rect.height; ++row) {
      const uint8_t* line = buffer.data() + row * c.stride;
      EXPECT_EQ(0, std::memcmp(line, DibPixel(picture, c.rect.x, c.rect.y + row), c.rect.width * 3)) << row;
      // After the last row the gap runs to the end of the buffer and takes in the eight extra
      // bytes. For packed rows of 39 bytes, the last line is checked from byte 39 up to 47, while
      // the earlier rows have no gap.
      const size_t gapEnd = row + 1 < c.rect.height ? c.stride : buffer.size() - row * c.stride;
      for (size_t i = c.rect.width * 3; i < gapEnd; ++i) ASSERT_EQ(line[i], kUntouched) << row << ":" << i;
    }
  }
  Bytes whole(39 * 9);
  // A null rectangle stands for the whole picture.
  ASSERT_EQ(cbfwic::CopyPictureRect(picture, nullptr, 39, whole.size(), whole.data()), cbfwic::kOk);
  // The last row out, at byte 312, is the first row stored in the DIB; a copy that did not turn
  // the rows over would fail here.
  EXPECT_EQ(0, std::memcmp(whole.data() + 8 * 39, DibPixel(picture, 0, 8), 39));
}

TEST(CopyPictureRect, RefusesWhatDoesNotFitAndWritesNothing) {
  const StreamPicture picture = Picture(8, 8);
  const struct {
    cbfwic::PixelRect rect;
    uint32_t stride;
    uint32_t size;
    Hresult result;
  } cases[] = {
      {{-1, 0, 2, 2}, 24, 1000, cbfwic::kInvalidArg},
      {{0, -1, 2, 2}, 24, 1000, cbfwic::kInvalidArg},
      {{7, 0, 2, 1}, 24, 1000, cbfwic::kInvalidArg},  // past the right edge
      {{0, 7, 1, 2}, 24, 1000, cbfwic::kInvalidArg},  // past the bottom
      {{0, 0, -1, 1}, 24, 1000, cbfwic::kInvalidArg},
      {{INT32_MAX, 0, 2, 1}, 24, 1000, cbfwic::kInvalidArg},  // x + width wraps in 32 bits
      {{0, 0, 8, 8}, 23, 1000, cbfwic::kInvalidArg},          // stride shorter than a row
      {{0, 0, 8, 8}, 24, 24 * 8 - 1, cbfwic::kInsufficientBuffer},
      {{0, 0, 8, 8}, 0x80000000u, 0xFFFFFFFFu, cbfwic::kInsufficientBuffer},  // 7 strides pass 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.x) + "," + std::to_string(c.rect.y) + " " + std::to_string(c.rect.width) + "x" +
                 std::to_string(c.rect.height));
    Bytes buffer(1000, kUntouched);
    EXPECT_EQ(cbfwic::CopyPictureRect(picture, &c.rect, c.stride, c.size, buffer.data()), c.result);
    EXPECT_EQ(buffer, Bytes(1000, kUntouched));
  }
  EXPECT_EQ(cbfwic::CopyPictureRect(picture, nullptr, 24, 1000, nullptr), cbfwic::kInvalidArg);
}

TEST(CopyPictureRect, EmptyRectanglesAndPicturesCopyNothing) {
  const StreamPicture picture = Picture(8, 8);
  // The corner (8, 8) lies just outside the last pixel but is allowed, as 8 + 0 does not pass the
  // edge. Stride 0 and size 0 are enough when there are no rows.
  const cbfwic::PixelRect empty{8, 8, 0, 0};
  uint8_t byte = kUntouched;
  EXPECT_EQ(cbfwic::CopyPictureRect(picture, &empty, 0, 0, &byte), cbfwic::kOk);
  const StreamPicture none = Picture(0, 0);
  EXPECT_EQ(cbfwic::CopyPictureRect(none, nullptr, 0, 0, &byte), cbfwic::kOk);
  // A null buffer is refused for an 8x8 picture but accepted when there is nothing to write.
  EXPECT_EQ(cbfwic::CopyPictureRect(none, nullptr, 0, 0, nullptr), cbfwic::kOk);
  EXPECT_EQ(byte, kUntouched);
}

}  // namespace
