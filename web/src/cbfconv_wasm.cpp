// cbfconv_wasm.cpp — the library's public API for JavaScript, as plain C functions
// of the WebAssembly module that web/module/cbfconv.js wraps.
//
// Pictures cross the boundary as RGBA rows top-down, the layout of a
// browser's ImageData; the library's DIBs (bottom-up blue-green-red rows,
// padded to 4) stay inside. Every function returns a CbfResult as an int
// and fills a CbfconvAnswer, a block of cbfconv_answer_layout()[0] bytes
// that the caller allocates; blocks it hands out come from malloc and are
// freed by the caller with free(). Nothing throws: the module is built without exceptions, and every
// allocation here is nothrow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"

// What a call hands back to JavaScript. cbfconv.js finds the fields by
// cbfconv_answer_layout(), so their places are written here only.
struct CbfconvAnswer {
  uint32_t header[5];     // the header: 1 or 3 for the variant, width, height, aux1, aux2
  uint32_t thumbnail[2];  // cbfconv_thumbnail's width and height (0 for a picture without pixels)
  uint8_t* block;         // the block handed out, from malloc
  size_t blockSize;       // its size in bytes
};

namespace {

constexpr int kOutOfMemory = static_cast<int>(cbf::CbfResult::OutOfMemory);

void Describe(const cbf::CbfPicture& picture, CbfconvAnswer* answer) {
  uint32_t* header = answer->header;
  header[0] = picture.variant == cbf::CbfVariant::Cbf1 ? 1 : 3;
  header[1] = picture.header.width;
  header[2] = picture.header.height;
  header[3] = picture.header.aux1;
  header[4] = picture.header.aux2;
}

// Hands `block` of `size` bytes to the caller.
int HandOut(uint8_t* block, size_t size, CbfconvAnswer* answer) {
  answer->block = block;
  answer->blockSize = size;
  return static_cast<int>(cbf::CbfResult::Ok);
}

// The DIB's rows, bottom-up BGR, as top-down RGBA with alpha 255.
void DibToRgba(const uint8_t* bits, uint32_t width, uint32_t height, uint8_t* rgba) {
  const size_t stride = static_cast<size_t>(cbf::DibStride(width));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = bits + stride * (height - 1 - y);
    for (uint32_t x = 0; x < width; ++x, src += 3, rgba += 4) {
      rgba[0] = src[2];
      rgba[1] = src[1];
      rgba[2] = src[0];
      rgba[3] = 255;
    }
  }
}

// The DIB's rows shrunk to `width` x `height` top-down RGBA (alpha 255), each
// pixel the average of the block of source pixels it covers.
void DibToThumbnail(const uint8_t* bits, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t width, uint32_t height,
                    uint8_t* rgba) {
  const size_t stride = static_cast<size_t>(cbf::DibStride(sourceWidth));
  for (uint32_t y = 0; y < height; ++y) {
    const uint64_t top = uint64_t{y} * sourceHeight / height;
    const uint64_t bottom = std::max(top + 1, uint64_t{y + 1} * sourceHeight / height);
    for (uint32_t x = 0; x < width; ++x, rgba += 4) {
      const uint64_t left = uint64_t{x} * sourceWidth / width;
      const uint64_t right = std::max(left + 1, uint64_t{x + 1} * sourceWidth / width);
      uint64_t sum[3] = {0, 0, 0};
      for (uint64_t row = top; row < bottom; ++row) {
        const uint8_t* src = bits + stride * (sourceHeight - 1 - row) + left * 3;
        for (uint64_t column = left; column < right; ++column, src += 3)
          for (int c = 0; c < 3; ++c) sum[c] += src[c];
      }
      const uint64_t count = (bottom - top) * (right - left);
      for (int c = 0; c < 3; ++c) rgba[2 - c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
      rgba[3] = 255;
    }
  }
}

uint8_t* Allocate(uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  return static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : static_cast<size_t>(size)));
}

