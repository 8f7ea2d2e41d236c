// The library's decoder against the textbook pipeline, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "cbf/code_paths.h"
#include "cbf/encode_steps.h"
#include "cbf/stages.h"
#include "tests/cbf/same_decode.h"
#include "testsupport/encoded_file.h"
#include "testsupport/pictures.h"
#include "testsupport/test_streams.h"
#include "testsupport/textbook_decode.h"

namespace {

using cbf::CbfResult;
using cbf::CbfVariant;
using pictures::PictureKind;
using teststreams::Bytes;
using teststreams::ExpectSameDecode;

// --- The LZSS stage -----------------------------------------------------------

struct LzssOutcome {
  cbf::LzssResult result;
  Bytes output;
};

template <class Decode>
LzssOutcome RunLzss(Decode decode, const Bytes& stream, size_t capacity) {
  // One byte more than the capacity, to see that nothing is written past it.
  Bytes output(capacity + 1, 0xA5);
  size_t written = 0;
  const cbf::LzssResult result = decode(stream.data(), stream.size(), output.data(), capacity, &written);
  EXPECT_LE(written, capacity);
  EXPECT_EQ(output[capacity], 0xA5) << "written past the capacity";
  output.resize(written);
  return {result, output};
}

void ExpectSameLzss(const Bytes& stream, size_t capacity, const std::string& what) {
  const LzssOutcome fast = RunLzss(cbf::LzssDecode, stream, capacity);
  const LzssOutcome reference = RunLzss(textbook::LzssDecode, stream, capacity);
  EXPECT_EQ(fast.result, reference.result) << what;
  EXPECT_EQ(fast.output, reference.output) << what;
}

TEST(LzssStage, RandomStreamsAtEveryKindOfCapacity) {
  // Random bytes are a valid LZSS stream: references to random offsets, the
  // never-written area included, and wherever the input ends it may end
  // inside a reference.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Bytes stream(rng() % 6000);
    for (uint8_t& b : stream) b = static_cast<uint8_t>(rng());
    size_t natural = 0;
    {
      Bytes big(stream.size() * 9);
      textbook::LzssDecode(stream.data(), stream.size(), big.data(), big.size(), &natural);
    }
    for (size_t capacity : {size_t{0}, size_t{1}, natural / 2, natural - (natural > 0), natural, natural + 7})
      ExpectSameLzss(stream, capacity, "seed " + std::to_string(seed) + " capacity " + std::to_string(capacity));
  }
}

TEST(LzssStage, EveryEndOfInputAndOutputNearTheLastGroups) {
  // Groups are expanded without checks only while a whole group's input and
  // output still fit: every cut of the input and every capacity around the
  // end crosses that line at each kind of group.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    Bytes stream(200);
    for (uint8_t& b : stream) b = static_cast<uint8_t>(rng());
    for (size_t cut = stream.size() - 40; cut <= stream.size(); ++cut) {
      const Bytes input(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
      size_t natural = 0;
      Bytes big(input.size() * 9);
      textbook::LzssDecode(input.data(), input.size(), big.data(), big.size(), &natural);
      for (size_t capacity = natural - 150; capacity <= natural + 1; ++capacity)
        ExpectSameLzss(
            input, capacity,
            "seed " + std::to_string(seed) + " cut " + std::to_string(cut) + " capacity " + std::to_string(capacity));
    }
  }
}

TEST(LzssStage, ReferenceHeavyStreamsRoundTrip) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Bytes payload = teststreams::PayloadOf(teststreams::TestFile(PictureKind::Photo, CbfVariant::Cbf1, 64, 40, seed));
    // A long stretch of one byte, then of a short pattern: references that
    // overlap what they produce.
    payload.insert(payload.end(), 300, 7);
    for (int i = 0; i < 300; ++i) payload.push_back(static_cast<uint8_t>(i % 5));
    const Bytes stream = teststreams::ReferenceHeavyLzss(payload, seed);
    ExpectSameLzss(stream, payload.size(), "seed " + std::to_string(seed));
    const LzssOutcome fast = RunLzss(cbf::LzssDecode, stream, payload.size());
    EXPECT_EQ(fast.result, cbf::LzssResult::Ok);
    EXPECT_EQ(fast.output, payload);
  }
}

