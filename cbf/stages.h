// stages.h — the decoding pipeline's stages one by one, internal to cbf/.
//
// DecodeCbf runs them fused; the encoder, the reference decoder, the
// benchmarks and the tests use them on their own. Every function takes the
// number of bytes it may read and the number it may write, and never goes
// past either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cbf.h"

namespace cbf {

// --- Header -----------------------------------------------------------------

CbfVariant VariantOf(const CbfHeader& header);  // Cbf3 for "CBF3", else Cbf1
size_t HeaderSize(CbfVariant variant);

// Reads the header at the start of `bytes`: NotCbf without a whole magic,
// ShortHeader when the magic is there but the rest is cut off. The CBF1
// header ends after packedSize.
CbfResult ReadCbfHeader(const uint8_t* bytes, size_t length, CbfHeader* header,
                        CbfVariant* variant);

// Ok, SizeOverflow, StreamTooSmall, NotBlockAligned or PartialRunRecord: what
// the header alone says about the picture, before anything is allocated.
CbfResult CheckCbfHeader(const CbfHeader& header);
// The BITMAPINFOHEADER of the picture; call after CheckCbfHeader gave Ok.
BitmapInfoHeader InfoHeaderFor(const CbfHeader& header);
// CheckCbfHeader, and on Ok the picture that the header describes in
// `*picture`. ProbeCbf is ReadCbfHeader and this.
CbfResult DescribeCbf(const CbfHeader& header, CbfPicture* picture);

// --- LZSS -------------------------------------------------------------------

enum class LzssResult { Ok, TruncatedReference, OutputOverflow };

// Expands `srcSize` bytes of LZSS stream into `dst`. Stops at the end of the
// input; `*written` is the number of bytes produced. OutputOverflow when the
// stream would write past `dstCapacity` (the first dstCapacity bytes are then
// written); TruncatedReference when the input ends inside a reference.
LzssResult LzssDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstCapacity,
                      size_t* written);

// --- Pixels -----------------------------------------------------------------

enum class RunsResult { Ok, TooManyPixels, PartialRecord };

// Appends each 4-byte run record's pixel `count` times to `dst`, records
// running on across rows. `*written` is the number of bytes produced.
// TooManyPixels when the runs would write past `dstCapacity`; PartialRecord
// when runSize leaves 1 to 3 bytes after the last whole record (they are
// ignored).
RunsResult ExpandRuns(const uint8_t* runs, size_t runSize, uint8_t* dst, size_t dstCapacity,
                      size_t* written);

// In place over n bytes: every channel becomes the running sum mod 256 of
// its stored differences along the whole stream.
void UndoChannelDelta(uint8_t* buffer, size_t n);

struct ZigZagPoint {
  int32_t x;  // column in the block, 0..7
  int32_t y;  // row in the block, 0..7
};
extern const std::array<ZigZagPoint, 64> ZigZagOrder;

// Scatters width*height*3 bytes of block stream `src` into the top-down
// picture `dst` (rows of width*3 bytes, no fill). Places nothing and returns
// false unless width and height are multiples of 8.
bool PlaceBlocks(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

// Copies the top-down picture (rows of width*3 bytes) into bottom-up DIB rows
// of DibStride(width) bytes, writing each row's zero fill.
void FlipRows(const uint8_t* topDown, uint8_t* bits, uint32_t width, uint32_t height);

}  // namespace cbf
