// The CBF targets' mutator: a header field changed, the stream's bytes
// changed with packedSize following them, the variant changed, or a new
// picture of up to 2048 x 2048 encoded by the library and then damaged.
#include <algorithm>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "cbf/format.h"
#include "endian/le.h"
#include "tests/fuzz/mutator_support.h"
#include "testsupport/pictures.h"

namespace {

using fuzzmut::Bytes;
using fuzzmut::Choices;

constexpr size_t kWidthAt = 4, kPackedSizeAt = 20, kRunSizeAt = 24;

size_t HeaderSize(const Bytes& file) {
  if (file.size() < cbf::kCbf1HeaderSize) return 0;
  const uint32_t magic = cbf::LoadLe32(file.data());
  if (magic == cbf::kMagicCbf1) return cbf::kCbf1HeaderSize;
  return magic == cbf::kMagicCbf3 && file.size() >= cbf::kCbf3HeaderSize ? cbf::kCbf3HeaderSize : 0;
}

void SetField(Bytes* file, size_t at, uint32_t value) { cbf::StoreLe32(file->data() + at, value); }

// New stream bytes; packedSize says how many, mostly.
void MutateStream(Bytes* file, size_t headerSize, size_t maxSize, Choices& choose) {
  Bytes stream(file->begin() + static_cast<std::ptrdiff_t>(headerSize), file->end());
  fuzzmut::MutateBytes(&stream, maxSize - headerSize);
  file->resize(headerSize);
  file->insert(file->end(), stream.begin(), stream.end());
  if (!choose.OneIn(5)) SetField(file, kPackedSizeAt, static_cast<uint32_t>(stream.size()));
}

void MutateField(Bytes* file, size_t headerSize, Choices& choose) {
  const size_t fields = (headerSize - kWidthAt) / 4;
  const size_t at = kWidthAt + 4 * choose.Below(static_cast<uint32_t>(fields));
  uint32_t value = choose.Field(cbf::LoadLe32(file->data() + at));
  if (at < kWidthAt + 8 && choose.OneIn(2)) value = choose.Side() & ~7u;  // a side CBF1 can have
  SetField(file, at, value);
}

// CBF1 and CBF3 swapped: the runSize field comes or goes.
void SwapVariant(Bytes* file, size_t headerSize, Choices& choose) {
  if (headerSize == cbf::kCbf1HeaderSize) {
    SetField(file, 0, cbf::kMagicCbf3);
    Bytes runSize(4);
    cbf::StoreLe32(runSize.data(), choose.Field(static_cast<uint32_t>(file->size())));
    file->insert(file->begin() + kRunSizeAt, runSize.begin(), runSize.end());
  } else {
    SetField(file, 0, cbf::kMagicCbf1);
    file->erase(file->begin() + kRunSizeAt, file->begin() + kRunSizeAt + 4);
  }
}

// A picture the encoder writes, of a kind and size picked, now and then
// with a few of its stream bytes changed.
Bytes NewPicture(Choices& choose) {
  static const pictures::PictureKind kKinds[] = {pictures::PictureKind::Photo, pictures::PictureKind::Flat,
                                                 pictures::PictureKind::Noise};
  const bool screen = choose.OneIn(4);
  uint32_t width = screen ? 640 + choose.Below(1409) : 1 + choose.Below(200);
  uint32_t height = screen ? 480 + choose.Below(1569) : 1 + choose.Below(200);
  const bool cbf1 = choose.OneIn(2);
  if (cbf1) width = std::max(8u, width & ~7u), height = std::max(8u, height & ~7u);
  const cbf::DibImage image = pictures::MakePicture(kKinds[choose.Below(3)], width, height, choose.Below(1000));
  cbf::EncodedBytes encoded;
  if (cbf::EncodeCbf(image, cbf1 ? cbf::CbfVariant::Cbf1 : cbf::CbfVariant::Cbf3, {}, &encoded) != cbf::CbfResult::Ok)
    return {};
  Bytes file(encoded.bytes.get(), encoded.bytes.get() + encoded.size);
  if (choose.OneIn(2)) {
    const size_t headerSize = HeaderSize(file);
    for (uint32_t n = 1 + choose.Below(4); n > 0 && file.size() > headerSize; --n)
      file[headerSize + choose.Below(static_cast<uint32_t>(file.size() - headerSize))] = choose.Byte();
  }
  return file;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  Choices choose(seed);
  Bytes file(data, data + size);
  const size_t headerSize = HeaderSize(file);
  const uint32_t way = choose.Below(16);
  if (way < 2) {
    file = NewPicture(choose);
  } else if (headerSize == 0 || way < 4) {
    return fuzzmut::Counted(LLVMFuzzerMutate(data, size, maxSize));
  } else if (way < 10) {
    MutateStream(&file, headerSize, maxSize, choose);
  } else if (way < 15) {
    MutateField(&file, headerSize, choose);
  } else {
    SwapVariant(&file, headerSize, choose);
  }
  return fuzzmut::Counted(fuzzmut::Give(file, data, size, maxSize));
}