// Probes and decodes `bytes` into a block of its own, *block: `before`
// bytes for the caller, then the DIB's rows.
cbf::CbfResult DecodeDib(const uint8_t* bytes, size_t length, size_t before, cbf::CbfPicture* picture,
                         uint8_t** block) {
  *block = nullptr;
  const cbf::CbfResult probed = cbf::ProbeCbf(bytes, length, picture);
  if (probed != cbf::CbfResult::Ok) return probed;
  if (length < picture->fileBytes) return cbf::CbfResult::ShortStream;
  uint8_t* made = Allocate(uint64_t{before} + picture->bitsSize);
  if (made == nullptr) return cbf::CbfResult::OutOfMemory;
  const cbf::CbfResult decoded = cbf::DecodeCbfInto(*picture, bytes, length, made + before, picture->bitsSize);
  if (decoded != cbf::CbfResult::Ok) {
    std::free(made);
    return decoded;
  }
  *block = made;
  return cbf::CbfResult::Ok;
}

}  // namespace

// Emscripten's C++ library is built without exceptions, so its
// `new (std::nothrow)` ends the whole module when memory cannot be had
// instead of answering null. These replacements answer null, which the
// library reports as OutOfMemory, and the module goes on working.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }

extern "C" {

// The size of a CbfconvAnswer and where its fields are, in this order:
// size, header, thumbnail, block, blockSize.
const uint32_t* cbfconv_answer_layout() {
  static const uint32_t layout[] = {sizeof(CbfconvAnswer), offsetof(CbfconvAnswer, header),
                                    offsetof(CbfconvAnswer, thumbnail), offsetof(CbfconvAnswer, block),
                                    offsetof(CbfconvAnswer, blockSize)};
  return layout;
}

// Reads the header of a whole file; on Ok fills the answer's header.
int cbfconv_probe(const uint8_t* bytes, size_t length, CbfconvAnswer* answer) {
  cbf::CbfPicture picture;
  const cbf::CbfResult result = cbf::ProbeCbf(bytes, length, &picture);
  if (result == cbf::CbfResult::Ok) Describe(picture, answer);
  return static_cast<int>(result);
}

// Decodes a whole file into a block of width*height*4 bytes of RGBA; the
// header as probe.
int cbfconv_decode_rgba(const uint8_t* bytes, size_t length, CbfconvAnswer* answer) {
  answer->block = nullptr;
  cbf::CbfPicture picture;
  uint8_t* bits = nullptr;
  const cbf::CbfResult result = DecodeDib(bytes, length, 0, &picture, &bits);
  if (result != cbf::CbfResult::Ok) return static_cast<int>(result);
  Describe(picture, answer);
  const uint64_t size = uint64_t{picture.header.width} * picture.header.height * 4;
  uint8_t* out = Allocate(size);
  if (out != nullptr) DibToRgba(bits, picture.header.width, picture.header.height, out);
  std::free(bits);
  if (out == nullptr) return kOutOfMemory;
  return HandOut(out, static_cast<size_t>(size), answer);
}

// Decodes a whole file into a block of RGBA, a picture no larger than
// maxSide on either side (the whole one when it is smaller), whose width
// and height go into the answer's thumbnail; the header as probe.
int cbfconv_thumbnail(const uint8_t* bytes, size_t length, uint32_t maxSide, CbfconvAnswer* answer) {
  answer->block = nullptr;
  cbf::CbfPicture picture;
  uint8_t* bits = nullptr;
  const cbf::CbfResult result = DecodeDib(bytes, length, 0, &picture, &bits);
  if (result != cbf::CbfResult::Ok) return static_cast<int>(result);
  Describe(picture, answer);
  const uint32_t width = picture.header.width, height = picture.header.height;
  const uint32_t longer = std::max(width, height);
  const uint32_t side = std::max<uint32_t>(maxSide, 1);
  // Rounded to the nearest pixel, at least one when the picture has any.
  auto shrink = [&](uint32_t n) {
    if (longer <= side || n == 0) return n;
    return static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{n} * side + longer / 2) / longer));
  };
  uint32_t* thumbnail = answer->thumbnail;
  thumbnail[0] = shrink(width);
  thumbnail[1] = shrink(height);
  const uint64_t size = uint64_t{thumbnail[0]} * thumbnail[1] * 4;
  uint8_t* out = Allocate(size);
  if (out != nullptr) DibToThumbnail(bits, width, height, thumbnail[0], thumbnail[1], out);
  std::free(bits);
  if (out == nullptr) return kOutOfMemory;
  return HandOut(out, static_cast<size_t>(size), answer);
}

