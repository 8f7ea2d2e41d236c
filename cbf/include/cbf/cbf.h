// cbf.h — decoding of CBF pictures into bottom-up 24-bit DIBs.
//
// The format
// ----------
// A CBF file is a little-endian header followed directly by one LZSS stream.
//
//   offset  field       meaning
//   0       magic       "CBF1" or "CBF3"
//   4       width       pixels, unsigned 32-bit
//   8       height      pixels, unsigned 32-bit
//   12      aux1        not interpreted
//   16      aux2        not interpreted
//   20      packedSize  bytes of LZSS stream after the header
//   24      runSize     CBF3 only: bytes of run records (the LZSS output)
//
// CBF1 has a 24-byte header, CBF3 a 28-byte one. The LZSS stream (4096-byte
// window of zeros, write position 4078, one flag byte per eight items, bit 0
// first; 1 = literal, 0 = reference lo/hi with a 12-bit absolute window
// position and a length of (hi & 15) + 3) expands to:
//   CBF1  width*height*3 bytes: 8x8 blocks (left to right, bands top to
//         bottom), each block's 64 pixels in JPEG zig-zag order, every
//         channel stored as a difference mod 256 from the previous pixel of
//         the whole stream;
//   CBF3  runSize bytes of 4-byte run records (b0, b1, b2, count), each
//         appending the pixel count times in top-down raster order.
// The decoded picture is a DIB: a 40-byte BITMAPINFOHEADER and bottom-up
// rows of blue-green-red pixels, each row zero-filled to a multiple of 4.
//
// Bad input
// ---------
// Every function takes the number of bytes it may read and the number it may
// write, and never goes past either. Damaged pictures are refused, never
// decoded halfway: DecodeCbf reports what was wrong and leaves `out` empty.
// Nothing throws; results come back by value.
//
// Ownership
// ---------
// A DibImage owns its pixel rows and frees them when destroyed. All other
// buffers belong to the caller.
//
// Headers
// -------
// cbf.h (decoding) and cbf_encode.h (encoding), in cbf/include/cbf/, are
// the library's public API: a program that uses the library includes only these
// two, as "cbf/cbf.h" and "cbf/cbf_encode.h". The other headers in cbf/
// (format.h, stages.h and the decoder's own) are internal: only targets
// that link cbf_internal (test support, benchmarks, tests) can include them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// Marks an English text that programs translate (xgettext --keyword=CBF_TEXT,
// po/update.sh); the text itself is unchanged.
#define CBF_TEXT(english) english

