// EncodeCbf: the decoding pipeline run backwards.
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "cbf_encode.h"
#include "format.h"
#include "le.h"
#include "stages.h"

namespace cbf {

namespace {

// The picture's pixels in top-down raster order, rows without fill.
std::vector<uint8_t> TopDownPixels(const DibImage& image) {
  const uint32_t width = static_cast<uint32_t>(image.info.biWidth);
  const uint32_t height = static_cast<uint32_t>(image.info.biHeight);
  const size_t rowBytes = size_t{width} * kPixelSize;
  const size_t stride = static_cast<size_t>(DibStride(width));
  std::vector<uint8_t> pixels(rowBytes * height);
  if (pixels.empty()) return pixels;  // no rows, or rows of no pixels: `bits` may be null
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

// Run records of up to 255 equal pixels, across row ends. False when they
// would not fit the 32-bit runSize field.
bool Cbf3Payload(const std::vector<uint8_t>& topDown, std::vector<uint8_t>* runs) {
  constexpr size_t kMaxRunBytes = std::numeric_limits<uint32_t>::max() / kRunRecordSize * kRunRecordSize;
  runs->reserve(topDown.size() / 2);
  for (size_t i = 0; i < topDown.size();) {
    if (runs->size() == kMaxRunBytes) return false;
    unsigned count = 1;
    while (count < kMaxRunCount && i + count * kPixelSize < topDown.size() &&
           std::memcmp(&topDown[i], &topDown[i + count * kPixelSize], kPixelSize) == 0)
      ++count;
    runs->insert(runs->end(), &topDown[i], &topDown[i] + kPixelSize);
    runs->push_back(static_cast<uint8_t>(count));
    i += count * kPixelSize;
  }
  return true;
}

// What the decoder will accept: sizes within its 32-bit arithmetic, and rows
// that the image really holds.
CbfResult CheckImage(const DibImage& image) {
  if (image.info.biWidth < 0 || image.info.biHeight < 0) return CbfResult::SizeOverflow;
  const uint32_t width = static_cast<uint32_t>(image.info.biWidth);
  const uint32_t height = static_cast<uint32_t>(image.info.biHeight);
  const CbfResult check = CheckPictureSize(width, height);
  if (check != CbfResult::Ok) return check;
  const uint64_t rowsBytes = DibStride(width) * height;
  if (image.bitsSize < rowsBytes || (rowsBytes != 0 && image.bits == nullptr)) return CbfResult::SizeOverflow;
  return CbfResult::Ok;
}

}  // namespace

CbfResult EncodePayload(const DibImage& image, CbfVariant variant, std::vector<uint8_t>* payload) try {
  payload->clear();
  const CbfResult check = CheckImage(image);
  if (check != CbfResult::Ok) return check;
  const uint32_t width = static_cast<uint32_t>(image.info.biWidth);
  const uint32_t height = static_cast<uint32_t>(image.info.biHeight);
  if (variant == CbfVariant::Cbf1 && (width % 8 != 0 || height % 8 != 0)) return CbfResult::NotBlockAligned;
  const std::vector<uint8_t> topDown = TopDownPixels(image);
  if (variant == CbfVariant::Cbf1) {
    *payload = Cbf1Payload(topDown, width, height);
  } else if (!Cbf3Payload(topDown, payload)) {
    payload->clear();
    return CbfResult::SizeOverflow;
  }
  return CbfResult::Ok;
} catch (const std::bad_alloc&) {
  payload->clear();
  return CbfResult::OutOfMemory;
} catch (const std::length_error&) {  // a vector asked for more than the address space
  payload->clear();
  return CbfResult::OutOfMemory;
}

CbfResult EncodeCbf(const DibImage& image, CbfVariant variant, const EncodeOptions& options,
                    std::vector<uint8_t>* file) try {
  file->clear();
  std::vector<uint8_t> payload;
  const CbfResult result = EncodePayload(image, variant, &payload);
  if (result != CbfResult::Ok) return result;
  std::vector<uint8_t> stream;
  if (!LzssEncode(payload.data(), payload.size(), &stream)) return CbfResult::OutOfMemory;
  if (stream.size() > std::numeric_limits<uint32_t>::max()) return CbfResult::SizeOverflow;

  file->reserve(HeaderSize(variant) + stream.size());
  AppendLe32(file, variant == CbfVariant::Cbf3 ? kMagicCbf3 : kMagicCbf1);
  AppendLe32(file, static_cast<uint32_t>(image.info.biWidth));
  AppendLe32(file, static_cast<uint32_t>(image.info.biHeight));
  AppendLe32(file, options.aux1);
  AppendLe32(file, options.aux2);
  AppendLe32(file, static_cast<uint32_t>(stream.size()));                  // packedSize
  if (variant == CbfVariant::Cbf3) AppendLe32(file, static_cast<uint32_t>(payload.size()));  // runSize
  file->insert(file->end(), stream.begin(), stream.end());
  return CbfResult::Ok;
} catch (const std::bad_alloc&) {
  file->clear();
  return CbfResult::OutOfMemory;
}

CbfResult WorthTryingCbf1(const DibImage& image, bool* worth) {
  *worth = false;
  const uint64_t width = static_cast<uint32_t>(image.info.biWidth);
  const uint64_t height = static_cast<uint32_t>(image.info.biHeight);
  if (width % kBlockSide != 0 || height % kBlockSide != 0) return CheckImage(image);
  // Runs are quick to count: when even all-literal LZSS of them beats any
  // CBF1 stream, CBF1 need not be tried.
  std::vector<uint8_t> runs;
  const CbfResult counted = EncodePayload(image, CbfVariant::Cbf3, &runs);
  if (counted != CbfResult::Ok) return counted;
  const uint64_t cbf3Worst = kCbf3HeaderSize + runs.size() + (runs.size() + 7) / 8;
  *worth = cbf3Worst > kCbf1HeaderSize + LzssMinimumSize(width * height * kPixelSize);
  return CbfResult::Ok;
}

CbfResult KeepSmallerCbf(CbfResult cbf3Result, std::vector<uint8_t>* cbf3, CbfResult cbf1Result,
                         std::vector<uint8_t>* cbf1) {
  if (cbf3Result != CbfResult::Ok) return cbf3Result;
  if (cbf1Result == CbfResult::Ok && cbf1->size() < cbf3->size()) cbf3->swap(*cbf1);
  // Running out of memory for CBF1 still leaves a good CBF3 file.
  return cbf1Result == CbfResult::OutOfMemory ? CbfResult::Ok : cbf1Result;
}

CbfResult EncodeSmallerCbf(const DibImage& image, const EncodeOptions& options, std::vector<uint8_t>* file) {
  bool tryCbf1 = false;
  const CbfResult worth = WorthTryingCbf1(image, &tryCbf1);
  if (worth != CbfResult::Ok) {
    file->clear();
    return worth;
  }
  if (!tryCbf1) return EncodeCbf(image, CbfVariant::Cbf3, options, file);
  std::vector<uint8_t> cbf1;
  const CbfResult cbf1Result = EncodeCbf(image, CbfVariant::Cbf1, options, &cbf1);
  const CbfResult cbf3Result = EncodeCbf(image, CbfVariant::Cbf3, options, file);
  return KeepSmallerCbf(cbf3Result, file, cbf1Result, &cbf1);
}

}  // namespace cbf
