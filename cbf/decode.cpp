// DecodeCbf: header checks, then LZSS fused with the variant's pixel stage.
//
// The LZSS output goes through one small work buffer that is also the
// window: the last 4096 bytes stay in front of the write position, and each
// piece is handed to the pixel stage as it arrives, which writes the pixels
// straight into their rows: bottom-up DIB rows, or top-down red-green-blue
// rows for DecodeCbfRgbInto. So a decode holds the picture and this buffer,
// whatever the size of the picture.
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
CbfResult ExpandInto(const uint8_t* stream, size_t packedSize, size_t expected, Writer& writer, uint8_t* work) {
  uint8_t* const workEnd = work + kWorkBufferSize;
  // Ring positions before the first output byte hold zeros.
  std::memset(work, 0, kWindowSize);
  lzss::Input in{stream, packedSize};
  lzss::Output o{work, work + kWindowSize, workEnd, expected, (kWindowStart - kWindowSize) & kWindowMask};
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

// Every row's fill after its width*3 bytes of pixels, written once: the
// writers never touch it.
void ZeroRowFillOf(uint8_t* bits, uint32_t width, size_t stride, uint32_t height) {
  const size_t rowBytes = size_t{width} * 3;
  if (stride == rowBytes) return;
  for (uint32_t y = 0; y < height; ++y) std::memset(bits + y * stride + rowBytes, 0, stride - rowBytes);
}

// Where a decode puts the picture: its top row, the step from one row to
// the next, and the channels' order.
struct Rows {
  uint8_t* top;
  ptrdiff_t step;
  bool redFirst;  // red-green-blue, not the stream's blue-green-red
};

// Hands the pieces on to the pixel stage and, for red-first rows, swaps the
// channels of each row the stage has finished while it is still in the
// cache: one pass over every pixel, but none over memory.
template <class Writer>
class RowOrder {
 public:
  RowOrder(Writer& writer, const Rows& rows, uint32_t width) : writer_(writer), rows_(rows), width_(width) {}
  const uint8_t* Take(const uint8_t* begin, const uint8_t* end) {
    const uint8_t* const left = writer_.Take(begin, end);
    if (rows_.redFirst) {
      for (const size_t done = writer_.rowsDone(); finished_ < done; ++finished_)
        SwapRedAndBlue(rows_.top + static_cast<ptrdiff_t>(finished_) * rows_.step, width_);
    }
    return left;
  }

 private:
  Writer& writer_;
  const Rows rows_;
  const uint32_t width_;
  size_t finished_ = 0;
};

// The picture of a checked header from its stream of packedSize bytes into `rows`.
CbfResult DecodeStream(const CbfHeader& header, const uint8_t* stream, const Rows& rows) {
  std::unique_ptr<uint8_t[]> work;
  if (!AllocateArray(kWorkBufferSize, &work)) return CbfResult::OutOfMemory;
  const size_t pixelBytes = size_t{header.width} * header.height * kPixelSize;
  if (VariantOf(header) == CbfVariant::Cbf1) {
    BlockWriter blocks(rows.top, rows.step, header.width, header.height);
    RowOrder<BlockWriter> ordered(blocks, rows, header.width);
    return ExpandInto(stream, header.packedSize, pixelBytes, ordered, work.get());
  }
  RunWriter runs(rows.top, rows.step, header.width, header.height);
  RowOrder<RunWriter> ordered(runs, rows, header.width);
  const CbfResult lzss = ExpandInto(stream, header.packedSize, header.runSize, ordered, work.get());
  if (lzss != CbfResult::Ok) return lzss;
  if (runs.overflowed()) return CbfResult::TooMuchData;
  return runs.pixelsLeft() == 0 ? CbfResult::Ok : CbfResult::TooLittleData;
}

// Into `bits`, which holds the DIB's rows: the top row of the picture is
// the last row of the DIB.
CbfResult DecodeDibRows(const CbfHeader& header, const uint8_t* stream, uint8_t* bits) {
  const size_t stride = static_cast<size_t>(DibStride(header.width));
  ZeroRowFillOf(bits, header.width, stride, header.height);
  uint8_t* const topRow = header.height == 0 ? bits : bits + size_t{header.height - 1} * stride;
  return DecodeStream(header, stream, Rows{topRow, -static_cast<ptrdiff_t>(stride), false});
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
  const CbfResult result = DecodeDibRows(checked.header, stream, bits.get());
  if (result != CbfResult::Ok) return result;
  image.bits = std::move(bits);
  *out = std::move(image);
  return CbfResult::Ok;
}

}  // namespace

