// EncodeCbf: the decoding pipeline run backwards.
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "cbf/allocate.h"
#include "cbf/cbf_encode.h"
#include "cbf/encode_steps.h"
#include "cbf/format.h"
#include "cbf/stages.h"
#include "cbf/zigzag.h"
#include "endian/le.h"

namespace cbf {

namespace {

// The decoder's 32-bit runSize field holds at most this many bytes of whole records.
constexpr uint64_t kMaxRunBytes = std::numeric_limits<uint32_t>::max() / kRunRecordSize * kRunRecordSize;

uint32_t Width(const DibImage& image) { return static_cast<uint32_t>(image.info.biWidth); }
uint32_t Height(const DibImage& image) { return static_cast<uint32_t>(image.info.biHeight); }

// width*height*3, which CheckImage has found to fit 32 bits.
size_t PixelBytes(const DibImage& image) {
  return static_cast<size_t>(uint64_t{Width(image)} * Height(image) * kPixelSize);
}

// What the decoder will accept: sizes within its 32-bit arithmetic, and rows
// that the image really holds.
CbfResult CheckImage(const DibImage& image) {
  if (image.info.biWidth < 0 || image.info.biHeight < 0) return CbfResult::SizeOverflow;
  const uint32_t width = Width(image);
  const uint32_t height = Height(image);
  const CbfResult check = CheckPictureSize(width, height);
  if (check != CbfResult::Ok) return check;
  const uint64_t rowsBytes = DibStride(width) * height;
  if (image.bitsSize < rowsBytes || (rowsBytes != 0 && image.bits == nullptr)) return CbfResult::SizeOverflow;
  return CbfResult::Ok;
}

// Zig-zag gather of 8x8 blocks, straight from the bottom-up rows, followed
// by per-channel differences.
bool Cbf1Payload(const DibImage& image, EncodedBytes* payload) {
  const uint32_t width = Width(image);
  const uint32_t height = Height(image);
  const size_t size = PixelBytes(image);
  if (!AllocateArray(size, &payload->bytes)) return false;
  uint8_t* const stream = payload->bytes.get();
  const size_t stride = static_cast<size_t>(DibStride(width));
  size_t out = 0;
  for (uint32_t by = 0; by < height; by += kBlockSide)
    for (uint32_t bx = 0; bx < width; bx += kBlockSide)
      for (const ZigZagPoint& point : ZigZagOrder) {
        const size_t row = height - 1 - (by + point.y);
        std::memcpy(&stream[out], &image.bits[row * stride + (bx + point.x) * kPixelSize], kPixelSize);
        out += kPixelSize;
      }
  uint8_t previous[kPixelSize] = {};
  for (size_t i = 0; i < size; i += kPixelSize)
    for (size_t c = 0; c < kPixelSize; ++c) {
      const uint8_t value = stream[i + c];
      stream[i + c] = static_cast<uint8_t>(value - previous[c]);
      previous[c] = value;
    }
  payload->size = size;
  return true;
}

// A pixel's three bytes as one number, for comparing.
uint32_t PixelValue(const uint8_t* pixel) {
  return uint32_t{pixel[0]} | uint32_t{pixel[1]} << 8 | uint32_t{pixel[2]} << 16;
}

// Calls visit(pixel, count) for each run of up to 255 equal pixels in
// top-down raster order, running on across row ends, straight from the
// bottom-up rows; `pixel` is the run's first.
template <class Visit>
void ForEachRun(const DibImage& image, Visit visit) {
  const uint32_t width = Width(image);
  const uint32_t height = Height(image);
  if (width == 0 || height == 0) return;  // `bits` may be null
  const size_t stride = static_cast<size_t>(DibStride(width));
  const uint8_t* first = &image.bits[size_t{height - 1} * stride];
  uint32_t value = PixelValue(first);
  unsigned count = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* pixel = &image.bits[size_t{height - 1 - y} * stride];
    const uint8_t* const rowEnd = pixel + size_t{width} * kPixelSize;
    for (; pixel != rowEnd; pixel += kPixelSize) {
      const uint32_t next = PixelValue(pixel);
      if (next == value && count < kMaxRunCount) {
        ++count;
        continue;
      }
      visit(first, count);
      first = pixel;
      value = next;
      count = 1;
    }
  }
  visit(first, count);
}

// The bytes of the picture's run records; SizeOverflow when they would not
// fit the 32-bit runSize field.
CbfResult RunBytes(const DibImage& image, uint64_t* runBytes) {
  uint64_t runs = 0;
  ForEachRun(image, [&runs](const uint8_t*, unsigned) { ++runs; });
  *runBytes = runs * kRunRecordSize;
  return *runBytes > kMaxRunBytes ? CbfResult::SizeOverflow : CbfResult::Ok;
}

// The run records, in one pass: no pixel makes more than one record, so
// the buffer is had at once for one record per pixel, up to what the
// runSize field holds; records past that are SizeOverflow.
CbfResult Cbf3Payload(const DibImage& image, EncodedBytes* payload) {
  const uint64_t capacity = std::min(uint64_t{Width(image)} * Height(image) * kRunRecordSize, kMaxRunBytes);
  if (!AllocateArray(capacity, &payload->bytes)) return CbfResult::OutOfMemory;
  uint8_t* out = payload->bytes.get();
  const uint8_t* const end = out + capacity;
  bool full = false;
  ForEachRun(image, [&](const uint8_t* pixel, unsigned count) {
    if (out == end) {
      full = true;
      return;
    }
    std::memcpy(out, pixel, kPixelSize);
    out[kPixelSize] = static_cast<uint8_t>(count);
    out += kRunRecordSize;
  });
  if (full) return CbfResult::SizeOverflow;
  payload->size = static_cast<size_t>(out - payload->bytes.get());
  return CbfResult::Ok;
}

// The header fields in file order; CBF1 files stop before runSize.
void WriteHeader(CbfVariant variant, const DibImage& image, const EncodeOptions& options, size_t packedSize,
                 size_t runSize, uint8_t* out) {
  const uint32_t fields[] = {variant == CbfVariant::Cbf3 ? kMagicCbf3 : kMagicCbf1,
                             Width(image),
                             Height(image),
                             options.aux1,
                             options.aux2,
                             static_cast<uint32_t>(packedSize),
                             static_cast<uint32_t>(runSize)};
  const size_t count = HeaderSize(variant) / sizeof(uint32_t);
  for (size_t i = 0; i < count; ++i) StoreLe32(out + i * sizeof(uint32_t), fields[i]);
}

}  // namespace