TEST(LzssStage, HandMadeReferences) {
  auto literals = [](size_t n) {
    Bytes stream;
    for (size_t i = 0; i < n; ++i) {
      if (i % 8 == 0) stream.push_back(static_cast<uint8_t>(n - i >= 8 ? 0xFF : (1u << (n - i)) - 1));
      stream.push_back(static_cast<uint8_t>(i * 7 + 1));
    }
    return stream;
  };
  const struct {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"offset of the write position: a whole window back",
       [&] {
         Bytes s = literals(4096);
         s.insert(s.end(), {0x00, 0xEE, 0xFF});  // ring offset 0xFEE after 4096 bytes
         return s;
       }()},
      {"wrap at 4095",
       [&] {
         Bytes s = literals(40);
         s.insert(s.end(), {0x00, 0xFF, 0xFF, 0xFE, 0xF5});
         return s;
       }()},
      {"into the zero area", Bytes{0x00, 0x10, 0x0F, 0x00, 0x8F, 0x00, 0xE0, 0xFF}},
      {"distance 1 over a literal", Bytes{0x01, 0x41, 0xEE, 0xFF}},
      {"distance 3, length 18", Bytes{0x07, 1, 2, 3, 0xEE, 0xFF}},
      {"ends after the first byte of a reference", Bytes{0x01, 0x41, 0xEE}},
      {"flag byte last", Bytes{0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x00}},
  };
  for (const auto& c : cases)
    for (size_t capacity : {size_t{3}, size_t{18}, size_t{5000}}) ExpectSameLzss(c.stream, capacity, c.what);
}

// Items written with the ring position kept, so that a reference can name
// the byte just before the write position.
class StreamWriter {
 public:
  void Group(uint8_t flags) { stream.push_back(flags); }
  void Literal(uint8_t c) {
    stream.push_back(c);
    ++ring_;
  }
  void Back(unsigned distance, unsigned length) {
    const unsigned offset = (ring_ - distance) & 0xFFF;
    stream.push_back(static_cast<uint8_t>(offset));
    stream.push_back(static_cast<uint8_t>((offset >> 4 & 0xF0) | (length - 3)));
    ring_ += length;
  }
  Bytes stream;

 private:
  unsigned ring_ = 4078;
};

TEST(LzssStage, GroupsOfOneByteRepeated) {
  // Groups of eight references to the byte just before each: one byte
  // repeated for the whole group, or not quite, among literal groups.
  struct Case {
    const char* what;
    bool literalFirst;  // without it the first group reads the zeros before the output
    unsigned lastDistance;
    unsigned length;
  };
  const Case cases[] = {
      {"full-length repeats", true, 1, 18},
      {"shortest repeats", true, 1, 3},
      {"at the very start", false, 1, 18},
      {"the eighth reference two back", true, 2, 18},
      {"the eighth reference a window back", true, 4096, 10},
  };
  for (const Case& c : cases) {
    StreamWriter w;
    if (c.literalFirst) {
      w.Group(0xFF);
      for (int i = 0; i < 8; ++i) w.Literal(static_cast<uint8_t>(0x40 + i));
    }
    for (int g = 0; g < 40; ++g) {
      w.Group(0x00);
      for (int k = 0; k < 8; ++k) w.Back(k == 7 ? c.lastDistance : 1, k == 7 ? c.length : (c.length + k) % 16 + 3);
      // Then four references and four literals, or eight literals.
      const bool literals = g % 3 == 0;
      w.Group(literals ? 0xFF : 0xF0);
      for (int k = 0; k < 8; ++k) {
        if (literals || k >= 4) {
          w.Literal(static_cast<uint8_t>(g + k));
        } else {
          w.Back(1, 18);
        }
      }
    }
    for (size_t capacity : {size_t{100}, size_t{5000}, size_t{100000}}) ExpectSameLzss(w.stream, capacity, c.what);
  }
}

