// EncodeCbf: the decoding pipeline run backwards.
#include <cstring>
#include <new>

#include "cbf_encode.h"
#include "le.h"

namespace cbf {

namespace {

constexpr size_t kPixelSize = 3;
constexpr unsigned kMaxRunCount = 255;

// The picture's pixels in top-down raster order, rows without fill.
std::vector<uint8_t> TopDownPixels(const DibImage& image) {
  const uint32_t width = static_cast<uint32_t>(image.info.biWidth);
  const uint32_t height = static_cast<uint32_t>(image.info.biHeight);
  const size_t rowBytes = size_t{width} * kPixelSize;
  const size_t stride = static_cast<size_t>(DibStride(width));
  std::vector<uint8_t> pixels(rowBytes * height);
  if (pixels.empty()) return pixels;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(&pixels[size_t{y} * rowBytes], &image.bits[size_t{height - 1 - y} * stride], rowBytes);
  return pixels;
}

// Zig-zag gather of 8x8 blocks followed by per-channel differences.
std::vector<uint8_t> Cbf1Payload(const std::vector<uint8_t>& topDown, uint32_t width, uint32_t height) {
  std::vector<uint8_t> stream(topDown.size());
  const size_t rowBytes = size_t{width} * kPixelSize;
  size_t out = 0;
  for (uint32_t by = 0; by < height; by += 8)
    for (uint32_t bx = 0; bx < width; bx += 8)
      for (const ZigZagPoint& point : ZigZagOrder) {
        const size_t at = (by + point.y) * rowBytes + (bx + point.x) * kPixelSize;
        std::memcpy(&stream[out], &topDown[at], kPixelSize);
        out += kPixelSize;
      }
  uint8_t previous[kPixelSize] = {};
  for (size_t i = 0; i < stream.size(); i += kPixelSize)
    for (size_t c = 0; c < kPixelSize; ++c) {
      const uint8_t value = stream[i + c];
      stream[i + c] = static_cast<uint8_t>(value - previous[c]);
      previous[c] = value;
    }
  return stream;
}

// Run records of up to 255 equal pixels, across row ends.
std::vector<uint8_t> Cbf3Payload(const std::vector<uint8_t>& topDown) {
  std::vector<uint8_t> runs;
  for (size_t i = 0; i < topDown.size();) {
    unsigned count = 1;
    while (count < kMaxRunCount && i + count * kPixelSize < topDown.size() &&
           std::memcmp(&topDown[i], &topDown[i + count * kPixelSize], kPixelSize) == 0)
      ++count;
    runs.insert(runs.end(), &topDown[i], &topDown[i] + kPixelSize);
    runs.push_back(static_cast<uint8_t>(count));
    i += count * kPixelSize;
  }
  return runs;
}

void PutLe32(std::vector<uint8_t>* out, uint32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  out->insert(out->end(), bytes, bytes + 4);
}

}  // namespace

bool LzssEncode(const uint8_t* src, size_t srcSize, std::vector<uint8_t>* stream) try {
  // Literals only: one all-ones flag byte before every eight bytes.
  stream->clear();
  stream->reserve(srcSize + srcSize / 8 + 1);
  for (size_t i = 0; i < srcSize; i += 8) {
    const size_t group = srcSize - i < 8 ? srcSize - i : 8;
    stream->push_back(static_cast<uint8_t>((1u << group) - 1));
    stream->insert(stream->end(), src + i, src + i + group);
  }
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

CbfResult EncodeCbf(const DibImage& image, CbfVariant variant, const EncodeOptions& options,
                    std::vector<uint8_t>* file) try {
  CbfHeader header;
  header.magic = variant == CbfVariant::Cbf3 ? kMagicCbf3 : kMagicCbf1;
  header.width = static_cast<uint32_t>(image.info.biWidth);
  header.height = static_cast<uint32_t>(image.info.biHeight);
  if (image.info.biWidth < 0 || image.info.biHeight < 0) return CbfResult::SizeOverflow;
  if (variant == CbfVariant::Cbf1 && (header.width % 8 != 0 || header.height % 8 != 0))
    return CbfResult::NotBlockAligned;

  const std::vector<uint8_t> topDown = TopDownPixels(image);
  const std::vector<uint8_t> payload = variant == CbfVariant::Cbf3
                                           ? Cbf3Payload(topDown)
                                           : Cbf1Payload(topDown, header.width, header.height);
  std::vector<uint8_t> stream;
  if (!LzssEncode(payload.data(), payload.size(), &stream)) return CbfResult::OutOfMemory;
  header.aux1 = options.aux1;
  header.aux2 = options.aux2;
  header.packedSize = static_cast<uint32_t>(stream.size());
  header.runSize = static_cast<uint32_t>(payload.size());

  file->clear();
  PutLe32(file, header.magic);
  PutLe32(file, header.width);
  PutLe32(file, header.height);
  PutLe32(file, header.aux1);
  PutLe32(file, header.aux2);
  PutLe32(file, header.packedSize);
  if (variant == CbfVariant::Cbf3) PutLe32(file, header.runSize);
  file->insert(file->end(), stream.begin(), stream.end());
  return CbfResult::Ok;
} catch (const std::bad_alloc&) {
  return CbfResult::OutOfMemory;
}

}  // namespace cbf