// Decodes a whole file into a block that holds a BMP file: the library's
// headers, then the DIB's rows decoded straight behind them, as cbf2bmp writes
// it; the header as probe.
int cbfconv_decode_bmp(const uint8_t* bytes, size_t length, CbfconvAnswer* answer) {
  answer->block = nullptr;
  cbf::CbfPicture picture;
  uint8_t* file = nullptr;
  const cbf::CbfResult result = DecodeDib(bytes, length, cbf::kBmpHeadersSize, &picture, &file);
  if (result != cbf::CbfResult::Ok) return static_cast<int>(result);
  Describe(picture, answer);
  const auto headers = cbf::BmpHeadersBytes(picture.info);
  std::memcpy(file, headers.data(), headers.size());
  return HandOut(file, headers.size() + picture.bitsSize, answer);
}

// Encodes width*height RGBA pixels as variant 1 (CBF1), 3 (CBF3) or 0
// (whichever is smaller, as bmp2cbf chooses) into a block that holds the
// CBF file; alpha is dropped and the colours kept as they are, as the BMP
// and PNG readers of bmp2cbf do.
int cbfconv_encode(const uint8_t* rgba, uint32_t width, uint32_t height, int variant, uint32_t aux1, uint32_t aux2,
                   CbfconvAnswer* answer) {
  answer->block = nullptr;
  cbf::DibImage image;
  const uint64_t rowBytes = uint64_t{width} * 4;
  if (height != 0 && rowBytes > SIZE_MAX / height) return static_cast<int>(cbf::CbfResult::SizeOverflow);
  const cbf::CbfResult made = cbf::DibFromRgbRows(width, height, rgba, static_cast<size_t>(rowBytes),
                                                  static_cast<size_t>(rowBytes * height), cbf::RgbPixel::Rgba, &image);
  if (made != cbf::CbfResult::Ok) return static_cast<int>(made);
  const cbf::EncodeOptions options{aux1, aux2};
  cbf::EncodedBytes encoded;
  const cbf::CbfResult result =
      variant == 0
          ? cbf::EncodeSmallerCbf(image, options, &encoded)
          : cbf::EncodeCbf(image, variant == 1 ? cbf::CbfVariant::Cbf1 : cbf::CbfVariant::Cbf3, options, &encoded);
  if (result != cbf::CbfResult::Ok) return static_cast<int>(result);
  uint8_t* out = Allocate(encoded.size);
  if (out == nullptr) return kOutOfMemory;
  if (encoded.size != 0) std::memcpy(out, encoded.bytes.get(), encoded.size);
  return HandOut(out, encoded.size, answer);
}

// Which of the two builds this is: "simd128" (WebAssembly SIMD) or
// "portable" (none), for a module compiled by the caller.
const char* cbfconv_build() {
#ifdef __wasm_simd128__
  return "simd128";
#else
  return "portable";
#endif
}

const char* cbfconv_result_name(int result) { return cbf::CbfResultName(static_cast<cbf::CbfResult>(result)); }
const char* cbfconv_result_text(int result) { return cbf::CbfResultText(static_cast<cbf::CbfResult>(result)); }

}  // extern "C"
