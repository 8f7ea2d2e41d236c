// test_streams.h — inputs for comparing the library's decoder with the
// textbook one: LZSS streams full of references, and CBF files built from
// them.
#pragma once

#include <cstdint>
#include <vector>

#include "cbf/cbf.h"
#include "testsupport/pictures.h"

namespace teststreams {

using Bytes = std::vector<uint8_t>;

// An LZSS stream that expands to `payload`, using references wherever the
// window allows one and choosing among them at random: short distances that
// overlap the bytes they produce, a whole window back (ring offset equal to
// the write position), offsets that wrap past 4095, and reads of the
// never-written zeros.
Bytes ReferenceHeavyLzss(const Bytes& payload, uint32_t seed);

// A random LZSS stream, about half references to random ring offsets, that
// expands to exactly `outputSize` bytes.
Bytes RandomLzss(size_t outputSize, uint32_t seed);

// A whole CBF file: the header for `variant`, `width` x `height`, then
// `stream`. runSize (CBF3) is given separately.
Bytes CbfFile(cbf::CbfVariant variant, uint32_t width, uint32_t height, const Bytes& stream, uint32_t runSize = 0);

// What the LZSS stream of `file` expands to (the CBF1 block stream or the
// CBF3 run records).
Bytes PayloadOf(const Bytes& file);

// The same picture with its LZSS stream replaced by ReferenceHeavyLzss.
Bytes WithReferences(const Bytes& file, uint32_t seed);

// EncodeCbf of the generated picture, then WithReferences.
Bytes TestFile(pictures::PictureKind kind, cbf::CbfVariant variant, uint32_t width, uint32_t height, uint32_t seed);

}  // namespace teststreams