TEST(LzssStage, RunsOfLiteralGroupsOfEveryLengthEndingEverywhere) {
  // Noise gives group after group of eight literals; long runs of them are
  // taken in wide steps after the first few. Runs of every length around
  // those steps, before the window is full and after, each ended by a
  // group of references or by the end of the input or of the output.
  for (size_t before : {size_t{0}, size_t{600}}) {
    for (size_t run = 10; run <= 44; ++run) {
      StreamWriter w;
      auto literalGroups = [&w](size_t groups, uint8_t first) {
        for (size_t g = 0; g < groups; ++g) {
          w.Group(0xFF);
          for (int k = 0; k < 8; ++k) w.Literal(static_cast<uint8_t>(first + g * 8 + k));
        }
      };
      auto otherGroups = [&w](size_t groups) {  // seven literals and a reference
        for (size_t g = 0; g < groups; ++g) {
          w.Group(0x7F);
          for (int k = 0; k < 7; ++k) w.Literal(static_cast<uint8_t>(g + k));
          w.Back(9, 3);
        }
      };
      otherGroups(before);
      literalGroups(run, 0x80);
      const size_t runEnd = w.stream.size();
      w.Group(0x00);
      for (unsigned k = 0; k < 8; ++k) w.Back(k + 5, 3 + k);
      literalGroups(3, 0x20);
      otherGroups(20);
      const std::string what = "run " + std::to_string(run) + " after " + std::to_string(before);
      size_t natural = 0;
      const size_t roomy = w.stream.size() * 9;  // the input's end comes first
      Bytes big(roomy);
      textbook::LzssDecode(w.stream.data(), w.stream.size(), big.data(), big.size(), &natural);
      for (size_t capacity = natural - 150; capacity <= natural + 1; ++capacity)
        ExpectSameLzss(w.stream, capacity, what + " capacity " + std::to_string(capacity));
      for (size_t cut = runEnd - run * 9; cut <= w.stream.size(); ++cut)
        ExpectSameLzss(Bytes(w.stream.begin(), w.stream.begin() + static_cast<ptrdiff_t>(cut)), roomy,
                       what + " cut " + std::to_string(cut));
    }
  }
}

// --- The run stage ------------------------------------------------------------

TEST(RunStage, OutputFilledExactlyThenMore) {
  const Bytes runs = {1, 2, 3, 10, 4, 5, 6, 0, 7, 8, 9, 2};
  Bytes out(31, 0xA5);
  size_t written = 0;
  EXPECT_EQ(cbf::ExpandRuns(runs.data(), runs.size(), out.data(), 30, &written), cbf::RunsResult::TooManyPixels);
  EXPECT_EQ(written, 30u);
  EXPECT_EQ(out[30], 0xA5);
  EXPECT_EQ(cbf::ExpandRuns(runs.data(), 8, out.data(), 30, &written), cbf::RunsResult::Ok);
  EXPECT_EQ(written, 30u);
}

TEST(RunStage, RandomRecordsAtEveryKindOfCapacity) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    Bytes runs(rng() % 400);
    for (uint8_t& b : runs) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 20 : rng());
    for (size_t capacity : {size_t{0}, size_t{2}, size_t{100}, size_t{3001}, size_t{100000}}) {
      Bytes fast(capacity + 1, 0xA5), reference(capacity + 1, 0xA5);
      size_t fastWritten = 0, referenceWritten = 0;
      const cbf::RunsResult got = cbf::ExpandRuns(runs.data(), runs.size(), fast.data(), capacity, &fastWritten);
      const cbf::RunsResult want =
          textbook::ExpandRuns(runs.data(), runs.size(), reference.data(), capacity, &referenceWritten);
      EXPECT_EQ(got, want) << seed << " " << capacity;
      EXPECT_EQ(fastWritten, referenceWritten) << seed << " " << capacity;
      EXPECT_EQ(fast[capacity], 0xA5) << "written past the capacity";
      fast.resize(fastWritten);
      reference.resize(referenceWritten);
      EXPECT_EQ(fast, reference) << seed << " " << capacity;
    }
  }
}

// --- Whole pictures -----------------------------------------------------------

namespace {

// A CBF3 file of the given run records.
Bytes Cbf3FileOf(const Bytes& runs, uint32_t width, uint32_t height) {
  cbf::EncodedBytes stream;
  EXPECT_TRUE(cbf::LzssEncode(runs.data(), runs.size(), &stream));
  return teststreams::CbfFile(CbfVariant::Cbf3, width, height, cbftest::ToVector(stream),
                              static_cast<uint32_t>(runs.size()));
}

}  // namespace

// Each kind of the benchmark pictures, as the encoder writes it, at a size
// whose stream and pixels run through several of the decoder's 64 KiB work
// buffers.
TEST(Pictures, EveryKindAsTheEncoderWritesItOverSeveralWorkBuffers) {
  for (PictureKind kind : {PictureKind::Photo, PictureKind::Flat, PictureKind::Noise}) {
    const pictures::PictureRecipe recipe{kind, 320, 240, 1};
    const cbf::DibImage picture = pictures::MakePicture(recipe.kind, recipe.width, recipe.height, recipe.seed);
    for (CbfVariant variant : {CbfVariant::Cbf1, CbfVariant::Cbf3}) {
      Bytes file;
      ASSERT_EQ(cbftest::EncodeCbfBytes(picture, variant, {}, &file), CbfResult::Ok);
      const std::string name = pictures::RecipeName(recipe) + (variant == CbfVariant::Cbf1 ? " CBF1" : " CBF3");
      EXPECT_EQ(ExpectSameDecode(file, name), CbfResult::Ok) << name;
    }
  }
}

