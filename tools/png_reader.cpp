// PNG reading: the chunks walked and checked first, then the pixels decoded
// by stb_image as 8- or 16-bit RGBA and stored into a bottom-up 24-bit DIB.
#include "tools/png_reader.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "tools/dib_image.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

namespace tools {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkFrame = 12;  // length, type and checksum around a chunk's data
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr uint32_t kIhdrLength = 13;
// The libFuzzer build skips the checksums, so that changed bytes reach
// the decoder instead of stopping here.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kCheckChecksums = false;
#else
constexpr bool kCheckChecksums = true;
#endif
// Deflate expands no stream more than 1032 times: each match of 258 bytes
// costs at least two bits.
constexpr uint64_t kMaxInflateRatio = 1032;

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

bool IsType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

constexpr unsigned kPaletteType = 3;
constexpr size_t kIhdrColourType = 9;  // offset in IHDR's data

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned depth = 0;       // bits per sample
  unsigned colourType = 0;
  unsigned channels = 0;    // samples per pixel as stored (1 for palette indices)
  uint64_t idatBytes = 0;   // compressed pixels, all IDAT chunks together
  const uint8_t* palette = nullptr;  // PLTE: red, green, blue of each entry
  size_t paletteEntries = 0;
  const uint8_t* alphas = nullptr;   // tRNS of a palette picture: an alpha per entry
  size_t alphaEntries = 0;
};

// The bit depths the PNG colour types allow, and their samples per pixel.
bool ReadIhdr(const uint8_t* data, Header* header) {
  header->width = Be32(data);
  header->height = Be32(data + 4);
  header->depth = data[8];
  const unsigned colourType = header->colourType = data[kIhdrColourType];
  const bool bitDepth8or16 = header->depth == 8 || header->depth == 16;
  const bool anyDepth = header->depth == 1 || header->depth == 2 || header->depth == 4 || bitDepth8or16;
  switch (colourType) {
    case 0: header->channels = 1; if (!anyDepth) return false; break;                               // grey
    case 2: header->channels = 3; if (!bitDepth8or16) return false; break;                          // RGB
    case 3: header->channels = 1; if (!anyDepth || header->depth == 16) return false; break;       // palette
    case 4: header->channels = 2; if (!bitDepth8or16) return false; break;                          // grey, alpha
    case 6: header->channels = 4; if (!bitDepth8or16) return false; break;                          // RGBA
    default: return false;
  }
  const bool sizeOk = header->width != 0 && header->height != 0 && header->width <= kMaxChunkLength &&
                      header->height <= kMaxChunkLength;
  // Compression and filter method 0, interlace method 0 or 1.
  return sizeOk && data[10] == 0 && data[11] == 0 && data[12] <= 1;
}

// Walks every chunk up to IEND, comparing each checksum, and reads IHDR.
PngResult WalkChunks(const uint8_t* bytes, size_t length, Header* header) {
  if (!LooksLikePng(bytes, length)) return PngResult::NotPng;
  bool first = true;
  for (size_t pos = sizeof kSignature;;) {
    if (length - pos < kChunkFrame) return PngResult::Truncated;
    const uint32_t chunkLength = Be32(bytes + pos);
    if (chunkLength > kMaxChunkLength) return PngResult::BadChecksum;
    if (chunkLength > length - pos - kChunkFrame) return PngResult::Truncated;
    const uint8_t* type = bytes + pos + 4;
    const uint8_t* data = type + 4;
    if (kCheckChecksums && crc32(0, type, 4 + chunkLength) != Be32(data + chunkLength))
      return PngResult::BadChecksum;
    if (first != IsType(type, "IHDR")) return PngResult::BadHeader;
    if (first && (chunkLength != kIhdrLength || !ReadIhdr(data, header))) return PngResult::BadHeader;
    first = false;
    if (IsType(type, "IDAT")) header->idatBytes += chunkLength;
    if (IsType(type, "PLTE")) {
      header->palette = data;
      header->paletteEntries = chunkLength / 3;
    }
    if (IsType(type, "tRNS") && header->colourType == kPaletteType) {
      header->alphas = data;
      header->alphaEntries = chunkLength;
    }
    if (IsType(type, "IEND")) return PngResult::Ok;
    pos += kChunkFrame + chunkLength;
  }
}

