// png_bytes.h — the PNG file's framing, for the programs that write PNG
// files of their own in the fuzz folder (the seeds' maker and the PNG
// mutator): the signature, big-endian fields and chunks with their CRC-32.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace pngbytes {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Samples per pixel of each colour type (0 for the types PNG has not).
constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};

inline void PutBe32(Bytes* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// Appends a chunk of `type` (four letters) and `data`: length, type, data,
// CRC-32 of type and data.
inline void PutChunk(Bytes* file, const char* type, const Bytes& data) {
  PutBe32(file, static_cast<uint32_t>(data.size()));
  const size_t start = file->size();
  file->insert(file->end(), type, type + 4);
  file->insert(file->end(), data.begin(), data.end());
  PutBe32(file, static_cast<uint32_t>(crc32(0, file->data() + start, static_cast<uInt>(data.size() + 4))));
}

}  // namespace pngbytes
