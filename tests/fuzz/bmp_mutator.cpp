// The BMP target's mutator: a header field changed, the pixel bytes
// changed with the sizes in the headers following them, or a new file of
// a picked size, bit depth and compression, with a palette, colour masks
// or run-length codes as those need.
#include "endian/le.h"
#include "tests/fuzz/mutator_support.h"

namespace {

using fuzzmut::Bytes;
using fuzzmut::Choices;

constexpr size_t kFileHeader = 14, kInfoHeader = 40, kHeads = kFileHeader + kInfoHeader;
// Offsets of the fields in the file.
constexpr size_t kFileSizeAt = 2, kOffsetAt = 10, kWidthAt = 18, kBitCountAt = 28, kCompressionAt = 30,
                 kImageSizeAt = 34, kColoursUsedAt = 46;

bool LooksLikeBmp(const Bytes& file) { return file.size() >= kHeads && file[0] == 'B' && file[1] == 'M'; }

void Set32(Bytes* file, size_t at, uint32_t value) { cbf::StoreLe32(file->data() + at, value); }

// The sizes in both headers made to agree with the bytes there are.
void FixSizes(Bytes* file) {
  Set32(file, kFileSizeAt, static_cast<uint32_t>(file->size()));
  const uint32_t offset = cbf::LoadLe32(file->data() + kOffsetAt);
  if (offset <= file->size()) Set32(file, kImageSizeAt, static_cast<uint32_t>(file->size() - offset));
}

void MutateField(Bytes* file, Choices& choose) {
  static const size_t kFields[] = {kOffsetAt,    kWidthAt,       kWidthAt + 4, kBitCountAt, kCompressionAt,
                                   kImageSizeAt, kColoursUsedAt, kFileSizeAt,  14};
  const size_t at = kFields[choose.Below(9)];
  if (at == kBitCountAt) {
    static const uint16_t kDepths[] = {0, 1, 2, 4, 8, 16, 24, 32, 48};
    cbf::StoreLe16(file->data() + at, kDepths[choose.Below(9)]);
  } else if (at == kWidthAt + 4 && choose.OneIn(2)) {
    Set32(file, at, static_cast<uint32_t>(-static_cast<int32_t>(choose.Side())));  // top-down
  } else {
    Set32(file, at, at == kWidthAt ? choose.Side() : choose.Field(cbf::LoadLe32(file->data() + at)));
  }
}

// The bytes after the headers, changed by libFuzzer.
void MutatePixels(Bytes* file, size_t maxSize) {
  Bytes pixels(file->begin() + kHeads, file->end());
  fuzzmut::MutateBytes(&pixels, maxSize - kHeads);
  file->resize(kHeads);
  file->insert(file->end(), pixels.begin(), pixels.end());
  FixSizes(file);
}

void AppendPattern(Bytes* out, size_t count, Choices& choose) {
  const bool noise = choose.OneIn(2);
  for (size_t i = 0; i < count; ++i) out->push_back(noise ? choose.Byte() : static_cast<uint8_t>(i * 5 >> 4));
}

// Run-length codes for rows of `width`: runs, literals, moves and ends of
// rows, and an end of picture, as writers put them.
void AppendRunLength(Bytes* out, uint32_t width, uint32_t height, bool four, Choices& choose) {
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width;) {
      const uint32_t count = 1 + choose.Below(std::min<uint32_t>(width - x, 255));
      if (choose.OneIn(3) && count >= 3) {  // a literal, padded to an even length
        out->insert(out->end(), {0, static_cast<uint8_t>(count)});
        const size_t bytes = four ? (count + 1) / 2 : count;
        AppendPattern(out, bytes + bytes % 2, choose);
      } else if (choose.OneIn(40)) {  // a move
        out->insert(out->end(), {0, 2, static_cast<uint8_t>(choose.Below(8)), static_cast<uint8_t>(choose.Below(3))});
      } else {
        out->insert(out->end(), {static_cast<uint8_t>(count), choose.Byte()});
      }
      x += count;
    }
    out->insert(out->end(), {0, 0});  // end of row
  }
  out->insert(out->end(), {0, 1});  // end of picture
}

Bytes NewFile(Choices& choose) {
  static const uint16_t kDepths[] = {1, 4, 8, 16, 24, 32};
  const uint16_t bitCount = kDepths[choose.Below(6)];
  const bool screen = choose.OneIn(5);
  const uint32_t width = screen ? 640 + choose.Below(1300) : choose.Side() % 2048;
  const uint32_t height = screen ? 480 + choose.Below(700) : choose.Side() % 2048;
  uint32_t compression = 0;
  if ((bitCount == 16 || bitCount == 32) && choose.OneIn(2)) compression = 3;  // bit fields
  if ((bitCount == 8 || bitCount == 4) && choose.OneIn(2)) compression = bitCount == 8 ? 1 : 2;
  const uint32_t colours = bitCount <= 8 ? 1 + choose.Below(1u << bitCount) : 0;
  Bytes file(kHeads, 0);
  file[0] = 'B', file[1] = 'M';
  Set32(&file, kFileHeader, kInfoHeader);
  Set32(&file, kWidthAt, width);
  Set32(&file, kWidthAt + 4, choose.OneIn(4) ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height);
  cbf::StoreLe16(file.data() + 26, 1);
  cbf::StoreLe16(file.data() + kBitCountAt, bitCount);
  Set32(&file, kCompressionAt, compression);
  Set32(&file, kColoursUsedAt, colours);
  if (compression == 3) {
    const uint32_t masks16[] = {0xF800, 0x07E0, 0x001F}, masks32[] = {0xFF0000, 0xFF00, 0xFF};
    for (uint32_t mask : bitCount == 16 ? masks16 : masks32) cbf::AppendLe32(&file, mask);
  }
  for (uint32_t i = 0; i < colours; ++i) AppendPattern(&file, 4, choose);
  Set32(&file, kOffsetAt, static_cast<uint32_t>(file.size()));
  const uint64_t stride = (uint64_t{width} * bitCount + 31) / 32 * 4;
  if (compression == 1 || compression == 2) {
    AppendRunLength(&file, width, height, compression == 2, choose);
  } else if (stride * height <= (uint64_t{16} << 20)) {
    AppendPattern(&file, static_cast<size_t>(stride * height), choose);
  }
  FixSizes(&file);
  return file;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  Choices choose(seed);
  Bytes file(data, data + size);
  const uint32_t way = choose.Below(16);
  if (way < 2) {
    file = NewFile(choose);
  } else if (!LooksLikeBmp(file) || way < 4) {
    return fuzzmut::Counted(LLVMFuzzerMutate(data, size, maxSize));
  } else if (way < 10) {
    MutatePixels(&file, maxSize);
  } else {
    MutateField(&file, choose);
  }
  return fuzzmut::Counted(fuzzmut::Give(file, data, size, maxSize));
}
