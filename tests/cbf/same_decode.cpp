#include "same_decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "textbook_decode.h"

namespace teststreams {

using cbf::CbfResult;

namespace {

// ProbeCbf, then DecodeCbfInto into a block of exactly the picture's size,
// so that the sanitizers see any write past it.
CbfResult DecodeIntoExactBlock(const Bytes& file, std::vector<uint8_t>* block) {
  cbf::CbfPicture picture;
  const CbfResult probe = cbf::ProbeCbf(file.data(), file.size(), &picture);
  if (probe != CbfResult::Ok) return probe;
  block->resize(picture.bitsSize);
  return cbf::DecodeCbfInto(picture, file.data(), file.size(), block->data(), block->size());
}

}  // namespace

CbfResult ExpectSameDecode(const Bytes& file, const std::string& what) {
  cbf::DibImage fast, reference;
  std::vector<uint8_t> block;
  const CbfResult want = textbook::DecodeCbfFile(file.data(), file.size(), &reference);
  const CbfResult got = cbf::DecodeCbfFile(file.data(), file.size(), &fast);
  EXPECT_EQ(got, want) << what;
  EXPECT_EQ(DecodeIntoExactBlock(file, &block), want) << what << " (DecodeCbfInto)";
  if (got != CbfResult::Ok || want != CbfResult::Ok) {
    EXPECT_EQ(fast.bits, nullptr) << what;
    return got;
  }
  EXPECT_EQ(cbf::InfoHeaderBytes(fast.info), cbf::InfoHeaderBytes(reference.info)) << what;
  const Bytes wantBits(reference.bits.get(), reference.bits.get() + reference.bitsSize);
  EXPECT_EQ(Bytes(fast.bits.get(), fast.bits.get() + fast.bitsSize), wantBits) << what;
  EXPECT_EQ(block, wantBits) << what << " (DecodeCbfInto)";
  return got;
}

}  // namespace teststreams
