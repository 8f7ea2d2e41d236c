// Header parsing and the checks that the header alone allows.
#include <cstring>
#include <limits>

#include "cbf/format.h"
#include "cbf/stages.h"
#include "endian/le.h"

namespace cbf {

// Parses CBF headers, decides from their fields alone whether a picture can go on to decoding, and
// derives its offsets and sizes. ProbeCbf runs the whole path: ReadCbfHeader turns bytes into
// fields, then DescribeCbf has CheckCbfHeader judge them before it fills a CbfPicture. Output
// structures are written only on success, so a failed call leaves the caller's values as they
// were. The encoder uses CheckPictureSize too, which keeps both directions to the same size
// limits.
bool IsCbf(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < kMagicSize) return false;
  const uint32_t magic = LoadLe32(bytes);
  return magic == kMagicCbf3 || magic == kMagicCbf1;
}

// Anything but the CBF3 magic counts as CBF1, so the answer means something only for a magic that
// IsCbf has accepted.
CbfVariant VariantOf(const CbfHeader& header) {
  return header.magic == kMagicCbf3 ? CbfVariant::Cbf3 : CbfVariant::Cbf1;
}

size_t HeaderSize(CbfVariant variant) { return variant == CbfVariant::Cbf3 ? kCbf3HeaderSize : kCbf1HeaderSize; }

CbfResult ReadCbfHeader(const uint8_t* bytes, size_t length, CbfHeader* header, CbfVariant* variant) {
  if (!IsCbf(bytes, length)) return CbfResult::NotCbf;
  CbfHeader parsed;
  parsed.magic = LoadLe32(bytes);
  const CbfVariant kind = VariantOf(parsed);
  if (length < HeaderSize(kind)) return CbfResult::ShortHeader;
  parsed.width = LoadLe32(bytes + 4);
  parsed.height = LoadLe32(bytes + 8);
  parsed.aux1 = LoadLe32(bytes + 12);
  parsed.aux2 = LoadLe32(bytes + 16);
  parsed.packedSize = LoadLe32(bytes + 20);
  parsed.runSize = kind == CbfVariant::Cbf3 ? LoadLe32(bytes + 24) : 0;
  *header = parsed;
  if (variant != nullptr) *variant = kind;
  return CbfResult::Ok;
}

// Rounds a row up to a multiple of 4 bytes: width 5 gives 15 + 3 = 18, masked to 16. The 64-bit
// arithmetic holds for every 32-bit width.
uint64_t DibStride(uint32_t width) { return (uint64_t{width} * 3 + 3) & ~uint64_t{3}; }

namespace {

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kMaxSigned32 = std::numeric_limits<int32_t>::max();

}  // namespace

CbfResult CheckPictureSize(uint32_t width, uint32_t height) {
  // The DIB header stores both as signed 32-bit values.
  if (width > kMaxSigned32 || height > kMaxSigned32) return CbfResult::SizeOverflow;
  const uint64_t stride = DibStride(width);
  // Divide before multiplying so that no product can wrap.
  if (height != 0 && width > kMax32 / kPixelSize / height) return CbfResult::SizeOverflow;
  // Not covered by the test above, since padding can outweigh the pixels: at width 1 a row takes 4
  // bytes, not 3. The BMP headers must fit into the same 32 bits.
  if (height != 0 && stride > (kMax32 - kBmpHeadersSize) / height) return CbfResult::SizeOverflow;
  return CbfResult::Ok;
}

CbfResult CheckCbfHeader(const CbfHeader& header) {
  const CbfResult size = CheckPictureSize(header.width, header.height);
  if (size != CbfResult::Ok) return size;
  const uint64_t width = header.width;
  const uint64_t height = header.height;
  const uint64_t pixelBytes = width * height * kPixelSize;
  const uint64_t lzssBound = uint64_t{header.packedSize} * kMaxLzssExpansion;
  if (VariantOf(header) == CbfVariant::Cbf1) {
    if (width % kBlockSide != 0 || height % kBlockSide != 0) return CbfResult::NotBlockAligned;
    if (pixelBytes > lzssBound) return CbfResult::StreamTooSmall;
    return CbfResult::Ok;
  }
  if (header.runSize % kRunRecordSize != 0) return CbfResult::PartialRunRecord;
  if (header.runSize > lzssBound) return CbfResult::StreamTooSmall;
  if (width * height > uint64_t{header.runSize} / kRunRecordSize * kMaxRunCount) return CbfResult::StreamTooSmall;
  return CbfResult::Ok;
}

