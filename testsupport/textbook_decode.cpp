// The textbook pipeline: every stage a separate pass, nothing fused.
#include "testsupport/textbook_decode.h"

#include <cstring>
#include <memory>

#include "cbf/allocate.h"
#include "cbf/format.h"
#include "cbf/zigzag.h"

namespace textbook {

using cbf::CbfHeader;
using cbf::CbfResult;
using cbf::LzssResult;
using cbf::RunsResult;

namespace {

using cbf::DibStride;
using cbf::kBlockSide;
using cbf::kMinMatch;
using cbf::kPixelSize;
using cbf::kRunRecordSize;
using cbf::kWindowMask;
using cbf::kWindowSize;
using cbf::kWindowStart;
using cbf::ZigZagOrder;

using Buffer = std::unique_ptr<uint8_t[]>;

// An error from the LZSS pass wins over the byte count; a stream that ended cleanly but short of
// `expected` is TooLittleData.
CbfResult FromLzss(LzssResult result, size_t written, size_t expected) {
  switch (result) {
    case LzssResult::TruncatedReference: return CbfResult::TruncatedReference;
    case LzssResult::OutputOverflow: return CbfResult::TooMuchData;
    case LzssResult::Ok: break;
  }
  return written == expected ? CbfResult::Ok : CbfResult::TooLittleData;
}

CbfResult DecodeCbf1(const CbfHeader& header, const uint8_t* stream, uint8_t* topDown, size_t pixelBytes) {
  Buffer work;
  if (!cbf::AllocateArray(pixelBytes, &work)) return CbfResult::OutOfMemory;
  size_t written = 0;
  const LzssResult lzss = textbook::LzssDecode(stream, header.packedSize, work.get(), pixelBytes, &written);
  const CbfResult result = FromLzss(lzss, written, pixelBytes);
  if (result != CbfResult::Ok) return result;
  textbook::UndoChannelDelta(work.get(), pixelBytes);
  textbook::PlaceBlocks(work.get(), topDown, header.width, header.height);
  return CbfResult::Ok;
}

CbfResult DecodeCbf3(const CbfHeader& header, const uint8_t* stream, uint8_t* topDown, size_t pixelBytes) {
  Buffer work;
  if (!cbf::AllocateArray(header.runSize, &work)) return CbfResult::OutOfMemory;
  size_t written = 0;
  const LzssResult lzss = textbook::LzssDecode(stream, header.packedSize, work.get(), header.runSize, &written);
  const CbfResult result = FromLzss(lzss, written, header.runSize);
  if (result != CbfResult::Ok) return result;
  const RunsResult runs = textbook::ExpandRuns(work.get(), header.runSize, topDown, pixelBytes, &written);
  if (runs == RunsResult::TooManyPixels) return CbfResult::TooMuchData;
  if (runs == RunsResult::PartialRecord) return CbfResult::PartialRunRecord;
  return written == pixelBytes ? CbfResult::Ok : CbfResult::TooLittleData;
}

}  // namespace

CbfResult DecodeCbfFile(const uint8_t* bytes, size_t length, cbf::DibImage* out) {
  *out = cbf::DibImage{};
  cbf::CbfPicture picture;
  const CbfResult probe = cbf::ProbeCbf(bytes, length, &picture);
  if (probe != CbfResult::Ok) return probe;
  if (length < picture.fileBytes) return CbfResult::ShortStream;

  const CbfHeader& header = picture.header;
  const uint8_t* const stream = bytes + picture.streamOffset;
  cbf::DibImage image;
  image.info = picture.info;
  image.bitsSize = picture.bitsSize;
  Buffer bits;
  if (!cbf::AllocateArray(image.bitsSize, &bits)) return CbfResult::OutOfMemory;
  const size_t pixelBytes = size_t{header.width} * header.height * kPixelSize;
  Buffer topDown;
  if (!cbf::AllocateArray(pixelBytes, &topDown)) return CbfResult::OutOfMemory;
  const CbfResult result = picture.variant == cbf::CbfVariant::Cbf3
                               ? DecodeCbf3(header, stream, topDown.get(), pixelBytes)
                               : DecodeCbf1(header, stream, topDown.get(), pixelBytes);
  if (result != CbfResult::Ok) return result;
  textbook::FlipRows(topDown.get(), bits.get(), header.width, header.height);
  image.bits = std::move(bits);
  *out = std::move(image);
  return CbfResult::Ok;
}

// `*written` is set on errors as well, to the number of bytes produced before the stop. The window
// starts as zeros, so a reference to a position not yet written yields zeros.
LzssResult LzssDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstCapacity, size_t* written) {
  uint8_t window[kWindowSize] = {};
  unsigned r = kWindowStart;
  size_t p = 0;
  size_t out = 0;
  LzssResult result = LzssResult::Ok;

  while (p < srcSize && result == LzssResult::Ok) {
    unsigned flags = src[p++];
    // The input may end after any item, so a last flag byte with fewer than eight items, or none,
    // is no error. Flags are used from the lowest bit up.
    for (int item = 0; item < 8 && p < srcSize; ++item, flags >>= 1) {
      if (flags & 1) {
        // Filling dst exactly is fine; overflow is reported only when one more byte would have to
        // be stored.
        if (out == dstCapacity) {
          result = LzssResult::OutputOverflow;
          break;
        }
        const uint8_t c = src[p++];
        dst[out++] = c;
        window[r] = c;
        r = (r + 1) & kWindowMask;
        continue;
      }
      if (srcSize - p < 2) {
        result = LzssResult::TruncatedReference;
        break;
      }
      const unsigned lo = src[p];
      const unsigned hi = src[p + 1];
      p += 2;
      // The bytes 0x34, 0x12 give offset 0x134 and a length of 2 + kMinMatch.
      unsigned offset = lo | (hi & 0xF0) << 4;
      const unsigned length = (hi & 0x0F) + kMinMatch;
      for (unsigned k = 0; k < length; ++k) {
        if (out == dstCapacity) {
          result = LzssResult::OutputOverflow;
          break;
        }
        // Reading and writing one byte at a time lets a copy use its own output: an offset of r -
        // 1 repeats the last byte `length` times. A block copy would break this.
        const uint8_t c = window[offset];
        offset = (offset + 1) & kWindowMask;
        dst[out++] = c;
        window[r] = c;
        r = (r + 1) & kWindowMask;
      }
      // The break inside the copy loop leaves only that loop; this one leaves the flag group, and
      // the outer condition then ends decoding.
      if (result != LzssResult::Ok) break;
    }
  }
  *written = out;
  return result;
}