CbfResult DecodeCbfInto(const CbfPicture& picture, const uint8_t* file, size_t fileLength, uint8_t* bits,
                        size_t bitsCapacity) {
  CbfPicture checked;
  const CbfResult result = Redescribe(picture, fileLength, &checked);
  if (result != CbfResult::Ok) return result;
  if (bitsCapacity < checked.bitsSize) return CbfResult::BufferTooSmall;
  return DecodeDibRows(checked.header, file + checked.streamOffset, bits);
}

uint64_t RgbRowsSize(const CbfPicture& picture) {
  return uint64_t{picture.header.width} * picture.header.height * kPixelSize;
}

CbfResult DecodeCbfRgbInto(const CbfPicture& picture, const uint8_t* file, size_t fileLength, uint8_t* rgb,
                           size_t rgbStride, size_t rgbCapacity) {
  CbfPicture checked;
  const CbfResult result = Redescribe(picture, fileLength, &checked);
  if (result != CbfResult::Ok) return result;
  const CbfHeader& header = checked.header;
  // Divided, so that no product can wrap.
  const bool fits = rgbStride >= uint64_t{header.width} * kPixelSize &&
                    (header.height == 0 || rgbStride == 0 || rgbCapacity / rgbStride >= header.height);
  if (!fits) return CbfResult::BufferTooSmall;
  ZeroRowFillOf(rgb, header.width, rgbStride, header.height);
  return DecodeStream(header, file + checked.streamOffset, Rows{rgb, static_cast<ptrdiff_t>(rgbStride), true});
}

CbfResult DecodeCbf(const CbfPicture& picture, const uint8_t* file, size_t fileLength, DibImage* out) {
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

CbfResult AllocateDibImage(uint32_t width, uint32_t height, DibImage* image) {
  *image = DibImage{};
  const CbfResult size = CheckPictureSize(width, height);
  if (size != CbfResult::Ok) return size;
  DibImage made;
  made.info.biWidth = static_cast<int32_t>(width);
  made.info.biHeight = static_cast<int32_t>(height);
  made.bitsSize = static_cast<size_t>(DibStride(width) * height);
  made.info.biSizeImage = static_cast<uint32_t>(made.bitsSize);
  if (!AllocateArray(made.bitsSize, &made.bits)) return CbfResult::OutOfMemory;
  *image = std::move(made);
  return CbfResult::Ok;
}

void ZeroRowFill(DibImage* image) {
  if (image->bitsSize == 0) return;
  const uint32_t width = static_cast<uint32_t>(image->info.biWidth);
  ZeroRowFillOf(image->bits.get(), width, static_cast<size_t>(DibStride(width)),
                static_cast<uint32_t>(image->info.biHeight));
}

namespace {

// Top-down rows of red-green-blue pixels kPixelBytes apart into the DIB's
// bottom-up blue-green-red rows.
template <size_t kPixelBytes>
void StoreRgbRows(const uint8_t* rgb, size_t rgbStride, DibImage* image) {
  const uint32_t width = static_cast<uint32_t>(image->info.biWidth);
  const uint32_t height = static_cast<uint32_t>(image->info.biHeight);
  const size_t stride = static_cast<size_t>(DibStride(width));
  for (uint32_t y = 0; y < height; ++y, rgb += rgbStride) {
    const uint8_t* src = rgb;
    uint8_t* dst = image->bits.get() + stride * (height - 1 - y);
    for (uint32_t x = 0; x < width; ++x, src += kPixelBytes, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
}

}  // namespace

CbfResult DibFromRgbRows(uint32_t width, uint32_t height, const uint8_t* rgb, size_t rgbStride, size_t rgbSize,
                         RgbPixel pixel, DibImage* image) {
  *image = DibImage{};
  // A picture that cannot be a DIB is that, whatever the caller's block.
  const CbfResult size = CheckPictureSize(width, height);
  if (size != CbfResult::Ok) return size;
  const size_t pixelBytes = pixel == RgbPixel::Rgb ? 3 : 4;
  const uint64_t rowBytes = uint64_t{width} * pixelBytes;
  // The last row needs its pixels only; the others the whole stride.
  if (width != 0 && height != 0 &&
      (rgbStride < rowBytes || rgbSize < rowBytes || (rgbSize - rowBytes) / rgbStride < height - 1)) {
    return CbfResult::BufferTooSmall;
  }
  DibImage made;
  const CbfResult allocated = AllocateDibImage(width, height, &made);
  if (allocated != CbfResult::Ok) return allocated;
  if (made.bitsSize != 0) {
    if (pixel == RgbPixel::Rgb) {
      StoreRgbRows<3>(rgb, rgbStride, &made);
    } else {
      StoreRgbRows<4>(rgb, rgbStride, &made);
    }
  }
  ZeroRowFill(&made);
  *image = std::move(made);
  return CbfResult::Ok;
}

}  // namespace cbf