// Refuses what cannot become a CBF picture, and a few compressed bytes that
// claim a huge picture, before anything is allocated.
PngResult CheckSize(const Header& header, size_t length) {
  if (cbf::CheckPictureSize(header.width, header.height) != cbf::CbfResult::Ok || length > INT_MAX)
    return PngResult::TooLarge;
  if (header.idatBytes == 0) return PngResult::BadPixels;
  const uint64_t pixelBits = uint64_t{header.width} * header.height * header.channels * header.depth;
  if (pixelBits / 8 / kMaxInflateRatio > header.idatBytes) return PngResult::BadPixels;
  return PngResult::Ok;
}

uint8_t To8Bits(uint8_t sample) { return sample; }
uint8_t To8Bits(uint16_t sample) { return static_cast<uint8_t>((sample * 255u + 32767u) / 65535u); }

// Top-down RGBA samples into the DIB's bottom-up blue-green-red rows;
// true when any alpha is below the sample's full value.
template <typename Sample>
bool StoreRows(const Sample* rgba, cbf::DibImage* image) {
  const uint32_t width = static_cast<uint32_t>(image->info.biWidth);
  const uint32_t height = static_cast<uint32_t>(image->info.biHeight);
  const size_t stride = static_cast<size_t>(cbf::DibStride(width));
  Sample opacity = std::numeric_limits<Sample>::max();
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* dst = image->bits.get() + stride * (height - 1 - y);
    for (uint32_t x = 0; x < width; ++x, rgba += 4, dst += 3) {
      dst[0] = To8Bits(rgba[2]);
      dst[1] = To8Bits(rgba[1]);
      dst[2] = To8Bits(rgba[0]);
      opacity &= rgba[3];
    }
  }
  return opacity != std::numeric_limits<Sample>::max();
}

PngResult DecodeFailure() {
  const char* reason = stbi_failure_reason();
  if (reason != nullptr && std::strcmp(reason, "outofmem") == 0) return PngResult::OutOfMemory;
  if (reason != nullptr && std::strcmp(reason, "too large") == 0) return PngResult::TooLarge;
  return PngResult::BadPixels;
}

// Decodes with stb_image as RGBA of the file's own sample size.
template <typename Sample>
PngResult DecodePixels(const uint8_t* bytes, size_t length, const Header& header, cbf::DibImage* out,
                       bool* transparent) {
  int width = 0, height = 0, channels = 0;
  void* decoded = sizeof(Sample) == 2
                      ? static_cast<void*>(stbi_load_16_from_memory(bytes, static_cast<int>(length), &width, &height,
                                                                    &channels, 4))
                      : static_cast<void*>(stbi_load_from_memory(bytes, static_cast<int>(length), &width, &height,
                                                                 &channels, 4));
  if (decoded == nullptr) return DecodeFailure();
  const std::unique_ptr<void, decltype(&std::free)> owned(decoded, &std::free);
  if (static_cast<uint32_t>(width) != header.width || static_cast<uint32_t>(height) != header.height)
    return PngResult::BadHeader;
  if (!AllocateDib(header.width, header.height, out)) return PngResult::OutOfMemory;
  *transparent = StoreRows(static_cast<const Sample*>(decoded), out);
  return PngResult::Ok;
}

