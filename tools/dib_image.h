// dib_image.h — the picture the file readers give: a 24-bit bottom-up DIB,
// as EncodeCbf takes it.
#pragma once

#include <cstdint>

#include "cbf/cbf.h"

namespace tools {

// `*image` as a width x height picture with every row zero-filled to
// DibStride(width); false (and `*image` empty) when memory runs out. The
// size must be one for which cbf::CheckPictureSize gives Ok.
bool AllocateDib(uint32_t width, uint32_t height, cbf::DibImage* image);

}  // namespace tools
