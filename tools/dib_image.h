// dib_image.h — the picture the file readers give: a 24-bit bottom-up DIB,
// as EncodeCbf takes it, within the sizes a CBF picture can have.
#pragma once

#include <cstdint>

#include "cbf.h"

namespace tools {

// The same limits as the decoder's: width*height*3 and the BMP file that
// cbf2bmp would write must fit 32 bits.
bool FitsCbfPicture(uint32_t width, uint32_t height);

// `*image` as a width x height picture with every row zero-filled to
// DibStride(width); false (and `*image` empty) when memory runs out. The
// size must be one for which FitsCbfPicture holds.
bool AllocateDib(uint32_t width, uint32_t height, cbf::DibImage* image);

}  // namespace tools