// stb_image would look palette indices up itself, and read an index past
// the palette's entries from storage it never set. Decoded as grey of the
// same depth instead, a copy of the file without PLTE and tRNS gives the
// indices (scaled to 0..255 for fewer than 8 bits, as stb_image does for
// grey), which are looked up here.
PngResult DecodePalette(const uint8_t* bytes, const Header& header, cbf::DibImage* out, bool* transparent) {
  if (header.palette == nullptr) return PngResult::BadPalette;
  std::vector<uint8_t> grey;
  try {
    // The chunks as WalkChunks has checked them, up to IEND.
    grey.assign(bytes, bytes + sizeof kSignature);
    for (size_t pos = sizeof kSignature;;) {
      const uint32_t chunkLength = Be32(bytes + pos);
      const uint8_t* type = bytes + pos + 4;
      const size_t chunkEnd = pos + kChunkFrame + chunkLength;
      if (!IsType(type, "PLTE") && !IsType(type, "tRNS")) grey.insert(grey.end(), bytes + pos, bytes + chunkEnd);
      if (IsType(type, "IEND")) break;
      pos = chunkEnd;
    }
  } catch (const std::bad_alloc&) {
    return PngResult::OutOfMemory;
  }
  // IHDR comes first: its colour type becomes grey, its checksum follows.
  uint8_t* ihdr = grey.data() + sizeof kSignature + 4;
  ihdr[4 + kIhdrColourType] = 0;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, ihdr, 4 + kIhdrLength));
  for (int i = 0; i < 4; ++i) ihdr[4 + kIhdrLength + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));

  int width = 0, height = 0, channels = 0;
  uint8_t* decoded = stbi_load_from_memory(grey.data(), static_cast<int>(grey.size()), &width, &height, &channels, 1);
  if (decoded == nullptr) return DecodeFailure();
  const std::unique_ptr<uint8_t, decltype(&std::free)> owned(decoded, &std::free);
  if (!AllocateDib(header.width, header.height, out)) return PngResult::OutOfMemory;
  const unsigned scale = 255 / ((1u << header.depth) - 1);
  const size_t stride = static_cast<size_t>(cbf::DibStride(header.width));
  const uint8_t* index = decoded;
  bool opaque = true;
  for (uint32_t y = 0; y < header.height; ++y) {
    uint8_t* dst = out->bits.get() + stride * (header.height - 1 - y);
    for (uint32_t x = 0; x < header.width; ++x, ++index, dst += 3) {
      const unsigned entry = *index / scale;
      if (entry >= header.paletteEntries) {
        *out = cbf::DibImage{};
        return PngResult::BadPalette;
      }
      const uint8_t* rgb = header.palette + 3 * entry;
      dst[0] = rgb[2];
      dst[1] = rgb[1];
      dst[2] = rgb[0];
      opaque &= entry >= header.alphaEntries || header.alphas[entry] == 0xFF;
    }
  }
  *transparent = !opaque;
  return PngResult::Ok;
}

}  // namespace

const char* PngResultText(PngResult result) {
  switch (result) {
    case PngResult::Ok: return "read";
    case PngResult::NotPng: return "not a PNG file";
    case PngResult::Truncated: return "the PNG file is cut off";
    case PngResult::BadChecksum: return "the PNG file is damaged (a chunk's checksum does not match its bytes)";
    case PngResult::BadHeader: return "the PNG file is damaged (its IHDR header is missing or impossible)";
    case PngResult::BadPixels: return "the PNG file is damaged (its compressed pixels cannot be decoded)";
    case PngResult::BadPalette:
      return "the PNG file is damaged (its palette is missing or lacks a colour that a pixel names)";
    case PngResult::TooLarge: return "the picture is too large to convert";
    case PngResult::OutOfMemory: return "not enough memory to read the picture";
  }
  return "unknown error";
}

bool LooksLikePng(const uint8_t* bytes, size_t length) {
  return length >= sizeof kSignature && std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

PngResult ReadPng(const uint8_t* bytes, size_t length, cbf::DibImage* out, bool* transparent) {
  *out = cbf::DibImage{};
  *transparent = false;
  Header header;
  PngResult result = WalkChunks(bytes, length, &header);
  if (result == PngResult::Ok) result = CheckSize(header, length);
  if (result != PngResult::Ok) return result;
  if (header.colourType == kPaletteType) return DecodePalette(bytes, header, out, transparent);
  return header.depth == 16 ? DecodePixels<uint16_t>(bytes, length, header, out, transparent)
                            : DecodePixels<uint8_t>(bytes, length, header, out, transparent);
}

}  // namespace tools