// The narrowing casts keep their values only for sizes that passed CheckPictureSize, so check
// first.
BitmapInfoHeader InfoHeaderFor(const CbfHeader& header) {
  BitmapInfoHeader info;
  info.biWidth = static_cast<int32_t>(header.width);
  info.biHeight = static_cast<int32_t>(header.height);
  info.biSizeImage = static_cast<uint32_t>(DibStride(header.width) * header.height);
  return info;
}

CbfResult DescribeCbf(const CbfHeader& header, CbfPicture* picture) {
  const CbfResult check = CheckCbfHeader(header);
  if (check != CbfResult::Ok) return check;
  CbfPicture described;
  described.header = header;
  described.variant = VariantOf(header);
  described.streamOffset = HeaderSize(described.variant);
  // Added in 64 bits, as a packedSize near the 32-bit limit would wrap once the header is
  // included.
  described.fileBytes = described.streamOffset + uint64_t{header.packedSize};
  described.info = InfoHeaderFor(header);
  described.bitsSize = described.info.biSizeImage;
  *picture = described;
  return CbfResult::Ok;
}

CbfResult ProbeCbf(const uint8_t* head, size_t length, CbfPicture* picture) {
  CbfHeader header;
  CbfVariant variant = CbfVariant::Cbf1;
  const CbfResult read = ReadCbfHeader(head, length, &header, &variant);
  if (read != CbfResult::Ok) return read;
  const CbfResult described = DescribeCbf(header, picture);
  if (described != CbfResult::Ok) {
    picture->header = header;
    picture->variant = variant;
  }
  return described;
}

const char* CbfResultText(CbfResult result) {
  switch (result) {
    case CbfResult::Ok: return CBF_TEXT("converted");
    case CbfResult::OutOfMemory: return CBF_TEXT("not enough memory to decode the picture");
    case CbfResult::NotCbf: return CBF_TEXT("not a CBF picture");
    case CbfResult::ShortHeader: return CBF_TEXT("the file is too short to hold a CBF header");
    case CbfResult::ShortStream: return CBF_TEXT("the compressed data is cut off before its end");
    case CbfResult::SizeOverflow: return CBF_TEXT("the picture's size is too large for a bitmap");
    case CbfResult::StreamTooSmall: return CBF_TEXT("the compressed data is far too short for the picture's size");
    case CbfResult::NotBlockAligned: return CBF_TEXT("a CBF1 picture's width and height must be multiples of 8");
    case CbfResult::TruncatedReference: return CBF_TEXT("the compressed data ends inside a back-reference");
    case CbfResult::TooMuchData: return CBF_TEXT("the compressed data holds more pixels than the picture");
    case CbfResult::TooLittleData: return CBF_TEXT("the compressed data holds fewer pixels than the picture");
    case CbfResult::PartialRunRecord: return CBF_TEXT("the run data ends with a partial record");
    case CbfResult::BufferTooSmall: return CBF_TEXT("the buffer is too small for the picture");
  }
  return CBF_TEXT("unknown error");
}

const char* CbfResultName(CbfResult result) {
  switch (result) {
    case CbfResult::Ok: return "Ok";
    case CbfResult::OutOfMemory: return "OutOfMemory";
    case CbfResult::NotCbf: return "NotCbf";
    case CbfResult::ShortHeader: return "ShortHeader";
    case CbfResult::ShortStream: return "ShortStream";
    case CbfResult::SizeOverflow: return "SizeOverflow";
    case CbfResult::StreamTooSmall: return "StreamTooSmall";
    case CbfResult::NotBlockAligned: return "NotBlockAligned";
    case CbfResult::TruncatedReference: return "TruncatedReference";
    case CbfResult::TooMuchData: return "TooMuchData";
    case CbfResult::TooLittleData: return "TooLittleData";
    case CbfResult::PartialRunRecord: return "PartialRunRecord";
    case CbfResult::BufferTooSmall: return "BufferTooSmall";
  }
  return "Unknown";
}

}  // namespace cbf