namespace cbf {

constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kBmpFileHeaderSize = 14;
constexpr size_t kBmpHeadersSize = kBmpFileHeaderSize + kInfoHeaderSize;

enum class CbfVariant { Cbf1, Cbf3 };

struct CbfHeader {
  uint32_t magic = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t aux1 = 0;
  uint32_t aux2 = 0;
  uint32_t packedSize = 0;
  uint32_t runSize = 0;  // CBF3 only; 0 for CBF1
};

// Every outcome of reading or decoding a picture. Everything from
// ShortHeader on means the input is damaged; CbfResultText words each one.
enum class CbfResult {
  Ok,
  OutOfMemory,         // a buffer could not be obtained
  NotCbf,              // the first four bytes are neither "CBF1" nor "CBF3"
  ShortHeader,         // fewer bytes than the header
  ShortStream,         // fewer than packedSize bytes after the header
  SizeOverflow,        // width*height*3, stride*height or the BMP size exceeds 32 bits
  StreamTooSmall,      // packedSize (or runSize) cannot possibly fill the picture
  NotBlockAligned,     // CBF1 width or height is not a multiple of 8
  TruncatedReference,  // the stream ends after the first byte of a reference
  TooMuchData,         // the stream or the runs give more than the picture holds
  TooLittleData,       // the stream or the runs give less than the picture holds
  PartialRunRecord,    // CBF3 runSize is not a multiple of 4
  BufferTooSmall,      // the caller's block is smaller than the picture
};

// A short plain-English sentence fragment, e.g. "the compressed stream is cut off".
// It is also the key of its translations in the programs' catalogue
// (po/), which a program looks it up in: the library does no translating.
const char* CbfResultText(CbfResult result);

// The enumerator's own name, e.g. "ShortStream": a stable code for programs
// that report results in another language.
const char* CbfResultName(CbfResult result);

// BITMAPINFOHEADER fields as DecodeCbf fills them.
struct BitmapInfoHeader {
  uint32_t biSize = kInfoHeaderSize;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: rows are bottom-up
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 24;
  uint32_t biCompression = 0;  // BI_RGB
  uint32_t biSizeImage = 0;    // stride * height
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

// A decoded picture. `bits` holds biSizeImage bytes (null when that is 0).
struct DibImage {
  BitmapInfoHeader info;
  std::unique_ptr<uint8_t[]> bits;
  size_t bitsSize = 0;
};

// --- Opening a picture: probe, then decode -----------------------------------
//
// Every front end opens a picture the same way, so that each bad input has
// one answer:
//   1. ProbeCbf on the first bytes of the file (kProbeSize are always
//      enough) describes the picture or says why there is none;
//   2. the caller obtains picture.fileBytes bytes of the file and a block of
//      picture.bitsSize bytes;
//   3. DecodeCbfInto decodes into that block (DecodeCbf allocates it).
// DecodeCbfFile does all three for a file already in memory.

constexpr size_t kProbeSize = 28;  // the most bytes ProbeCbf reads: a CBF3 header

// What a file's header says about its picture.
struct CbfPicture {
  CbfHeader header;
  CbfVariant variant = CbfVariant::Cbf1;
  size_t streamOffset = 0;  // where the LZSS stream starts: the header's size
  uint64_t fileBytes = 0;   // streamOffset + packedSize: what a decode reads
  BitmapInfoHeader info;    // the DIB's info header
  size_t bitsSize = 0;      // info.biSizeImage: the bytes of the DIB's rows
};

// Reads and checks the header in the first `length` bytes of a file. Ok with
// `*picture` filled, or NotCbf, ShortHeader, SizeOverflow, StreamTooSmall,
// NotBlockAligned, PartialRunRecord; nothing is allocated. After the last
// four, which the header's fields cause, picture->header and
// picture->variant hold the header as read (the fields such as aux1 of a
// picture that cannot be decoded) and the rest of `*picture` is unchanged.
CbfResult ProbeCbf(const uint8_t* head, size_t length, CbfPicture* picture);

// Decodes the picture that ProbeCbf described from `file`, the first
// `fileLength` bytes of the file (bytes past picture.fileBytes are ignored),
// into `bits`, a caller's block of `bitsCapacity` bytes. ShortStream when
// fileLength < picture.fileBytes; BufferTooSmall when bitsCapacity <
// picture.bitsSize; OutOfMemory only when the 64 KiB work buffer cannot be
// had; the damage results of the stream. On failure the contents of `bits`
// are unspecified. The other fields are derived again from picture.header,
// so a description that was changed after the probe cannot lead a decode
// out of bounds; it gets the header's own answer.
CbfResult DecodeCbfInto(const CbfPicture& picture, const uint8_t* file, size_t fileLength, uint8_t* bits,
                        size_t bitsCapacity);

// The same into a DibImage of its own. On any result but Ok `out` is empty.
CbfResult DecodeCbf(const CbfPicture& picture, const uint8_t* file, size_t fileLength, DibImage* out);

// A whole CBF file in memory: ProbeCbf, then DecodeCbf.
CbfResult DecodeCbfFile(const uint8_t* bytes, size_t length, DibImage* out);

// --- Top-down red-green-blue rows ---------------------------------------------
//
// The layout that image libraries and arrays take (numpy's (height, width,
// 3), Pillow's "RGB", gdk-pixbuf's and QImage's RGB888): rows from the top,
// each width*3 bytes of red, green, blue, the next row `rgbStride` bytes on
// (width*3 for rows with nothing between them). Decoded straight into it,
// so a caller's block becomes the picture without a copy or a second pass.

// width*height*3 of the picture that ProbeCbf described (at most 32 bits):
// the block for rows with nothing between them.
uint64_t RgbRowsSize(const CbfPicture& picture);

// As DecodeCbfInto, into `rgb`, a caller's block of `rgbCapacity` bytes in
// that layout; the bytes between rows (rgbStride - width*3 of them) are
// zero-filled. BufferTooSmall when rgbStride < width*3 or rgbCapacity <
// rgbStride*height.
CbfResult DecodeCbfRgbInto(const CbfPicture& picture, const uint8_t* file, size_t fileLength, uint8_t* rgb,
                           size_t rgbStride, size_t rgbCapacity);

// The way back, for encoding: the pixels of such rows, `rgbStride` bytes
// apart in `rgb`'s `rgbSize` bytes, as the DibImage that EncodeCbf takes
// (AllocateDibImage, every pixel stored, ZeroRowFill). Pixels of RgbPixel::Rgba
// are four bytes, red, green, blue and an alpha that is dropped. Results as
// AllocateDibImage's, and BufferTooSmall when rgbStride is less than a row
// of pixels or rgbSize less than the rows; `*image` is empty unless Ok.
enum class RgbPixel { Rgb, Rgba };
CbfResult DibFromRgbRows(uint32_t width, uint32_t height, const uint8_t* rgb, size_t rgbStride, size_t rgbSize,
                         RgbPixel pixel, DibImage* image);

constexpr size_t kMagicSize = 4;  // the bytes IsCbf looks at

// True when at least kMagicSize bytes are given and they are "CBF1" or "CBF3".
bool IsCbf(const uint8_t* bytes, size_t length);

// --- Geometry ---------------------------------------------------------------

// Row stride of a 24-bit DIB of `width` pixels: width*3 rounded up to 4.
uint64_t DibStride(uint32_t width);

// Ok, or SizeOverflow when a picture of this size cannot be a DIB that the
// library writes: width or height beyond a signed 32-bit value, or
// width*height*3, stride*height or the BMP file's size beyond 32 bits.
CbfResult CheckPictureSize(uint32_t width, uint32_t height);

// `*image` as a width x height picture for the caller to fill, as EncodeCbf
// takes it: `info` of a 24-bit bottom-up DIB and a block of
// DibStride(width) * height bytes, not zeroed: it may hold what an earlier
// block held. Not zeroing it means that memory the system hands out fresh
// (as it does large blocks, zeroing a page when it is first touched) costs
// only the rows stored, so a picture that turns out damaged halfway costs
// the rows it got. The caller stores every pixel, then calls ZeroRowFill. Ok,
// SizeOverflow (as CheckPictureSize) or OutOfMemory; `*image` is empty
// unless Ok.
CbfResult AllocateDibImage(uint32_t width, uint32_t height, DibImage* image);

// Zero-fills each row's fill, the bytes past its last pixel up to
// DibStride(width), which no pixel covers.
void ZeroRowFill(DibImage* image);

// --- BMP files --------------------------------------------------------------

// The 40 bytes of `info`, field by field, little-endian.
std::array<uint8_t, kInfoHeaderSize> InfoHeaderBytes(const BitmapInfoHeader& info);
// The 14-byte BMP file header for a picture with this info header:
// "BM", 54 + biSizeImage, 0, 0, 54.
std::array<uint8_t, kBmpFileHeaderSize> BmpFileHeaderBytes(const BitmapInfoHeader& info);
// Both, as the first 54 bytes of the BMP file.
std::array<uint8_t, kBmpHeadersSize> BmpHeadersBytes(const BitmapInfoHeader& info);

}  // namespace cbf
