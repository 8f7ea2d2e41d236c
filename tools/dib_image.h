// dib_image.h — the picture the file readers give: a 24-bit bottom-up DIB,
// as EncodeCbf takes it.
#pragma once

#include <cstdint>

#include "cbf/cbf.h"

namespace tools {

// `*image` as a width x height picture whose bytes are left as the system
// gives them: a reader stores every pixel, then calls ZeroDibPadding. Large
// blocks come straight from the system, which zeroes a page only when it is
// first touched, so a file that claims a huge picture and ends early costs
// the rows it really gave. False (and `*image` empty) when memory runs out.
// The size must be one for which cbf::CheckPictureSize gives Ok.
bool AllocateDib(uint32_t width, uint32_t height, cbf::DibImage* image);

// Zero-fills the bytes past each row's last pixel up to DibStride(width),
// which no pixel covers.
void ZeroDibPadding(cbf::DibImage* image);

}  // namespace tools
