// LZSS expansion: literals, references into the window and overlapping
// references, and what it does at the edges of its input and output.
#include <gtest/gtest.h>

#include <vector>

#include "cbf/cbf.h"
#include "cbf/stages.h"
#include "testsupport/cbf_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Expanded {
  cbf::LzssResult result;
  Bytes bytes;
};

Expanded Expand(const Bytes& input, size_t capacity = 1 << 16) {
  Bytes out(capacity + 1, 0xCD);  // one guard byte past the capacity
  size_t written = 99;
  const cbf::LzssResult result = cbf::LzssDecode(input.data(), input.size(), out.data(), capacity, &written);
  EXPECT_EQ(out[capacity], 0xCD) << "wrote past the capacity";
  out.resize(written);
  return {result, out};
}

struct LzssCase {
  const char* what;
  Bytes input;
  Bytes expected;
};

void PrintTo(const LzssCase& c, std::ostream* os) { *os << c.what; }

class LzssDecodeTest : public testing::TestWithParam<LzssCase> {};

TEST_P(LzssDecodeTest, Expands) {
  const Expanded got = Expand(GetParam().input);
  EXPECT_EQ(got.result, cbf::LzssResult::Ok);
  EXPECT_EQ(got.bytes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LzssDecodeTest,
    testing::Values(
        LzssCase{"eight literals",
                 {0xFF, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48},
                 {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}},
        LzssCase{"reference reads what it has just written", {0x01, 0x41, 0xEE, 0xF0}, {0x41, 0x41, 0x41, 0x41}},
        LzssCase{"reference into the zero window", {0x00, 0x00, 0x00}, {0, 0, 0}}, LzssCase{"empty input", {}, {}},
        LzssCase{"lone flag byte", {0xFF}, {}},
        LzssCase{"flag byte after a full group", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF}, {1, 2, 3, 4, 5, 6, 7, 8}},
        LzssCase{"longest reference", {0x00, 0x00, 0x0F}, Bytes(18, 0)},
        // 18 literals fill 4078..4095, so the next bytes go to 0, 1, ...; a
        // reference from 4094 reads 4094, 4095, then wraps to 0 and 1.
        LzssCase{"offsets wrap at 4095",
                 {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 9, 10, 11, 12, 13, 14, 15, 16, 0x03, 17, 18, 0xFE, 0xF1},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 17, 18, 17, 18}},
        // Two literals, then a distance-2 overlap repeating "AB".
        LzssCase{"short pattern repeats", {0x03, 'A', 'B', 0xEE, 0xF4}, {'A', 'B', 'A', 'B', 'A', 'B', 'A', 'B', 'A'}},
        LzssCase{"flag bits are read from bit 0 up", {0x05, 'x', 0xEE, 0xF0, 'y'}, {'x', 'x', 'x', 'x', 'y'}}),
    cbftest::NameFromWhat());

TEST(LzssDecode, ReferenceCutOffByTheEndOfInput) {
  const Expanded got = Expand({0x01, 0x41, 0xEE});
  EXPECT_EQ(got.result, cbf::LzssResult::TruncatedReference);
  EXPECT_EQ(got.bytes, (Bytes{0x41}));
}

TEST(LzssDecode, StopsAtTheCapacity) {
  // A literal that does not fit, and a reference that fits only in part.
  Expanded literals = Expand({0xFF, 1, 2, 3}, 2);
  EXPECT_EQ(literals.result, cbf::LzssResult::OutputOverflow);
  EXPECT_EQ(literals.bytes, (Bytes{1, 2}));
  Expanded reference = Expand({0x00, 0x00, 0x0F}, 5);
  EXPECT_EQ(reference.result, cbf::LzssResult::OutputOverflow);
  EXPECT_EQ(reference.bytes, Bytes(5, 0));
  // Exactly full is no overflow.
  EXPECT_EQ(Expand({0xFF, 1, 2, 3}, 3).result, cbf::LzssResult::Ok);
  EXPECT_EQ(Expand({0x00, 0x00, 0x00}, 0).result, cbf::LzssResult::OutputOverflow);
}

TEST(LzssDecode, WindowHoldsTheLast4096Bytes) {
  // 4096 literals 0..255 repeating, written from 4078 onwards: after them
  // window position p holds the byte written at output index (p - 4078) & 0xFFF.
  Bytes input;
  Bytes expected;
  for (int i = 0; i < 4096; ++i) {
    if (i % 8 == 0) input.push_back(0xFF);
    input.push_back(static_cast<uint8_t>(i * 7));
    expected.push_back(static_cast<uint8_t>(i * 7));
  }
  // A reference to position 0 (output index 18) of length 3.
  input.push_back(0x00);
  input.push_back(0x00);
  input.push_back(0x00);
  for (int i = 18; i < 21; ++i) expected.push_back(static_cast<uint8_t>(i * 7));
  const Expanded got = Expand(input);
  EXPECT_EQ(got.result, cbf::LzssResult::Ok);
  EXPECT_EQ(got.bytes, expected);
}

}  // namespace
