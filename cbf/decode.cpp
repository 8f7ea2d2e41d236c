// DecodeCbf: header checks, then LZSS fused with the variant's pixel stage.
//
// The LZSS output goes through one small work buffer that is also the
// window: the last 4096 bytes stay in front of the write position, and each
// piece is handed to the pixel stage as it arrives, which writes the pixels
// straight into their bottom-up DIB rows. So a decode holds the DIB and
// this buffer, whatever the size of the picture.
#include <cstring>
#include <memory>

#include "cbf/allocate.h"
#include "cbf/lzss_expand.h"
#include "cbf/pixel_writers.h"
#include "cbf/stages.h"

namespace cbf {

namespace {

constexpr size_t kWorkBufferSize = 64 * 1024;
// What a pixel stage leaves unconsumed is less than one CBF1 block, so it
// always lies within the window that is kept anyway.
constexpr size_t kMaxPending = kBlockBytes;
static_assert(kMaxPending < kWindowSize, "the window must hold what a writer leaves");
static_assert(kWorkBufferSize >= 2 * (kWindowSize + lzss::kGroupRoom),
              "most of the work buffer must be left for new output between two moves");

// Expands the `packedSize` bytes of `stream`, which must give exactly
// `expected` bytes, and feeds them to `writer` piece by piece. Reports what
// the LZSS stream alone says; the writer's own verdict is the caller's.
template <class Writer>
CbfResult ExpandInto(const uint8_t* stream, size_t packedSize, size_t expected, Writer& writer,
                     uint8_t* work) {
  uint8_t* const workEnd = work + kWorkBufferSize;
  // Ring positions before the first output byte hold zeros.
  std::memset(work, 0, kWindowSize);
  lzss::Input in{stream, packedSize};
  lzss::Output o{work, work + kWindowSize, workEnd, expected,
                 (kWindowStart - kWindowSize) & kWindowMask};
  const uint8_t* pending = o.out;
  for (;;) {
    const lzss::Stop stop = lzss::Expand(in, o, workEnd - lzss::kGroupRoom);
    switch (stop) {
      case lzss::Stop::TruncatedReference: return CbfResult::TruncatedReference;
      case lzss::Stop::OutputOverflow: return CbfResult::TooMuchData;
      case lzss::Stop::InputEnd:
        if (o.allowed != 0) return CbfResult::TooLittleData;
        writer.Take(pending, o.out);
        return CbfResult::Ok;
      case lzss::Stop::Paused: break;
    }
    pending = writer.Take(pending, o.out);
    // Move the window, and with it what the writer left, to the front.
    const uint8_t* const window = o.out - kWindowSize;
    o.ringAtOrigin = (o.ringAtOrigin + static_cast<unsigned>(window - work)) & kWindowMask;
    std::memmove(work, window, kWindowSize);
    pending = work + (pending - window);
    o.out = work + kWindowSize;
  }
}

// Every row's fill after its pixels, written once: the writers never touch it.
void ZeroRowFill(uint8_t* bits, uint32_t width, uint32_t height) {
  const size_t rowBytes = size_t{width} * 3;
  const size_t stride = static_cast<size_t>(DibStride(width));
  if (stride == rowBytes) return;
  for (uint32_t y = 0; y < height; ++y) std::memset(bits + y * stride + rowBytes, 0, stride - rowBytes);
}

// The picture of a checked header from its stream of packedSize bytes into
// `bits`, which holds the DIB's rows.
CbfResult DecodeStream(const CbfHeader& header, const uint8_t* stream, uint8_t* bits) {
  std::unique_ptr<uint8_t[]> work;
  if (!AllocateArray(kWorkBufferSize, &work)) return CbfResult::OutOfMemory;
  ZeroRowFill(bits, header.width, header.height);
  // The top row of the picture is the last row of the DIB.
  const size_t stride = static_cast<size_t>(DibStride(header.width));
  uint8_t* const topRow = header.height == 0 ? bits : bits + size_t{header.height - 1} * stride;
  const ptrdiff_t rowStep = -static_cast<ptrdiff_t>(stride);
  const size_t pixelBytes = size_t{header.width} * header.height * kPixelSize;

  if (VariantOf(header) == CbfVariant::Cbf1) {
    BlockWriter blocks(topRow, rowStep, header.width, header.height);
    return ExpandInto(stream, header.packedSize, pixelBytes, blocks, work.get());
  }
  RunWriter runs(topRow, rowStep, header.width, header.height);
  const CbfResult lzss = ExpandInto(stream, header.packedSize, header.runSize, runs, work.get());
  if (lzss != CbfResult::Ok) return lzss;
  if (runs.overflowed()) return CbfResult::TooMuchData;
  return runs.pixelsLeft() == 0 ? CbfResult::Ok : CbfResult::TooLittleData;
}

// The caller's description is derived again from its header, so that one
// whose fields disagree cannot make a decode read or write out of bounds.
CbfResult Redescribe(const CbfPicture& picture, size_t fileLength, CbfPicture* checked) {
  const CbfResult check = DescribeCbf(picture.header, checked);
  if (check != CbfResult::Ok) return check;
  return fileLength < checked->fileBytes ? CbfResult::ShortStream : CbfResult::Ok;
}

// The checked picture from its stream into a DibImage of its own.
CbfResult DecodeImage(const CbfPicture& checked, const uint8_t* stream, DibImage* out) {
  DibImage image;
  image.info = checked.info;
  image.bitsSize = checked.bitsSize;
  std::unique_ptr<uint8_t[]> bits;
  if (!AllocateArray(image.bitsSize, &bits)) return CbfResult::OutOfMemory;
  const CbfResult result = DecodeStream(checked.header, stream, bits.get());
  if (result != CbfResult::Ok) return result;
  image.bits = std::move(bits);
  *out = std::move(image);
  return CbfResult::Ok;
}

}  // namespace

CbfResult DecodeCbfInto(const CbfPicture& picture, const uint8_t* file, size_t fileLength,
                        uint8_t* bits, size_t bitsCapacity) {
  CbfPicture checked;
  const CbfResult result = Redescribe(picture, fileLength, &checked);
  if (result != CbfResult::Ok) return result;
  if (bitsCapacity < checked.bitsSize) return CbfResult::BufferTooSmall;
  return DecodeStream(checked.header, file + checked.streamOffset, bits);
}

CbfResult DecodeCbf(const CbfPicture& picture, const uint8_t* file, size_t fileLength,
                    DibImage* out) {
  *out = DibImage{};
  CbfPicture checked;
  const CbfResult result = Redescribe(picture, fileLength, &checked);
  if (result != CbfResult::Ok) return result;
  return DecodeImage(checked, file + checked.streamOffset, out);
}

CbfResult DecodeCbfFile(const uint8_t* bytes, size_t length, DibImage* out) {
  *out = DibImage{};
  CbfPicture picture;
  const CbfResult probe = ProbeCbf(bytes, length, &picture);
  if (probe != CbfResult::Ok) return probe;
  return DecodeCbf(picture, bytes, length, out);
}

}  // namespace cbf
