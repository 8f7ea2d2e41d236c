#include "tests/cbf/same_decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "cbf/code_paths.h"
#include "testsupport/textbook_decode.h"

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

// ProbeCbf, then DecodeCbfRgbInto into a block of exactly the picture's size.
CbfResult DecodeRgbIntoExactBlock(const Bytes& file, std::vector<uint8_t>* block) {
  cbf::CbfPicture picture;
  const CbfResult probe = cbf::ProbeCbf(file.data(), file.size(), &picture);
  if (probe != CbfResult::Ok) return probe;
  block->resize(cbf::RgbRowsSize(picture));
  return cbf::DecodeCbfRgbInto(picture, file.data(), file.size(), block->data(), size_t{picture.header.width} * 3,
                               block->size());
}

// A DIB's pixels as top-down red-green-blue rows without fill.
Bytes RgbRowsOf(const cbf::DibImage& image) {
  const size_t width = static_cast<size_t>(image.info.biWidth), height = static_cast<size_t>(image.info.biHeight);
  const size_t stride = static_cast<size_t>(cbf::DibStride(static_cast<uint32_t>(width)));
  Bytes rgb;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row = image.bits.get() + (height - 1 - y) * stride;
    for (size_t x = 0; x < width; ++x) rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return rgb;
}

// The library on the active code path against the textbook's result.
void ExpectSameAsReference(const Bytes& file, CbfResult want, const cbf::DibImage& reference, const std::string& what) {
  cbf::DibImage fast;
  std::vector<uint8_t> block;
  EXPECT_EQ(cbf::DecodeCbfFile(file.data(), file.size(), &fast), want) << what;
  std::vector<uint8_t> rgb;
  EXPECT_EQ(DecodeIntoExactBlock(file, &block), want) << what << " (DecodeCbfInto)";
  EXPECT_EQ(DecodeRgbIntoExactBlock(file, &rgb), want) << what << " (DecodeCbfRgbInto)";
  if (want != CbfResult::Ok) {
    EXPECT_EQ(fast.bits, nullptr) << what;
    return;
  }
  EXPECT_EQ(cbf::InfoHeaderBytes(fast.info), cbf::InfoHeaderBytes(reference.info)) << what;
  const Bytes wantBits(reference.bits.get(), reference.bits.get() + reference.bitsSize);
  EXPECT_EQ(Bytes(fast.bits.get(), fast.bits.get() + fast.bitsSize), wantBits) << what;
  EXPECT_EQ(block, wantBits) << what << " (DecodeCbfInto)";
  EXPECT_EQ(rgb, RgbRowsOf(reference)) << what << " (DecodeCbfRgbInto)";
}

}  // namespace

CbfResult ExpectSameDecode(const Bytes& file, const std::string& what) {
  cbf::DibImage reference;
  const CbfResult want = textbook::DecodeCbfFile(file.data(), file.size(), &reference);
  for (const cbf::CodePath path : cbf::kCodePaths)
    if (cbf::UseCodePath(path))
      ExpectSameAsReference(file, want, reference, what + " (" + cbf::CodePathName(path) + " code)");
  cbf::UseCodePath(cbf::BestCodePath());
  return want;
}

}  // namespace teststreams
