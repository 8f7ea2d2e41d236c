// byte_order.h — the host's byte order, internal to cbf/. Code that packs
// bytes into wider integers for speed uses it only on little-endian hosts
// and keeps a byte-wise path for the others.
#pragma once

namespace cbf {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

}  // namespace cbf
