// BMP reading: headers checked against the bytes given, then the rows -
// stored, or run-length coded - turned into a bottom-up 24-bit DIB.
#include "formats/bmp_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "endian/le.h"

namespace tools {

namespace {

constexpr size_t kFileHeaderSize = cbf::kBmpFileHeaderSize;
constexpr uint32_t kInfoHeader = 40, kV4Header = 108, kV5Header = 124;
constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;
constexpr size_t kMasksSize = 12;        // red, green, blue masks after a 40-byte header
constexpr size_t kPaletteEntrySize = 4;  // blue, green, red, unused

// One colour channel of a 16- or 32-bit pixel: its bits and their position.
struct Channel {
  uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;

  // The channel as 8 bits: fewer bits repeated into the low ones (5 bits
  // abcde become abcdeabc), as image editors read them; more cut to the top 8.
  uint8_t Of(uint32_t pixel) const {
    const uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    uint32_t repeated = value;
    unsigned have = bits;
    for (; have < 8; have += bits) repeated = repeated << bits | value;
    return static_cast<uint8_t>(repeated >> (have - 8));
  }
};

// False for a mask that is empty or not one run of bits.
bool MakeChannel(uint32_t mask, Channel* channel) {
  if (mask == 0) return false;
  unsigned shift = 0;
  while ((mask >> shift & 1) == 0) ++shift;
  const uint32_t max = mask >> shift;
  if ((max & (max + 1)) != 0) return false;
  unsigned bits = 0;
  while (bits < 32 && (max >> bits) != 0) ++bits;
  *channel = {mask, shift, bits};
  return true;
}

struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  bool topDown = false;
  unsigned bitCount = 0;
  uint32_t compression = kBiRgb;
  uint64_t offset = 0;               // of the pixel data
  uint64_t stride = 0;               // stored row length, a multiple of 4 (uncompressed)
  Channel red, green, blue;          // 16 and 32 bits
  bool fileGoesOn = false;           // past the bytes given
  const uint8_t* palette = nullptr;  // 1, 4 and 8 bits
  uint32_t paletteSize = 0;          // entries
};

bool PalettePixels(unsigned bitCount) { return bitCount == 1 || bitCount == 4 || bitCount == 8; }

// Whether the bit count and the compression method go together.
BmpResult CheckFormat(unsigned bitCount, uint32_t compression) {
  const bool known = PalettePixels(bitCount) || bitCount == 16 || bitCount == 24 || bitCount == 32;
  if (!known) return BmpResult::UnsupportedFormat;
  switch (compression) {
    case kBiRgb: return BmpResult::Ok;
    case kBiRle8: return bitCount == 8 ? BmpResult::Ok : BmpResult::BadPixels;
    case kBiRle4: return bitCount == 4 ? BmpResult::Ok : BmpResult::BadPixels;
    case kBiBitfields: return bitCount == 16 || bitCount == 32 ? BmpResult::Ok : BmpResult::BadPixels;
    default: return BmpResult::Compressed;  // JPEG, PNG or a method of another system
  }
}

// The colour masks: from the headers for bit fields, else the fixed ones.
BmpResult ReadMasks(const uint8_t* masks, Layout* layout) {
  uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF;
  if (layout->compression == kBiBitfields) {
    red = cbf::LoadLe32(masks);
    green = cbf::LoadLe32(masks + 4);
    blue = cbf::LoadLe32(masks + 8);
  } else if (layout->bitCount == 16) {
    red = 0x7C00, green = 0x03E0, blue = 0x001F;  // 5-5-5
  }
  if (layout->bitCount == 16 && ((red | green | blue) >> 16) != 0) return BmpResult::BadMasks;
  const bool ok =
      MakeChannel(red, &layout->red) && MakeChannel(green, &layout->green) && MakeChannel(blue, &layout->blue);
  return ok ? BmpResult::Ok : BmpResult::BadMasks;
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
  layout->bitCount = cbf::LoadLe16(info + 14);
  layout->compression = cbf::LoadLe32(info + 16);
  const uint32_t colorsUsed = cbf::LoadLe32(info + 32);
  // V4 and V5 headers hold the colour masks at their offset 40; a 40-byte
  // header with bit fields is followed by them.
  const size_t headersEnd =
      kFileHeaderSize + infoSize + (infoSize == kInfoHeader && layout->compression == kBiBitfields ? kMasksSize : 0);
  if (length < headersEnd) return BmpResult::Truncated;
  if (planes != 1) return BmpResult::UnsupportedFormat;
  const BmpResult format = CheckFormat(layout->bitCount, layout->compression);
  if (format != BmpResult::Ok) return format;
  if (width < 0 || height == std::numeric_limits<int32_t>::min()) return BmpResult::BadSize;
  const bool runLength = layout->compression == kBiRle8 || layout->compression == kBiRle4;
  if (runLength && height < 0) return BmpResult::BadSize;  // run-length pictures are bottom-up only

  layout->width = static_cast<uint32_t>(width);
  layout->topDown = height < 0;
  layout->height = static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  // The same limits as the decoder's: width*height*3 and the BMP that
  // cbf2bmp would write must fit 32 bits.
  if (cbf::CheckPictureSize(layout->width, layout->height) != cbf::CbfResult::Ok) return BmpResult::TooLarge;

  if (PalettePixels(layout->bitCount)) {
    // No count, or more than the pixels can index: as many as they can.
    const uint32_t most = 1u << layout->bitCount;
    layout->paletteSize = colorsUsed == 0 || colorsUsed > most ? most : colorsUsed;
    if (length - headersEnd < uint64_t{layout->paletteSize} * kPaletteEntrySize) return BmpResult::Truncated;
    layout->palette = bytes + kFileHeaderSize + infoSize;
  } else if (layout->bitCount != 24) {
    const BmpResult masks = ReadMasks(info + kInfoHeader, layout);
    if (masks != BmpResult::Ok) return masks;
  }

  layout->offset = cbf::LoadLe32(bytes + 10);
  layout->stride = (uint64_t{layout->width} * layout->bitCount + 31) / 32 * 4;
  if (layout->offset < headersEnd || layout->offset > length) return BmpResult::Truncated;
  // Both factors are below 2^32, so the product fits 64 bits.
  if (!runLength && layout->stride * layout->height > length - layout->offset) return BmpResult::Truncated;
  return BmpResult::Ok;
}

// Palette index -> blue, green, red; false for an index past the palette.
bool StoreIndex(const Layout& layout, unsigned index, uint8_t* dst) {
  if (index >= layout.paletteSize) return false;
  std::memcpy(dst, layout.palette + index * kPaletteEntrySize, 3);
  return true;
}

// One stored row of 1-, 4- or 8-bit indices, 16-bit or 32-bit pixels.
bool StoreRow(const Layout& layout, const uint8_t* src, uint8_t* dst) {
  const unsigned bits = layout.bitCount;
  for (uint32_t x = 0; x < layout.width; ++x, dst += 3) {
    if (PalettePixels(bits)) {
      const uint64_t bit = uint64_t{x} * bits;
      const unsigned index = src[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
      if (!StoreIndex(layout, index, dst)) return false;
      continue;
    }
    const uint32_t pixel = bits == 16 ? cbf::LoadLe16(src + 2 * size_t{x}) : cbf::LoadLe32(src + 4 * size_t{x});
    dst[0] = layout.blue.Of(pixel);
    dst[1] = layout.green.Of(pixel);
    dst[2] = layout.red.Of(pixel);
  }
  return true;
}

bool PlainLayout(const Layout& layout) {
  return layout.bitCount == 24 || (layout.bitCount == 32 && layout.red.mask == 0x00FF0000 &&
                                   layout.green.mask == 0x0000FF00 && layout.blue.mask == 0x000000FF);
}

BmpResult StoreRows(const uint8_t* bytes, const Layout& layout, cbf::DibImage* image) {
  if (image->bitsSize == 0) return BmpResult::Ok;  // no rows, or rows of no pixels
  const size_t stride = static_cast<size_t>(cbf::DibStride(layout.width));
  const unsigned bytesPerPixel = layout.bitCount / 8;
  for (uint32_t y = 0; y < layout.height; ++y) {
    // Stored row y; it is DIB row y when bottom-up, row height-1-y when top-down.
    const uint8_t* src = bytes + layout.offset + layout.stride * y;
    uint8_t* dst = image->bits.get() + stride * (layout.topDown ? layout.height - 1 - y : y);
    if (!PlainLayout(layout)) {
      if (!StoreRow(layout, src, dst)) return BmpResult::BadPalette;
    } else if (bytesPerPixel == 3) {
      std::memcpy(dst, src, size_t{layout.width} * 3);
    } else {
      for (uint32_t x = 0; x < layout.width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
    }
  }
  return BmpResult::Ok;
}

// Runs through the run-length code (RLE8: an index a byte, RLE4: two to a
// byte). With `image` null it only checks the code; else it stores each
// pixel the code gives into `image`, whose other pixels must already hold
// the table's first colour. Pixels past a row's end are dropped: writers
// code whole stored rows, padding included.
BmpResult ExpandRunLength(const uint8_t* code, size_t length, const Layout& layout, cbf::DibImage* image) {
  const bool four = layout.compression == kBiRle4;
  const uint64_t width = layout.width, height = layout.height;
  const size_t stride = static_cast<size_t>(cbf::DibStride(layout.width));
  uint64_t x = 0, y = 0;
  size_t pos = 0;
  // Stores the `count` indices of a run (`pattern`: its byte, two indices
  // in turn for RLE4) or of a literal (`pattern`: its bytes) from x on.
  auto store = [&](const uint8_t* pattern, bool run, uint64_t count) {
    const uint64_t end = std::min<uint64_t>(x + count, width);
    uint8_t* dst = image != nullptr ? image->bits.get() + stride * y + 3 * x : nullptr;
    for (uint64_t i = 0; x + i < end; ++i) {
      const uint64_t n = run ? (four ? i % 2 : 0) : i;
      const unsigned index = four ? (pattern[n / 2] >> (n % 2 == 0 ? 4 : 0) & 0x0F) : pattern[n];
      if (index >= layout.paletteSize) return false;
      if (dst != nullptr) StoreIndex(layout, index, dst + 3 * i);
    }
    x += count;
    return true;
  };
  for (;;) {
    // Some writers end the last row without an end-of-picture mark; what
    // follows in a file that goes on could still be damage.
    if (length - pos < 2) return y >= height && !layout.fileGoesOn ? BmpResult::Ok : BmpResult::Truncated;
    const uint8_t count = code[pos], value = code[pos + 1];
    pos += 2;
    if (count != 0) {  // a run of `count` pixels
      if (y >= height) return BmpResult::BadPixels;
      if (!store(&code[pos - 1], true, count)) return BmpResult::BadPalette;
    } else if (value == 0) {  // end of row
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return BmpResult::Ok;
    } else if (value == 2) {  // move right and up
      if (length - pos < 2) return BmpResult::Truncated;
      x += code[pos];
      y += code[pos + 1];
      pos += 2;
      if (y > height) return BmpResult::BadPixels;
    } else {  // `value` literal indices, padded to an even number of bytes
      const size_t bytes = four ? (value + 1u) / 2 : value;
      const size_t padded = bytes + bytes % 2;
      if (length - pos < padded) return BmpResult::Truncated;
      if (y >= height) return BmpResult::BadPixels;
      if (!store(code + pos, false, value)) return BmpResult::BadPalette;
      pos += padded;
    }
  }
}

// The code is checked whole before the picture's memory is taken: a few
// damaged bytes can claim a picture of gigabytes.
BmpResult StoreRunLength(const uint8_t* bytes, size_t length, const Layout& layout, cbf::DibImage* image) {
  const uint8_t* code = bytes + layout.offset;
  const size_t codeLength = length - static_cast<size_t>(layout.offset);
  BmpResult result = ExpandRunLength(code, codeLength, layout, nullptr);
  if (result != BmpResult::Ok) return result;
  if (cbf::AllocateDibImage(layout.width, layout.height, image) != cbf::CbfResult::Ok) return BmpResult::OutOfMemory;
  if (image->bitsSize == 0) return BmpResult::Ok;
  const size_t stride = static_cast<size_t>(cbf::DibStride(layout.width));
  for (uint32_t y = 0; y < layout.height; ++y)
    for (uint32_t x = 0; x < layout.width; ++x) StoreIndex(layout, 0, image->bits.get() + stride * y + 3 * x);
  return ExpandRunLength(code, codeLength, layout, image);
}

}  // namespace

const char* BmpResultText(BmpResult result) {
  switch (result) {
    case BmpResult::Ok: return CBF_TEXT("read");
    case BmpResult::NotBmp: return CBF_TEXT("not a BMP file");
    case BmpResult::Truncated: return CBF_TEXT("the BMP file is cut off");
    case BmpResult::UnsupportedHeader:
      return CBF_TEXT(
          "unsupported BMP header (only Windows BMP files with a 40-, 108- or 124-byte info header are read)");
    case BmpResult::UnsupportedFormat:
      return CBF_TEXT("unsupported BMP pixel format (1, 4, 8, 16, 24 and 32 bits per pixel in one plane are read)");
    case BmpResult::Compressed:
      return CBF_TEXT(
          "BMP files compressed as JPEG or PNG, or by an unknown method, are not read (uncompressed, RLE and "
          "bit-field ones are)");
    case BmpResult::BadMasks: return CBF_TEXT("the BMP file's colour masks are not one run of bits each");
    case BmpResult::BadPalette: return CBF_TEXT("a pixel of the BMP file names a colour its palette does not have");
    case BmpResult::BadPixels: return CBF_TEXT("the BMP file's compressed pixels are damaged");
    case BmpResult::BadSize: return CBF_TEXT("the BMP file gives an impossible picture size");
    case BmpResult::TooLarge: return CBF_TEXT("the picture is too large for a CBF file");
    case BmpResult::OutOfMemory: return CBF_TEXT("not enough memory to read the picture");
  }
  return CBF_TEXT("unknown error");
}

namespace {

// a * b, or the largest value when that does not fit.
uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  return a != 0 && b > std::numeric_limits<uint64_t>::max() / a ? std::numeric_limits<uint64_t>::max() : a * b;
}

}  // namespace

uint64_t BmpFileBytes(const uint8_t* head, size_t length, uint64_t fileSize) {
  const uint64_t all = std::max<uint64_t>(fileSize, length);
  if (length < kBmpHeadSize) return all;
  const uint8_t* info = head + kFileHeaderSize;
  const uint64_t offset = cbf::LoadLe32(head + 10);
  const uint64_t width = cbf::LoadLe32(info + 4);
  const int64_t signedHeight = static_cast<int32_t>(cbf::LoadLe32(info + 8));
  const uint64_t height = static_cast<uint64_t>(signedHeight < 0 ? -signedHeight : signedHeight);
  const unsigned bitCount = cbf::LoadLe16(info + 14);
  const uint32_t compression = cbf::LoadLe32(info + 16);
  // Stored rows; both factors of the row are below 2^32 and 2^16.
  uint64_t pixels = SaturatingProduct((width * bitCount + 31) / 32 * 4, height);
  if (compression == kBiRle8 || compression == kBiRle4) {
    // Runs of one pixel over whole stored rows (writers code the padding
    // too) and an end-of-row mark each, the end mark within the slack: two
    // bytes a pixel. A size in the header that says more is believed.
    pixels = std::max<uint64_t>(SaturatingProduct(2 * (width + 4) + 2, height), cbf::LoadLe32(info + 20));
  }
  // Below 2^32 plus a file's size: no sum can wrap.
  const uint64_t need = offset + std::min(pixels, all);
  return std::max<uint64_t>(length, std::min(need, all));
}

BmpResult ReadBmp(const uint8_t* bytes, size_t length, cbf::DibImage* out, bool fileGoesOn) {
  *out = cbf::DibImage{};
  Layout layout;
  layout.fileGoesOn = fileGoesOn;
  BmpResult result = ReadLayout(bytes, length, &layout);
  if (result != BmpResult::Ok) return result;
  cbf::DibImage image;
  const bool runLength = layout.compression == kBiRle8 || layout.compression == kBiRle4;
  if (runLength) {
    result = StoreRunLength(bytes, length, layout, &image);
  } else {
    if (cbf::AllocateDibImage(layout.width, layout.height, &image) != cbf::CbfResult::Ok) return BmpResult::OutOfMemory;
    result = StoreRows(bytes, layout, &image);
  }
  if (result != BmpResult::Ok) return result;
  cbf::ZeroRowFill(&image);
  *out = std::move(image);
  return result;
}

}  // namespace tools
