// Damaged pictures: for every cut and many single-byte changes of a few
// good files, the library and the textbook pipeline give the same result,
// and on Ok the same picture; any damage ends with an answer. The sanitizer
// build checks that no such file makes the library read or write outside
// its buffers.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cbf/cbf_encode.h"
#include "cbf/format.h"
#include "tests/cbf/same_decode.h"
#include "testsupport/cbf_bytes.h"
#include "testsupport/encoded_file.h"
#include "testsupport/test_streams.h"

namespace {

using cbf::CbfVariant;
using pictures::PictureKind;
using teststreams::Bytes;
using teststreams::ExpectSameDecode;

struct GoodFile {
  const char* name;
  Bytes file;
};

Bytes Encoded(PictureKind kind, CbfVariant variant, uint32_t width, uint32_t height) {
  Bytes file;
  cbftest::EncodeCbfBytes(pictures::MakePicture(kind, width, height, 7), variant, {}, &file);
  return file;
}

std::vector<GoodFile> GoodFiles() {
  return {
      {"CBF1 photo 24x16 as the encoder writes it", Encoded(PictureKind::Photo, CbfVariant::Cbf1, 24, 16)},
      {"CBF3 flat 40x7 as the encoder writes it", Encoded(PictureKind::Flat, CbfVariant::Cbf3, 40, 7)},
      {"CBF1 photo 16x16", teststreams::TestFile(PictureKind::Photo, CbfVariant::Cbf1, 16, 16, 1)},
      {"CBF1 flat 24x8", teststreams::TestFile(PictureKind::Flat, CbfVariant::Cbf1, 24, 8, 2)},
      {"CBF3 photo 13x5", teststreams::TestFile(PictureKind::Photo, CbfVariant::Cbf3, 13, 5, 3)},
      {"CBF3 flat 50x9", teststreams::TestFile(PictureKind::Flat, CbfVariant::Cbf3, 50, 9, 4)},
  };
}

void SetLe32(Bytes* file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*file)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(CorruptionSweep, EveryTruncationOfTheFile) {
  for (const GoodFile& good : GoodFiles()) {
    ASSERT_EQ(ExpectSameDecode(good.file, good.name), cbf::CbfResult::Ok) << good.name;
    for (size_t length = 0; length <= good.file.size(); ++length)
      ExpectSameDecode(Bytes(good.file.begin(), good.file.begin() + length),
                       std::string(good.name) + " cut to " + std::to_string(length));
  }
}

TEST(CorruptionSweep, EveryShorterPackedSize) {
  // The header agrees with the cut: the stream itself ends early, wherever
  // that is (after a flag byte, inside a reference, ...).
  for (const GoodFile& good : GoodFiles()) {
    const size_t headerSize = good.file[3] == '3' ? cbf::kCbf3HeaderSize : cbf::kCbf1HeaderSize;
    for (size_t packed = 0; packed + headerSize <= good.file.size(); ++packed) {
      Bytes cut(good.file.begin(), good.file.begin() + headerSize + packed);
      SetLe32(&cut, 20, static_cast<uint32_t>(packed));
      ExpectSameDecode(cut, std::string(good.name) + " packedSize " + std::to_string(packed));
    }
  }
}

TEST(CorruptionSweep, SingleByteChanges) {
  std::mt19937 rng(6);
  for (const GoodFile& good : GoodFiles()) {
    for (size_t at = 0; at < good.file.size(); ++at) {
      const uint8_t original = good.file[at];
      const uint8_t randomByte = static_cast<uint8_t>(rng());
      for (uint8_t value : {uint8_t(original ^ 0x01), uint8_t(original ^ 0x10), uint8_t(original ^ 0x80),
                            uint8_t(~original), uint8_t(0), randomByte}) {
        if (value == original) continue;
        Bytes changed = good.file;
        changed[at] = value;
        ExpectSameDecode(changed,
                         std::string(good.name) + " byte " + std::to_string(at) + " = " + std::to_string(value));
      }
    }
  }
}

bool IsDamage(cbf::CbfResult result) {
  return result >= cbf::CbfResult::ShortHeader && result <= cbf::CbfResult::PartialRunRecord;
}

// Every truncation and many single-byte changes of a valid file of each
// variant end with an answer: Ok or a damage result, never a crash (the
// sanitizer build checks every read and write on the way).
TEST(CorruptionSweep, EveryTruncationAndManyByteChangesEndCleanly) {
  for (auto variant : {cbf::CbfVariant::Cbf1, cbf::CbfVariant::Cbf3}) {
    std::vector<uint8_t> file;
    ASSERT_EQ(cbftest::EncodeCbfBytes(cbftest::RandomDib(16, 16, 5, 3), variant, {}, &file), cbf::CbfResult::Ok);
    for (size_t length = 0; length < file.size(); ++length) {
      cbf::DibImage image;
      const cbf::CbfResult result = cbf::DecodeCbfFile(file.data(), length, &image);
      EXPECT_TRUE(IsDamage(result) || (length < 4 && result == cbf::CbfResult::NotCbf)) << length;
    }
    std::mt19937 random(99);
    for (int trial = 0; trial < 4000; ++trial) {
      std::vector<uint8_t> changed = file;
      changed[random() % changed.size()] = static_cast<uint8_t>(random());
      if (trial % 4 == 0) changed[random() % changed.size()] ^= uint8_t(1 << (random() % 8));
      cbf::DibImage image;
      const cbf::CbfResult result = cbf::DecodeCbfFile(changed.data(), changed.size(), &image);
      ASSERT_TRUE(result == cbf::CbfResult::Ok || result == cbf::CbfResult::NotCbf || IsDamage(result) ||
                  result == cbf::CbfResult::OutOfMemory);
      if (result == cbf::CbfResult::Ok) {
        EXPECT_EQ(image.bitsSize, image.info.biSizeImage);
      }
    }
  }
}

}  // namespace
