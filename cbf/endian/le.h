// le.h — little-endian loads and stores, for the library, the BMP reader
// and the tests (target cbf_endian). They go byte by byte, so that neither
// the host's byte order nor its alignment rules matter; compilers make each
// one a single load or store where the host allows it.
//
// The library's fast paths also pack bytes into wider integers with
// memcpy and count on the host laying them out little-endian, as every
// target it is built for does (x86, ARM, WebAssembly); a big-endian host
// is refused at compile time rather than given wrong pixels.
#pragma once

#include <cstdint>
#include <vector>

#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the library needs a little-endian host");
#elif !defined(_WIN32)
#error "unknown byte order: the library needs a little-endian host"
#endif

namespace cbf {

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint64_t LoadLe64(const uint8_t* p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24 | uint64_t{p[4]} << 32 |
         uint64_t{p[5]} << 40 | uint64_t{p[6]} << 48 | uint64_t{p[7]} << 56;
}

inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Byte by byte: inserting a small array makes GCC 12 warn of an overflow
// that cannot happen.
inline void AppendLe16(std::vector<uint8_t>* out, uint16_t v) {
  for (unsigned shift = 0; shift < 16; shift += 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

inline void AppendLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (unsigned shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace cbf
