// stages.h — the decoding pipeline's stages one by one, internal to cbf/.
//
// DecodeCbf runs them fused; the encoder, the reference decoder, the
// benchmarks and the tests use them on their own. Every function takes the
// number of bytes it may read and the number it may write, and never goes
// past either.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbf/cbf.h"

namespace cbf {

// --- Header -----------------------------------------------------------------

CbfVariant VariantOf(const CbfHeader& header);  // Cbf3 for "CBF3", else Cbf1
size_t HeaderSize(CbfVariant variant);

// Reads the header at the start of `bytes`: NotCbf without a whole magic,
// ShortHeader when the magic is there but the rest is cut off. The CBF1
// header ends after packedSize.
CbfResult ReadCbfHeader(const uint8_t* bytes, size_t length, CbfHeader* header, CbfVariant* variant);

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
LzssResult LzssDecode(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstCapacity, size_t* written);

// --- Pixels -----------------------------------------------------------------

enum class RunsResult { Ok, TooManyPixels, PartialRecord };

// Appends each 4-byte run record's pixel `count` times to `dst`, records
// running on across rows. `*written` is the number of bytes produced.
// TooManyPixels when the runs would write past `dstCapacity`; PartialRecord
// when runSize leaves 1 to 3 bytes after the last whole record (they are
// ignored).
RunsResult ExpandRuns(const uint8_t* runs, size_t runSize, uint8_t* dst, size_t dstCapacity, size_t* written);

}  // namespace cbf