RunsResult ExpandRuns(const uint8_t* runs, size_t runSize, uint8_t* dst, size_t dstCapacity, size_t* written) {
  const size_t wholeRecords = runSize / kRunRecordSize * kRunRecordSize;
  size_t out = 0;
  // A partial record at the end does not stop the whole records from being expanded: 10 bytes of
  // four-byte records still give two. TooManyPixels, if met on the way, replaces PartialRecord.
  RunsResult result = runSize == wholeRecords ? RunsResult::Ok : RunsResult::PartialRecord;
  for (size_t offset = 0; offset < wholeRecords; offset += kRunRecordSize) {
    const uint8_t* record = runs + offset;
    const size_t count = record[3];
    // Dividing the room left avoids a product that could overflow. With 7 bytes left, 2 pixels
    // fit, so a count of 3 is refused before any of its pixels are written. A count of 0 passes
    // and adds nothing.
    if (count > (dstCapacity - out) / kPixelSize) {
      result = RunsResult::TooManyPixels;
      break;
    }
    for (size_t i = 0; i < count; ++i, out += kPixelSize) std::memcpy(dst + out, record, kPixelSize);
  }
  *written = out;
  return result;
}

void UndoChannelDelta(uint8_t* buffer, size_t n) {
  uint8_t a0 = 0, a1 = 0, a2 = 0;
  size_t offset = 0;
  for (; offset + kPixelSize <= n; offset += kPixelSize) {
    buffer[offset] = a0 = static_cast<uint8_t>(a0 + buffer[offset]);
    buffer[offset + 1] = a1 = static_cast<uint8_t>(a1 + buffer[offset + 1]);
    buffer[offset + 2] = a2 = static_cast<uint8_t>(a2 + buffer[offset + 2]);
  }
  // A tail shorter than a pixel still continues its channels' chains.
  if (offset < n) buffer[offset] = static_cast<uint8_t>(a0 + buffer[offset]);
  if (offset + 1 < n) buffer[offset + 1] = static_cast<uint8_t>(a1 + buffer[offset + 1]);
}

bool PlaceBlocks(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
  if (width % kBlockSide != 0 || height % kBlockSide != 0) return false;
  const size_t rowBytes = size_t{width} * kPixelSize;
  size_t blockOffset[64];
  for (size_t k = 0; k < 64; ++k) blockOffset[k] = ZigZagOrder[k].y * rowBytes + ZigZagOrder[k].x * kPixelSize;

  for (uint32_t by = 0; by < height; by += kBlockSide) {
    for (uint32_t bx = 0; bx < width; bx += kBlockSide) {
      uint8_t* base = dst + by * rowBytes + size_t{bx} * kPixelSize;
      for (size_t k = 0; k < 64; ++k, src += kPixelSize) std::memcpy(base + blockOffset[k], src, kPixelSize);
    }
  }
  return true;
}

void FlipRows(const uint8_t* topDown, uint8_t* bits, uint32_t width, uint32_t height) {
  const size_t rowBytes = size_t{width} * kPixelSize;
  const size_t stride = static_cast<size_t>(DibStride(width));
  if (stride == 0) return;  // no bytes in any row, and the buffers may be null
  for (uint32_t y = height; y-- > 0; topDown += rowBytes) {
    uint8_t* row = bits + size_t{y} * stride;
    std::memcpy(row, topDown, rowBytes);
    std::memset(row + rowBytes, 0, stride - rowBytes);
  }
}

}  // namespace textbook
