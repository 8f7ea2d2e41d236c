// stream_picture.h — the imaging codec's logic, free of COM.
//
// The DLL (decoder.cpp) reads pictures through an IStream and hands pixels
// to callers in their own buffers. Everything here is that work over a
// ByteStream, so that tests and fuzzers run it natively against streams of
// their own.
//
// Results are HRESULT values (Hresult: the same 32 bits, defined here so
// that this part needs no Windows header). Nothing throws.
//
// Ownership: a StreamPicture owns its decoded rows. The ByteStream and every
// buffer passed in belong to the caller; nothing keeps them after a call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbf/cbf.h"

namespace cbfwic {

using Hresult = int32_t;

constexpr Hresult kOk = 0;                             // S_OK
constexpr Hresult kFalse = 1;                          // S_FALSE
constexpr Hresult kUnexpected = int32_t(0x8000FFFF);   // E_UNEXPECTED
constexpr Hresult kInvalidArg = int32_t(0x80070057);   // E_INVALIDARG
constexpr Hresult kOutOfMemory = int32_t(0x8007000E);  // E_OUTOFMEMORY
constexpr Hresult kUnknownImageFormat = int32_t(0x88982F07);
constexpr Hresult kImageSizeOutOfRange = int32_t(0x88982F51);
constexpr Hresult kBadImage = int32_t(0x88982F60);
constexpr Hresult kBadHeader = int32_t(0x88982F61);
constexpr Hresult kInsufficientBuffer = int32_t(0x88982F8C);

inline bool Failed(Hresult result) { return result < 0; }

// What the codec needs of a stream, in IStream's terms.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual Hresult Position(uint64_t* position) = 0;
  virtual Hresult Seek(uint64_t position) = 0;
  // Reads up to `size` bytes; `*got` may be anything from 0 (the end) to
  // `size`, whatever the result.
  virtual Hresult Read(uint8_t* into, size_t size, size_t* got) = 0;
  // The stream's length in bytes; false when the stream cannot tell.
  virtual bool Length(uint64_t* length) = 0;
};

// The HRESULT a decoder gives for what the library said about a picture:
// kOk, kOutOfMemory, kUnknownImageFormat (not CBF), kBadHeader (the header
// contradicts itself), kImageSizeOutOfRange (too large to address),
// kBadImage (the stream is damaged or cut off), kUnexpected (a wrong call).
Hresult HresultFor(cbf::CbfResult result);

// True when the bytes from the stream's start are the header of a picture
// the library can decode, as far as the header tells. Reads at most
// cbf::kProbeSize bytes and leaves the stream's position as it found it.
// A stream that cannot be read or sought is not a picture.
bool StreamHoldsCbf(ByteStream& stream);

// A decoded picture: its size and bottom-up 24-bit DIB rows.
struct StreamPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  cbf::DibImage dib;
};

// Seeks `stream` to its start and decodes the picture there into `*out`,
// reading the picture's bytes and no further. Where the stream tells its
// length, a picture longer than it is refused before anything is
// allocated; otherwise the read buffer grows with the data that arrives.
// The HRESULT of a failing Seek or Read, or HresultFor the library's
// answer. On failure `*out` is left empty.
Hresult ReadStreamPicture(ByteStream& stream, StreamPicture* out);

// A rectangle of the picture, as callers of CopyPixels give it.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Copies `rect` (the whole picture when null) of `picture` into `buffer` as
// top-down rows of blue-green-red pixels, `stride` bytes apart; only the
// rect's own bytes of each row are written. kInvalidArg for a rect outside
// the picture, a null buffer or a stride shorter than a row of the rect;
// kInsufficientBuffer when `bufferSize` cannot hold the rows. An empty rect
// copies nothing and gives kOk.
Hresult CopyPictureRect(const StreamPicture& picture, const PixelRect* rect, uint32_t stride, uint32_t bufferSize,
                        uint8_t* buffer);

}  // namespace cbfwic
