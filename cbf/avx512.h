// avx512.h — the decoder's code for processors with AVX-512 VBMI, internal
// to cbf/: the CBF1 block stage and long runs of literal groups. The
// decoder takes it on the Avx512 code path.
//
// A block's 64 pixels are summed in four vector registers (the running sum
// along the zig-zag order as a prefix sum, four bytes a pixel), then put in
// raster order by byte permutes, and each row goes out in one store of
// exactly its 24 bytes. Groups of eight literals (flag byte 0xFF, what
// incompressible data gives) go up to seven at a time, 63 bytes in and 56
// out, in one load, one permute and one store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbf/code_paths.h"

namespace cbf {

// LiteralGroupsAvx512 takes no groups when fewer than this are left: a
// step's 64-byte load needs them (a fast group's input is there for 32
// bytes, each further group's for 17).
constexpr size_t kLiteralGroupsMinimum = 3;

#if CBF_AVX512
// Puts `blocks` blocks side by side in one band, left to right: `stored`
// holds their pixels' differences (192 bytes a block, in zig-zag order),
// `topLeft` is the first block's top-left pixel and each next row lies
// `rowStep` bytes further on; `sum` holds the three channels' running sums
// (and a spare byte) and is updated. Writes exactly the blocks' 8 rows of
// 24 bytes each.
void PutBlocksAvx512(const uint8_t* stored, size_t blocks, uint8_t* topLeft, ptrdiff_t rowStep, uint8_t* sum);

// Takes the groups of eight literals in a row at `*group`, no more than
// `groups`, and at least one when the first is such a group and
// `groups` >= kLiteralGroupsMinimum; moves `*group` and `*out` past them
// and returns how many it took. `groups` fast groups
// of the LZSS expander, each counted at its largest, must be there
// (lzss_expand.h): each step reads 64 bytes and writes 64.
size_t LiteralGroupsAvx512(const uint8_t** group, uint8_t** out, size_t groups);

#endif

}  // namespace cbf
