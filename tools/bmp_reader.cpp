// BMP reading: headers checked against the bytes given, then the rows
// copied into a bottom-up 24-bit DIB.
#include "bmp_reader.h"

#include <cstring>
#include <limits>
#include <new>

#include "le.h"

namespace tools {

namespace {

constexpr size_t kFileHeaderSize = cbf::kBmpFileHeaderSize;
constexpr uint32_t kInfoHeader = 40, kV4Header = 108, kV5Header = 124;
constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
constexpr size_t kMasksSize = 12;  // red, green, blue masks after a 40-byte header

struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  bool topDown = false;
  unsigned bytesPerPixel = 0;
  uint64_t offset = 0;  // of the first stored row
  uint64_t stride = 0;  // stored row length, a multiple of 4
};

// Bit fields are accepted when they only restate the plain layout: blue in
// the lowest byte, then green, then red.
bool PlainMasks(const uint8_t* masks) {
  return cbf::LoadLe32(masks) == 0x00FF0000 && cbf::LoadLe32(masks + 4) == 0x0000FF00 &&
         cbf::LoadLe32(masks + 8) == 0x000000FF;
}

BmpResult ReadLayout(const uint8_t* bytes, size_t length, Layout* layout) {
  if (length < 2 || bytes[0] != 'B' || bytes[1] != 'M') return BmpResult::NotBmp;
  if (length < kFileHeaderSize + 4) return BmpResult::Truncated;
  const uint8_t* info = bytes + kFileHeaderSize;
  const uint32_t infoSize = cbf::LoadLe32(info);
  if (infoSize != kInfoHeader && infoSize != kV4Header && infoSize != kV5Header) return BmpResult::UnsupportedHeader;
  if (length < kFileHeaderSize + infoSize) return BmpResult::Truncated;

  const int32_t width = static_cast<int32_t>(cbf::LoadLe32(info + 4));
  const int32_t height = static_cast<int32_t>(cbf::LoadLe32(info + 8));
  const uint16_t planes = cbf::LoadLe16(info + 12);
  const uint16_t bitCount = cbf::LoadLe16(info + 14);
  const uint32_t compression = cbf::LoadLe32(info + 16);
  // V4 and V5 headers hold the colour masks at their offset 40; a 40-byte
  // header with bit fields is followed by them.
  const size_t headersEnd =
      kFileHeaderSize + infoSize + (infoSize == kInfoHeader && compression == kBiBitfields ? kMasksSize : 0);
  if (length < headersEnd) return BmpResult::Truncated;
  if (planes != 1 || (bitCount != 24 && bitCount != 32)) return BmpResult::UnsupportedFormat;
  const bool plainBitfields = bitCount == 32 && compression == kBiBitfields && PlainMasks(info + kInfoHeader);
  if (compression != kBiRgb && !plainBitfields) return BmpResult::Compressed;
  if (width < 0 || height == std::numeric_limits<int32_t>::min()) return BmpResult::BadSize;

  layout->width = static_cast<uint32_t>(width);
  layout->topDown = height < 0;
  layout->height = static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  layout->bytesPerPixel = bitCount / 8;
  // The same limits as the decoder's: width*height*3 and the BMP that
  // cbf2bmp would write must fit 32 bits.
  if (cbf::CheckPictureSize(layout->width, layout->height) != cbf::CbfResult::Ok) return BmpResult::TooLarge;

  layout->offset = cbf::LoadLe32(bytes + 10);
  layout->stride = (uint64_t{layout->width} * bitCount + 31) / 32 * 4;
  if (layout->offset < headersEnd) return BmpResult::Truncated;  // rows overlapping the headers
  // Both factors are below 2^32, so the product fits 64 bits.
  if (layout->offset > length || layout->stride * layout->height > length - layout->offset)
    return BmpResult::Truncated;
  return BmpResult::Ok;
}

}  // namespace

const char* BmpResultText(BmpResult result) {
  switch (result) {
    case BmpResult::Ok: return "read";
    case BmpResult::NotBmp: return "not a BMP file";
    case BmpResult::Truncated: return "the BMP file is cut off";
    case BmpResult::UnsupportedHeader:
      return "unsupported BMP header (only Windows BMP files with a 40-, 108- or 124-byte info header are read)";
    case BmpResult::UnsupportedFormat: return "unsupported BMP pixel format (only 24-bit and 32-bit pictures are read)";
    case BmpResult::Compressed: return "compressed BMP files are not read (only uncompressed 24-bit and 32-bit ones)";
    case BmpResult::BadSize: return "the BMP file gives an impossible picture size";
    case BmpResult::TooLarge: return "the picture is too large for a CBF file";
    case BmpResult::OutOfMemory: return "not enough memory to read the picture";
  }
  return "unknown error";
}

BmpResult ReadBmp(const uint8_t* bytes, size_t length, cbf::DibImage* out) {
  *out = cbf::DibImage{};
  Layout layout;
  const BmpResult result = ReadLayout(bytes, length, &layout);
  if (result != BmpResult::Ok) return result;

  cbf::DibImage image;
  image.info.biWidth = static_cast<int32_t>(layout.width);
  image.info.biHeight = static_cast<int32_t>(layout.height);
  const size_t stride = static_cast<size_t>(cbf::DibStride(layout.width));
  image.bitsSize = stride * layout.height;
  image.info.biSizeImage = static_cast<uint32_t>(image.bitsSize);
  if (image.bitsSize != 0) {
    image.bits.reset(new (std::nothrow) uint8_t[image.bitsSize]());
    if (image.bits == nullptr) return BmpResult::OutOfMemory;
  }
  const size_t rowBytes = size_t{layout.width} * 3;
  for (uint32_t y = 0; y < layout.height && rowBytes != 0; ++y) {
    // Stored row y; it is DIB row y when bottom-up, row height-1-y when top-down.
    const uint8_t* src = bytes + layout.offset + layout.stride * y;
    uint8_t* dst = image.bits.get() + stride * (layout.topDown ? layout.height - 1 - y : y);
    if (layout.bytesPerPixel == 3) {
      std::memcpy(dst, src, rowBytes);
    } else {
      for (uint32_t x = 0; x < layout.width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
    }
  }
  *out = std::move(image);
  return BmpResult::Ok;
}

}  // namespace tools