TEST(Pictures, SameAsTextbookOnEveryKind) {
  // Sizes cross the work buffer several times; odd widths give row fill.
  const struct { uint32_t width, height; } sizes1[] = {{8, 8}, {16, 8}, {8, 24}, {256, 136}, {72, 56}};
  const struct { uint32_t width, height; } sizes3[] = {{1, 1}, {1, 2}, {5, 3}, {255, 97}, {130, 131}, {4, 1}};
  for (PictureKind kind : {PictureKind::Photo, PictureKind::Flat, PictureKind::Noise}) {
    const std::string name = pictures::KindName(kind);
    for (const auto& s : sizes1)
      EXPECT_EQ(ExpectSameDecode(teststreams::TestFile(kind, CbfVariant::Cbf1, s.width, s.height, s.width),
                                 "CBF1 " + name + " " + std::to_string(s.width) + "x" + std::to_string(s.height)),
                CbfResult::Ok);
    for (const auto& s : sizes3)
      EXPECT_EQ(ExpectSameDecode(teststreams::TestFile(kind, CbfVariant::Cbf3, s.width, s.height, s.height),
                                 "CBF3 " + name + " " + std::to_string(s.width) + "x" + std::to_string(s.height)),
                CbfResult::Ok);
  }
}

TEST(Pictures, RunsOfEveryLengthEndingEverywhereInTheirRow) {
  // Long runs are filled in whole vector stores that may spill over the
  // rest of their row, except near the row's end: every length from 1 to
  // 255, in a new colour each, lands at every distance from a row end.
  for (const uint32_t width : {1u, 31u, 33u, 64u, 97u, 200u}) {
    const uint32_t height = 2 + 25000 / width;
    Bytes runs;
    for (uint64_t left = uint64_t{width} * height, n = 0; left != 0; ++n) {
      const uint8_t count = static_cast<uint8_t>(std::min<uint64_t>(left, 1 + n % 255));
      runs.insert(runs.end(),
                  {static_cast<uint8_t>(n), static_cast<uint8_t>(n * 7), static_cast<uint8_t>(n * 13), count});
      left -= count;
    }
    EXPECT_EQ(ExpectSameDecode(Cbf3FileOf(runs, width, height), "width " + std::to_string(width)), CbfResult::Ok);
  }
}

TEST(Pictures, SinglePixelStretchesOfEveryLengthEndingEverywhereInTheirRow) {
  // Single pixels go eight at a time with 4 spare bytes after each eight,
  // as long as the row has room: stretches of 0 to 40 of them, each ended
  // by a run of 0, 2 or 5 pixels, land at every distance from a row end.
  for (const uint32_t width : {1u, 9u, 16u, 17u, 41u, 100u}) {
    const uint32_t height = 2 + 20000 / width;
    Bytes runs;
    uint64_t left = uint64_t{width} * height;
    for (unsigned n = 0; left != 0; ++n) {
      for (unsigned k = 0; k < n % 41 && left != 0; ++k, --left)
        runs.insert(runs.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(k), static_cast<uint8_t>(n * k), 1});
      const uint8_t count = static_cast<uint8_t>(std::min<uint64_t>(left, n % 3 == 0 ? 0 : n % 3 == 1 ? 2 : 5));
      runs.insert(runs.end(), {static_cast<uint8_t>(n * 3), 0x5A, static_cast<uint8_t>(n), count});
      left -= count;
    }
    EXPECT_EQ(ExpectSameDecode(Cbf3FileOf(runs, width, height), "width " + std::to_string(width)), CbfResult::Ok);
  }
}

TEST(Pictures, RandomReferencesAcrossManyChunks) {
  // Random references give CBF1 pictures of noise-like bytes made almost
  // entirely of copies, read from every distance.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const uint32_t width = 8 * (1 + seed * 13), height = 8 * (2 + seed * 5);
    const Bytes stream = teststreams::RandomLzss(size_t{width} * height * 3, seed);
    EXPECT_EQ(
        ExpectSameDecode(teststreams::CbfFile(CbfVariant::Cbf1, width, height, stream), "seed " + std::to_string(seed)),
        CbfResult::Ok);
  }
}

TEST(Pictures, ZeroSizedPictures) {
  for (CbfVariant variant : {CbfVariant::Cbf1, CbfVariant::Cbf3})
    for (const Bytes& stream : {Bytes{}, Bytes{0x00}, Bytes{0x01, 0x05}, Bytes{0x00, 0x00, 0x00}}) {
      ExpectSameDecode(teststreams::CbfFile(variant, 0, 8, stream), "0x8");
      ExpectSameDecode(teststreams::CbfFile(variant, 8, 0, stream), "8x0");
    }
}

