// png_web_encode.cpp — cbf2bmp's PNG writer as one plain C function of a
// WebAssembly module, for bench/png_web_bench.mjs to time against the
// browser's own PNG encoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/png_writer.h"

extern "C" {

// Encodes the bottom-up 24-bit DIB `bits` of `width` x `height` pixels at
// `level` on one thread; returns the file's length (0 on failure) and puts
// a malloc'd copy of it in *file.
uint32_t png_encode(const uint8_t* bits, uint32_t width, uint32_t height, int level, uint8_t** file) {
  cbf::BitmapInfoHeader info;
  info.biWidth = static_cast<int32_t>(width);
  info.biHeight = static_cast<int32_t>(height);
  std::vector<uint8_t> png;
  if (tools::EncodePng(info, bits, level, 1, &png) != tools::PngWriteResult::Ok) return 0;
  *file = static_cast<uint8_t*>(std::malloc(png.size()));
  if (*file == nullptr) return 0;
  std::memcpy(*file, png.data(), png.size());
  return static_cast<uint32_t>(png.size());
}

}  // extern "C"
