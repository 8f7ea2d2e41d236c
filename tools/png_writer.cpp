// PNG writing: the DIB's rows turned top-down and red-green-blue, then
// filtered and framed by stb_image_write, compressed by zlib.
#include "tools/png_writer.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace tools {

namespace {

// stb_image_write hands its compressor only a level of its own global
// setting, which threads would share; the level of the call in progress is
// kept per thread instead.
thread_local int currentLevel = kDefaultPngLevel;

// The compressor stb_image_write calls: zlib at the current level, into a
// malloc'd block that stb_image_write frees.
unsigned char* ZlibCompress(unsigned char* data, int length, int* outLength, int /*stbLevel*/) {
  uLongf size = compressBound(static_cast<uLong>(length));
  if (size > static_cast<uLongf>(INT_MAX)) return nullptr;
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  if (compress2(out, &size, data, static_cast<uLong>(length), currentLevel) != Z_OK) {
    std::free(out);
    return nullptr;
  }
  *outLength = static_cast<int>(size);
  return out;
}

}  // namespace

}  // namespace tools

#define STBIW_ZLIB_COMPRESS tools::ZlibCompress
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace tools {

namespace {

// stb_image_write counts in int: the filtered rows, a filter byte each,
// and zlib's worst case on top of them must stay below 2^31.
constexpr uint64_t kMaxFilteredBytes = 0x7F000000;

}  // namespace

const char* PngWriteResultText(PngWriteResult result) {
  switch (result) {
    case PngWriteResult::Ok: return "written";
    case PngWriteResult::NoPixels: return "a picture without pixels cannot be stored as PNG";
    case PngWriteResult::TooLarge: return "the picture is too large for a PNG file";
    case PngWriteResult::OutOfMemory: return "not enough memory to write the PNG file";
  }
  return "unknown error";
}

PngWriteResult EncodePng(const cbf::BitmapInfoHeader& info, const uint8_t* bits, int level, std::vector<uint8_t>* png) {
  png->clear();
  const uint32_t width = static_cast<uint32_t>(info.biWidth);
  const uint32_t height = static_cast<uint32_t>(info.biHeight);
  if (width == 0 || height == 0) return PngWriteResult::NoPixels;
  const uint64_t rowBytes = uint64_t{width} * 3;
  if ((rowBytes + 1) * height > kMaxFilteredBytes) return PngWriteResult::TooLarge;

  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[rowBytes * height]);
  if (rgb == nullptr) return PngWriteResult::OutOfMemory;
  const uint64_t stride = cbf::DibStride(width);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = bits + stride * (height - 1 - y);
    uint8_t* dst = rgb.get() + rowBytes * y;
    for (uint32_t x = 0; x < width; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }

  currentLevel = level;
  int length = 0;
  unsigned char* file = stbi_write_png_to_mem(rgb.get(), static_cast<int>(rowBytes), static_cast<int>(width),
                                              static_cast<int>(height), 3, &length);
  if (file == nullptr) return PngWriteResult::OutOfMemory;
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(file, &std::free);
  try {
    png->assign(file, file + length);
  } catch (const std::bad_alloc&) {
    return PngWriteResult::OutOfMemory;
  }
  return PngWriteResult::Ok;
}

}  // namespace tools
