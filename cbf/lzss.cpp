// LZSS expansion: 4096-byte ring window of zeros, write position 4078.
#include "cbf.h"

namespace cbf {

namespace {
constexpr unsigned kWindowMask = 0xFFF;
constexpr unsigned kWindowStart = 4096 - 18;
constexpr unsigned kMinMatch = 3;
}  // namespace

LzssResult LzssDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstCapacity,
                      size_t* written) {
  uint8_t window[kWindowMask + 1] = {};
  unsigned r = kWindowStart;
  size_t p = 0;
  size_t out = 0;
  LzssResult result = LzssResult::Ok;

  while (p < srcSize && result == LzssResult::Ok) {
    unsigned flags = src[p++];
    for (int item = 0; item < 8 && p < srcSize; ++item, flags >>= 1) {
      if (flags & 1) {
        if (out == dstCapacity) { result = LzssResult::OutputOverflow; break; }
        const uint8_t c = src[p++];
        dst[out++] = c;
        window[r] = c;
        r = (r + 1) & kWindowMask;
        continue;
      }
      if (srcSize - p < 2) { result = LzssResult::TruncatedReference; break; }
      const unsigned lo = src[p];
      const unsigned hi = src[p + 1];
      p += 2;
      unsigned offset = lo | (hi & 0xF0) << 4;
      const unsigned length = (hi & 0x0F) + kMinMatch;
      // Each byte enters the window before the next is read, so a reference
      // just behind r repeats the bytes it is producing.
      for (unsigned k = 0; k < length; ++k) {
        if (out == dstCapacity) { result = LzssResult::OutputOverflow; break; }
        const uint8_t c = window[offset];
        offset = (offset + 1) & kWindowMask;
        dst[out++] = c;
        window[r] = c;
        r = (r + 1) & kWindowMask;
      }
      if (result != LzssResult::Ok) break;
    }
  }
  *written = out;
  return result;
}

}  // namespace cbf
