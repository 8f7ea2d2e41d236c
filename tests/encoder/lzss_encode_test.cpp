// LzssEncode: what LzssDecode gets back, how the window is used, and that
// the stream really is compressed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "cbf/encode_steps.h"
#include "cbf/format.h"
#include "cbf/stages.h"
#include "testsupport/encoded_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

using cbf::kWindowMask;
using cbf::kWindowStart;

// Walks the stream as the decoder does and tells whether a reference ever
// reads one of the window positions 4078..4095 before it has been written.
// (Positions 0..4077 hold zeros at the start and may be read.)
::testing::AssertionResult ReadsOnlyWrittenWindow(const Bytes& stream) {
  bool written[cbf::kWindowSize] = {};
  unsigned r = kWindowStart;
  size_t p = 0, item = 0;
  while (p < stream.size()) {
    const unsigned flags = stream[p++];
    for (int bit = 0; bit < 8 && p < stream.size(); ++bit, ++item) {
      if (flags >> bit & 1) {
        ++p;
        written[r] = true;
        r = (r + 1) & kWindowMask;
        continue;
      }
      if (stream.size() - p < 2) return ::testing::AssertionFailure() << "reference cut off at " << p;
      unsigned offset = stream[p] | (stream[p + 1] & 0xF0) << 4;
      const unsigned length = (stream[p + 1] & 0x0F) + 3;
      p += 2;
      for (unsigned k = 0; k < length; ++k, offset = (offset + 1) & kWindowMask) {
        if (offset >= kWindowStart && !written[offset])
          return ::testing::AssertionFailure() << "item " << item << " reads unwritten position " << offset;
        written[r] = true;
        r = (r + 1) & kWindowMask;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

Bytes Encode(const Bytes& input) {
  cbf::EncodedBytes stream;
  EXPECT_TRUE(cbf::LzssEncode(input.data(), input.size(), &stream));
  return cbftest::ToVector(stream);
}

void ExpectRoundTrip(const Bytes& input) {
  const Bytes stream = Encode(input);
  Bytes output(input.size() + 64);
  size_t written = 0;
  ASSERT_EQ(cbf::LzssDecode(stream.data(), stream.size(), output.data(), output.size(), &written), cbf::LzssResult::Ok);
  output.resize(written);
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input) << "the decoded bytes differ";
  EXPECT_TRUE(ReadsOnlyWrittenWindow(stream));
  // Never worse than all literals.
  EXPECT_LE(stream.size(), input.size() + (input.size() + 7) / 8);
}

uint64_t Mix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

Bytes RandomBytes(size_t n, uint64_t seed) {
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(Mix(seed) >> 56);
  return bytes;
}

// `period` random bytes, repeated until there are n.
Bytes Periodic(size_t n, size_t period, uint64_t seed) {
  const Bytes unit = RandomBytes(period, seed);
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = unit[i % period];
  return bytes;
}

// Text with structure at every scale: runs, copies from near and far
// (beyond the window too), a small alphabet.
Bytes Structured(size_t n, uint64_t seed) {
  Bytes bytes;
  while (bytes.size() < n) {
    const uint64_t pick = Mix(seed);
    const size_t length = 1 + pick % 40;
    if (pick >> 40 & 1 && !bytes.empty()) {
      const size_t distance = 1 + (pick >> 8) % std::min<size_t>(bytes.size(), 5000);
      for (size_t k = 0; k < length; ++k) bytes.push_back(bytes[bytes.size() - distance]);
    } else {
      for (size_t k = 0; k < length; ++k) bytes.push_back(static_cast<uint8_t>(Mix(seed) % (pick >> 50 & 1 ? 4 : 256)));
    }
  }
  bytes.resize(n);
  return bytes;
}

struct Case {
  std::string name;
  Bytes input;
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"empty", {}},
      {"one_byte", {0x41}},
      {"two_bytes", {7, 7}},
      {"zeros_17", Bytes(17, 0)},
      {"zeros_5000", Bytes(5000, 0)},
      {"ones_100000", Bytes(100000, 0xFF)},
      {"random_20000", RandomBytes(20000, 1)},
      {"zeros_after_random",
       [] {
         Bytes b = RandomBytes(3000, 2);
         b.resize(9000, 0);
         return b;
       }()},
      // Just under, at and past one 64 KiB piece, and several pieces.
      {"structured_65535", Structured(65535, 3)},
      {"structured_65536", Structured(65536, 4)},
      {"structured_65537", Structured(65537, 5)},
      {"structured_300000", Structured(300000, 6)},
  };
  for (size_t period : {1, 2, 3, 17, 18, 19, 4095, 4096, 4097})
    cases.push_back({"period_" + std::to_string(period), Periodic(3 * period + 5000, period, period)});
  for (uint64_t seed = 10; seed < 40; ++seed)
    cases.push_back({"sweep_" + std::to_string(seed), Structured(1 + Mix(seed) % 20000, seed)});
  return cases;
}

class LzssRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(LzssRoundTrip, DecodesToTheInput) { ExpectRoundTrip(GetParam().input); }

INSTANTIATE_TEST_SUITE_P(Inputs, LzssRoundTrip, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(LzssEncode, EmptyInputGivesEmptyStream) { EXPECT_TRUE(Encode({}).empty()); }

TEST(LzssEncode, LeadingZerosComeFromTheUnwrittenWindow) {
  // 18 zeros: one reference of the greatest length into the zeros at
  // window positions 0..4077.
  const Bytes stream = Encode(Bytes(18, 0));
  ASSERT_EQ(stream.size(), 3u);
  EXPECT_EQ(stream[0] & 1, 0);
  EXPECT_EQ(stream[2] & 0x0F, 15);
  EXPECT_LT(stream[1] | (stream[2] & 0xF0) << 4, 4078);
}

TEST(LzssEncode, RepeatsFromAcrossTheWholeWindowAreFound) {
  // The second copy of 4095 random bytes lies 4095 bytes back: all
  // references. 4097 bytes back is out of the window: all literals.
  const Bytes inReach = Periodic(2 * 4095, 4095, 7);
  EXPECT_LT(Encode(inReach).size(), 4095 * 9 / 8 + 4095 / 18 * 17 / 8 + 64);
  const Bytes outOfReach = Periodic(2 * 4097, 4097, 7);
  EXPECT_GT(Encode(outOfReach).size(), 2 * 4097);
}

TEST(LzssEncode, LongRunsShrinkToReferencesOfEighteen) {
  const Bytes stream = Encode(Bytes(18 * 800, 0x5A));
  // One literal, then references of 18 (the last one a little shorter).
  EXPECT_LE(stream.size(), 2 * 801 + 801 / 8 + 2);
}

TEST(LzssEncode, ParsesBetterThanTakingEachLongestMatch) {
  // At the final "abcdefgh" the longest match is "abcd", which leaves
  // "efgh" for a second reference (141 bits in all, 18 bytes). A literal
  // "a" and then "bcdefgh" in one reference costs 133 bits: 17 bytes.
  const std::string text = "abcdXbcdefghYabcdefgh";
  const Bytes input(text.begin(), text.end());
  EXPECT_EQ(Encode(input).size(), 17u);
  ExpectRoundTrip(input);
}

}  // namespace
