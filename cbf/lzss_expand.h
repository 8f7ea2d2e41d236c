// lzss_expand.h — the library's LZSS expander, internal to cbf/.
//
// The expander keeps no window of its own: the bytes it has already written
// are the window. A reference to ring position `offset` made when the ring's
// write position is r reads the byte written `distance` = (r - offset) mod
// 4096 bytes back (a distance of 0 means 4096); a position that has never
// been written reads as zero. So the caller only has to keep the last 4096
// output bytes in front of the write pointer, or accept that positions
// before `origin` read as zeros, which is exactly the start of a stream.
//
// Work is done a flag group (one flag byte and its eight items, at most 144
// output bytes) at a time. A group that is far from the end of the input,
// of the output memory and of the allowed output is expanded with fixed-size
// copies and no further checks; the others item by item with every check.
//
// Which code takes a group (functions in lzss_expand.cpp unless named otherwise;
// the code path is the one ActiveCodePath() gives, see code_paths.h):
//
//   group                                   function                       code path
//   near the end of the input, the room or  Expander::CheckedGroup         every path
//     the allowed output
//   eight literals (flag byte 0xFF)         Expander::FastGroups, its own  every path
//                                             loop of 8-byte copies
//   a long run of eight-literal groups      LiteralGroupsAvx512            Avx512
//                                             (avx512.cpp)
//   eight references to the byte before     RepeatedByteGroup, then one    every path
//     (flat areas)                            fill
//   any other, once 4096 bytes are written  PlannedGroup (one reference:   Avx2, Avx512
//                                             OneReferenceGroup)
//   any other, and those PlannedGroup       FastGroup<kWindowFull>         every path
//     leaves
//
// Expander::FastGroups<kWindowFull, kStopAtLongLiterals, kPlanned> runs
// all but the first: kWindowFull once 4096 bytes are written (no reference
// can reach before origin), kStopAtLongLiterals to hand long literal runs
// to the Avx512 steps, kPlanned for PlannedGroup. Each form checks on
// entry, in the sanitizer and fuzz builds (debug_check.h), that the input,
// the room and the allowed output it counts on are there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbf/format.h"

namespace cbf {
namespace lzss {

constexpr size_t kMaxGroupOutput = kItemsPerFlagByte * kMaxMatch;
// Fast copies may write up to this many bytes past the end of an item.
constexpr size_t kCopyOverrun = 32;
// Output memory a group needs in front of the write pointer.
constexpr size_t kGroupRoom = kMaxGroupOutput + kCopyOverrun;

struct Input {
  const uint8_t* bytes;
  size_t size;
  size_t pos = 0;
};

// The output side. [origin, writableEnd) is memory the expander may write;
// [origin, out) is the window history (positions further back read as
// zeros). `ringAtOrigin` is the ring position of the byte at origin.
// `allowed` is how many more bytes the stream may produce.
struct Output {
  uint8_t* origin;
  uint8_t* out;
  uint8_t* writableEnd;
  size_t allowed;
  unsigned ringAtOrigin;
};

enum class Stop {
  Paused,              // out passed pauseAt between two groups
  InputEnd,            // the whole input was used
  TruncatedReference,  // the input ends after the first byte of a reference
  OutputOverflow,      // an item would produce more than `allowed`
};

// Expands groups until the input ends, an error, or (checked before each
// group) out > pauseAt. pauseAt must leave kGroupRoom bytes before
// writableEnd, unless `allowed` already ends within writableEnd. On
// OutputOverflow every byte up to `allowed` has been written.
Stop Expand(Input& in, Output& o, const uint8_t* pauseAt);

}  // namespace lzss
}  // namespace cbf
