// The encoder when memory runs out. This test program replaces the nothrow
// forms of operator new, through which the library obtains all its memory,
// so that any one allocation can be made to fail; each failure must be the
// result OutOfMemory with nothing handed out, and the next encode must be
// whole again.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "cbf/encode_steps.h"
#include "testsupport/encoded_file.h"
#include "testsupport/pictures.h"

namespace {

// Nothrow allocations still granted before one fails; negative: none fails.
long g_grantedBeforeFailure = -1;
bool g_failed = false;

bool FailThisAllocation() {
  if (g_grantedBeforeFailure < 0) return false;
  if (g_grantedBeforeFailure-- > 0) return false;
  g_failed = true;
  return true;
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (FailThisAllocation()) return nullptr;
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (FailThisAllocation()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

using cbf::CbfResult;
using cbf::CbfVariant;
using Bytes = std::vector<uint8_t>;

// Runs `encode` once with its n-th nothrow allocation failing, for n = 0,
// 1, ... until a run completes without meeting the failure, and passes
// each outcome to `check(failed)`. Returns how many allocations the whole
// run made.
template <class Encode, class Check>
long FailEachAllocationInTurn(Encode encode, Check check) {
  for (long n = 0;; ++n) {
    g_grantedBeforeFailure = n;
    g_failed = false;
    encode();
    g_grantedBeforeFailure = -1;
    check(g_failed);
    if (!g_failed) return n;
  }
}

bool IsEmpty(const cbf::EncodedBytes& bytes) { return bytes.size == 0 && bytes.bytes == nullptr; }

// 24x16: CBF1 and CBF3 are both possible, and photo-like pixels make CBF1
// the smaller file, so that the smaller-of-both path tries both.
cbf::DibImage TestPicture() { return pictures::MakePicture(pictures::PictureKind::Photo, 24, 16, 5); }

TEST(EncoderOutOfMemory, EachFailedAllocationOfEncodeCbfIsOutOfMemory) {
  const cbf::DibImage picture = TestPicture();
  for (CbfVariant variant : {CbfVariant::Cbf1, CbfVariant::Cbf3}) {
    cbf::EncodedBytes expected;
    ASSERT_EQ(cbf::EncodeCbf(picture, variant, {}, &expected), CbfResult::Ok);
    cbf::EncodedBytes file;
    CbfResult result = CbfResult::Ok;
    const long allocations = FailEachAllocationInTurn(
        [&] {
          file = cbf::EncodedBytes{};
          file.bytes.reset(new uint8_t[3]);  // left over from an earlier file
          file.size = 3;
          result = cbf::EncodeCbf(picture, variant, {}, &file);
        },
        [&](bool failed) {
          if (failed) {
            EXPECT_EQ(result, CbfResult::OutOfMemory);
            EXPECT_TRUE(IsEmpty(file));
          } else {
            EXPECT_EQ(result, CbfResult::Ok);
            EXPECT_EQ(cbftest::ToVector(file), cbftest::ToVector(expected));
          }
        });
    EXPECT_GT(allocations, 0);
  }
}

TEST(EncoderOutOfMemory, SmallerOfBothFallsBackToCbf3WhenOnlyCbf1RunsOut) {
  const cbf::DibImage picture = TestPicture();
  Bytes cbf1, cbf3;
  ASSERT_EQ(cbftest::EncodeCbfBytes(picture, CbfVariant::Cbf1, {}, &cbf1), CbfResult::Ok);
  ASSERT_EQ(cbftest::EncodeCbfBytes(picture, CbfVariant::Cbf3, {}, &cbf3), CbfResult::Ok);
  ASSERT_LT(cbf1.size(), cbf3.size());
  cbf::EncodedBytes file;
  CbfResult result = CbfResult::Ok;
  int fellBack = 0, ranOut = 0;
  FailEachAllocationInTurn([&] { result = cbf::EncodeSmallerCbf(picture, {}, &file); },
                           [&](bool failed) {
                             if (result == CbfResult::OutOfMemory) {
                               EXPECT_TRUE(failed);
                               EXPECT_TRUE(IsEmpty(file));
                               ++ranOut;
                               return;
                             }
                             ASSERT_EQ(result, CbfResult::Ok);
                             const Bytes bytes = cbftest::ToVector(file);
                             if (failed) {
                               EXPECT_EQ(bytes, cbf3);
                               ++fellBack;
                             } else {
                               EXPECT_EQ(bytes, cbf1);
                             }
                           });
  // Counting the runs and encoding CBF3 can run out; so can encoding CBF1,
  // which leaves the CBF3 file.
  EXPECT_GT(ranOut, 0);
  EXPECT_GT(fellBack, 0);
}

TEST(EncoderOutOfMemory, LzssEncodeGivesNoStreamWhenMemoryRunsOut) {
  const Bytes input(5000, 7);
  cbf::EncodedBytes stream;
  bool encoded = false;
  FailEachAllocationInTurn([&] { encoded = cbf::LzssEncode(input.data(), input.size(), &stream); },
                           [&](bool failed) {
                             EXPECT_EQ(encoded, !failed);
                             if (failed) {
                               EXPECT_TRUE(IsEmpty(stream));
                             }
                           });
  // An input too long for 32-bit text positions is refused before anything
  // is allocated or read.
  EXPECT_FALSE(cbf::LzssEncode(input.data(), size_t{0xFFFFFFFF}, &stream));
  EXPECT_TRUE(IsEmpty(stream));
}

}  // namespace
