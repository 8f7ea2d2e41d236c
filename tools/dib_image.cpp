#include "tools/dib_image.h"

#include <cstring>
#include <new>

namespace tools {

bool AllocateDib(uint32_t width, uint32_t height, cbf::DibImage* image) {
  *image = cbf::DibImage{};
  image->info.biWidth = static_cast<int32_t>(width);
  image->info.biHeight = static_cast<int32_t>(height);
  image->bitsSize = static_cast<size_t>(cbf::DibStride(width) * height);
  image->info.biSizeImage = static_cast<uint32_t>(image->bitsSize);
  if (image->bitsSize == 0) return true;
  image->bits.reset(new (std::nothrow) uint8_t[image->bitsSize]);
  if (image->bits != nullptr) return true;
  *image = cbf::DibImage{};
  return false;
}

void ZeroDibPadding(cbf::DibImage* image) {
  const uint32_t width = static_cast<uint32_t>(image->info.biWidth);
  const size_t stride = static_cast<size_t>(cbf::DibStride(width));
  const size_t pixelBytes = size_t{width} * 3;
  if (stride == pixelBytes || image->bitsSize == 0) return;
  for (size_t row = 0; row < image->bitsSize; row += stride)
    std::memset(image->bits.get() + row + pixelBytes, 0, stride - pixelBytes);
}

}  // namespace tools