CbfResult EncodePayload(const DibImage& image, CbfVariant variant, EncodedBytes* payload) {
  *payload = {};
  const CbfResult check = CheckImage(image);
  if (check != CbfResult::Ok) return check;
  if (variant == CbfVariant::Cbf3) {
    const CbfResult result = Cbf3Payload(image, payload);
    if (result != CbfResult::Ok) *payload = {};
    return result;
  }
  if (Width(image) % kBlockSide != 0 || Height(image) % kBlockSide != 0) return CbfResult::NotBlockAligned;
  return Cbf1Payload(image, payload) ? CbfResult::Ok : CbfResult::OutOfMemory;
}

CbfResult EncodeCbf(const DibImage& image, CbfVariant variant, const EncodeOptions& options, EncodedBytes* file) {
  *file = {};
  EncodedBytes payload;
  const CbfResult result = EncodePayload(image, variant, &payload);
  if (result != CbfResult::Ok) return result;
  EncodedBytes stream;
  if (!LzssEncode(payload.bytes.get(), payload.size, &stream)) return CbfResult::OutOfMemory;
  if (stream.size > std::numeric_limits<uint32_t>::max()) return CbfResult::SizeOverflow;

  const size_t headerSize = HeaderSize(variant);
  if (!AllocateArray(uint64_t{headerSize} + stream.size, &file->bytes)) return CbfResult::OutOfMemory;
  WriteHeader(variant, image, options, stream.size, payload.size, file->bytes.get());
  if (stream.size != 0) std::memcpy(file->bytes.get() + headerSize, stream.bytes.get(), stream.size);
  file->size = headerSize + stream.size;
  return CbfResult::Ok;
}

CbfResult WorthTryingCbf1(const DibImage& image, bool* worth) {
  *worth = false;
  const CbfResult check = CheckImage(image);
  if (check != CbfResult::Ok) return check;
  const uint64_t width = Width(image);
  const uint64_t height = Height(image);
  if (width % kBlockSide != 0 || height % kBlockSide != 0) return CbfResult::Ok;
  // Runs are quick to count: when even all-literal LZSS of them beats any
  // CBF1 stream, CBF1 need not be tried.
  uint64_t runBytes = 0;
  const CbfResult counted = RunBytes(image, &runBytes);
  if (counted != CbfResult::Ok) return counted;
  const uint64_t cbf3Worst = kCbf3HeaderSize + runBytes + (runBytes + 7) / 8;
  *worth = cbf3Worst > kCbf1HeaderSize + LzssMinimumSize(width * height * kPixelSize);
  return CbfResult::Ok;
}

CbfResult KeepSmallerCbf(CbfResult cbf3Result, EncodedBytes* cbf3, CbfResult cbf1Result, EncodedBytes* cbf1) {
  if (cbf3Result != CbfResult::Ok) return cbf3Result;
  if (cbf1Result == CbfResult::Ok && cbf1->size < cbf3->size) std::swap(*cbf3, *cbf1);
  // Running out of memory for CBF1 still leaves a good CBF3 file.
  return cbf1Result == CbfResult::OutOfMemory ? CbfResult::Ok : cbf1Result;
}

CbfResult EncodeSmallerCbf(const DibImage& image, const EncodeOptions& options, EncodedBytes* file) {
  bool tryCbf1 = false;
  const CbfResult worth = WorthTryingCbf1(image, &tryCbf1);
  if (worth != CbfResult::Ok) {
    *file = {};
    return worth;
  }
  if (!tryCbf1) return EncodeCbf(image, CbfVariant::Cbf3, options, file);
  EncodedBytes cbf1;
  const CbfResult cbf1Result = EncodeCbf(image, CbfVariant::Cbf1, options, &cbf1);
  const CbfResult cbf3Result = EncodeCbf(image, CbfVariant::Cbf3, options, file);
  return KeepSmallerCbf(cbf3Result, file, cbf1Result, &cbf1);
}

}  // namespace cbf