// Where a stream is wrong in more than one way, the answer is the one the
// stage order gives: the LZSS stream is judged before the runs it holds.
TEST(Pictures, ResultsWhenAStreamIsWrongTwice) {
  // Runs for 2x2 = 4 pixels; one record too many asks for a fifth.
  const Bytes fiveRuns = {1, 2, 3, 2, 4, 5, 6, 2, 7, 8, 9, 1};
  auto literalStream = [](const Bytes& payload) {
    Bytes stream;
    for (size_t i = 0; i < payload.size(); i += 8) {
      const size_t n = std::min<size_t>(8, payload.size() - i);
      stream.push_back(static_cast<uint8_t>((1u << n) - 1));
      stream.insert(stream.end(), payload.begin() + i, payload.begin() + i + n);
    }
    return stream;
  };
  // The second flag byte has four literals; its fifth item is a reference
  // of which only the first byte is there.
  Bytes truncated = literalStream(fiveRuns);
  truncated.push_back(0x05);
  const Bytes exact = literalStream(fiveRuns);
  const struct {
    const char* what;
    Bytes file;
    CbfResult want;
  } cases[] = {
      {"too many pixels, stream ends inside a reference", teststreams::CbfFile(CbfVariant::Cbf3, 2, 2, truncated, 12),
       CbfResult::TruncatedReference},
      {"too many pixels, stream gives fewer bytes than runSize",
       teststreams::CbfFile(CbfVariant::Cbf3, 2, 2, exact, 16), CbfResult::TooLittleData},
      {"too many pixels, stream gives more bytes than runSize", teststreams::CbfFile(CbfVariant::Cbf3, 2, 2, exact, 8),
       CbfResult::TooMuchData},
      {"too many pixels, stream exact", teststreams::CbfFile(CbfVariant::Cbf3, 2, 2, exact, 12),
       CbfResult::TooMuchData},
      {"too few pixels", teststreams::CbfFile(CbfVariant::Cbf3, 3, 2, exact, 12), CbfResult::TooLittleData},
      {"every row filled, then one short run more",
       teststreams::CbfFile(CbfVariant::Cbf3, 8, 2, literalStream({1, 2, 3, 8, 4, 5, 6, 8, 7, 8, 9, 1}), 12),
       CbfResult::TooMuchData},
      {"runs of one colour that together overflow",
       teststreams::CbfFile(CbfVariant::Cbf3, 8, 2, literalStream({1, 2, 3, 9, 1, 2, 3, 0, 1, 2, 3, 7, 1, 2, 3, 1}),
                            16),
       CbfResult::TooMuchData},
      {"runs of one colour across both rows, exactly",
       teststreams::CbfFile(CbfVariant::Cbf3, 8, 2, literalStream({1, 2, 3, 9, 1, 2, 3, 0, 1, 2, 3, 7, 4, 5, 6, 0}),
                            16),
       CbfResult::Ok},
      {"every row filled, then runs of nothing",
       teststreams::CbfFile(CbfVariant::Cbf3, 8, 2, literalStream({1, 2, 3, 8, 4, 5, 6, 8, 7, 8, 9, 0}), 12),
       CbfResult::Ok},
      {"CBF1 overflow, then the stream ends inside a reference",
       teststreams::CbfFile(CbfVariant::Cbf1, 8, 8,
                            [&] {
                              Bytes s = literalStream(Bytes(8 * 8 * 3 + 1, 9));
                              s.push_back(0x05);
                              return s;
                            }()),
       CbfResult::TooMuchData},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpectSameDecode(c.file, c.what), c.want) << c.what;
}

}  // namespace

// The tests above run ExpectSameDecode on every code path that this build
// and processor have; each path they could not run is reported here as
// skipped, so that a passing run still says which code did not run.
class CodePathRun : public ::testing::TestWithParam<cbf::CodePath> {};

TEST_P(CodePathRun, OnThisProcessor) {
  const cbf::CodePath path = GetParam();
  const bool runs = cbf::UseCodePath(path);
  cbf::UseCodePath(cbf::BestCodePath());
  if (!runs)
    GTEST_SKIP() << cbf::CodePathName(path) << " code is not in this build or not on this processor: not tested";
}

INSTANTIATE_TEST_SUITE_P(Library, CodePathRun, ::testing::ValuesIn(cbf::kCodePaths),
                         [](const ::testing::TestParamInfo<cbf::CodePath>& info) {
                           std::string name;
                           for (const char* c = cbf::CodePathName(info.param); *c != 0; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });
