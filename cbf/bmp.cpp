// BMP and DIB headers, written field by field in little-endian.
#include <algorithm>

#include "cbf/cbf.h"
#include "endian/le.h"

namespace cbf {

// Storing each field at a fixed offset keeps the result independent of the host's byte order and
// struct padding; the ten stores above offset 0 and the first one together cover all 40 bytes.
std::array<uint8_t, kInfoHeaderSize> InfoHeaderBytes(const BitmapInfoHeader& info) {
  std::array<uint8_t, kInfoHeaderSize> b{};
  StoreLe32(&b[0], info.biSize);
  // The cast keeps the two's complement bits, so a negative value survives: -2 is stored as FE FF
  // FF FF.
  StoreLe32(&b[4], static_cast<uint32_t>(info.biWidth));
  StoreLe32(&b[8], static_cast<uint32_t>(info.biHeight));
  StoreLe16(&b[12], info.biPlanes);
  StoreLe16(&b[14], info.biBitCount);
  StoreLe32(&b[16], info.biCompression);
  StoreLe32(&b[20], info.biSizeImage);
  StoreLe32(&b[24], static_cast<uint32_t>(info.biXPelsPerMeter));
  StoreLe32(&b[28], static_cast<uint32_t>(info.biYPelsPerMeter));
  StoreLe32(&b[32], info.biClrUsed);
  StoreLe32(&b[36], info.biClrImportant);
  return b;
}

std::array<uint8_t, kBmpFileHeaderSize> BmpFileHeaderBytes(const BitmapInfoHeader& info) {
  std::array<uint8_t, kBmpFileHeaderSize> b{};
  b[0] = 'B';
  b[1] = 'M';
  // The sum is 32-bit and would wrap for biSizeImage above 4294967241, sizes CheckPictureSize
  // refuses. An 8x8 picture has 24 * 8 = 192 bytes of rows, giving 246.
  StoreLe32(&b[2], static_cast<uint32_t>(kBmpHeadersSize) + info.biSizeImage);  // bfSize
  StoreLe16(&b[6], 0);                                                          // bfReserved1
  StoreLe16(&b[8], 0);                                                          // bfReserved2
  StoreLe32(&b[10], static_cast<uint32_t>(kBmpHeadersSize));                    // bfOffBits
  return b;
}

std::array<uint8_t, kBmpHeadersSize> BmpHeadersBytes(const BitmapInfoHeader& info) {
  std::array<uint8_t, kBmpHeadersSize> b{};
  const auto file = BmpFileHeaderBytes(info);
  const auto dib = InfoHeaderBytes(info);
  std::copy(file.begin(), file.end(), b.begin());
  // The info header starts at byte 14, so biWidth lands at byte 18 of the file.
  std::copy(dib.begin(), dib.end(), b.begin() + kBmpFileHeaderSize);
  return b;
}

}  // namespace cbf
