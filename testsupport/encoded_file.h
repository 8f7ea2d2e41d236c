// The encoder's files as byte vectors, the form that tests and benchmarks
// edit, cut, compare and keep in tables.
#pragma once

#include <cstdint>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"

namespace cbftest {

inline std::vector<uint8_t> ToVector(const cbf::EncodedBytes& encoded) {
  if (encoded.size == 0) return {};
  return std::vector<uint8_t>(encoded.bytes.get(), encoded.bytes.get() + encoded.size);
}

// cbf::EncodeCbf into a vector: its result, and its file (empty unless Ok).
inline cbf::CbfResult EncodeCbfBytes(const cbf::DibImage& image, cbf::CbfVariant variant,
                                     const cbf::EncodeOptions& options, std::vector<uint8_t>* file) {
  cbf::EncodedBytes encoded;
  const cbf::CbfResult result = cbf::EncodeCbf(image, variant, options, &encoded);
  *file = ToVector(encoded);
  return result;
}

}  // namespace cbftest
