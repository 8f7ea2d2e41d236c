// DecodeCbf: header checks, then LZSS and the variant's pixel stages.
#include <new>

#include "cbf.h"

namespace cbf {

namespace {

// A buffer of exactly `size` bytes, or none when size is 0. Allocation
// failure is told apart from an empty buffer by the flag, not the pointer.
struct Scratch {
  std::unique_ptr<uint8_t[]> bytes;
  bool ok = true;
  explicit Scratch(size_t size) {
    if (size == 0) return;
    bytes.reset(new (std::nothrow) uint8_t[size]);
    ok = bytes != nullptr;
  }
  uint8_t* get() const { return bytes.get(); }
};

CbfResult FromLzss(LzssResult result, size_t written, size_t expected) {
  switch (result) {
    case LzssResult::TruncatedReference: return CbfResult::TruncatedReference;
    case LzssResult::OutputOverflow: return CbfResult::TooMuchData;
    case LzssResult::Ok: break;
  }
  return written == expected ? CbfResult::Ok : CbfResult::TooLittleData;
}

CbfResult DecodeCbf1(const CbfHeader& header, const uint8_t* stream, uint8_t* topDown,
                     size_t pixelBytes) {
  Scratch work(pixelBytes);
  if (!work.ok) return CbfResult::OutOfMemory;
  size_t written = 0;
  const LzssResult lzss = LzssDecode(stream, header.packedSize, work.get(), pixelBytes, &written);
  const CbfResult result = FromLzss(lzss, written, pixelBytes);
  if (result != CbfResult::Ok) return result;
  UndoChannelDelta(work.get(), pixelBytes);
  PlaceBlocks(work.get(), topDown, header.width, header.height);
  return CbfResult::Ok;
}

CbfResult DecodeCbf3(const CbfHeader& header, const uint8_t* stream, uint8_t* topDown,
                     size_t pixelBytes) {
  Scratch work(header.runSize);
  if (!work.ok) return CbfResult::OutOfMemory;
  size_t written = 0;
  const LzssResult lzss = LzssDecode(stream, header.packedSize, work.get(), header.runSize, &written);
  CbfResult result = FromLzss(lzss, written, header.runSize);
  if (result != CbfResult::Ok) return result;
  const RunsResult runs = ExpandRuns(work.get(), header.runSize, topDown, pixelBytes, &written);
  if (runs == RunsResult::TooManyPixels) return CbfResult::TooMuchData;
  if (runs == RunsResult::PartialRecord) return CbfResult::PartialRunRecord;
  return written == pixelBytes ? CbfResult::Ok : CbfResult::TooLittleData;
}

}  // namespace

CbfResult DecodeCbfInto(const CbfHeader& header, const uint8_t* stream, size_t streamLength,
                        uint8_t* bits, size_t bitsCapacity) {
  const CbfResult check = CheckCbfHeader(header);
  if (check != CbfResult::Ok) return check;
  if (streamLength < header.packedSize) return CbfResult::ShortStream;
  if (bitsCapacity < InfoHeaderFor(header).biSizeImage) return CbfResult::OutOfMemory;

  const size_t pixelBytes = size_t{header.width} * header.height * 3;
  Scratch topDown(pixelBytes);
  if (!topDown.ok) return CbfResult::OutOfMemory;
  const CbfResult result = VariantOf(header) == CbfVariant::Cbf3
                               ? DecodeCbf3(header, stream, topDown.get(), pixelBytes)
                               : DecodeCbf1(header, stream, topDown.get(), pixelBytes);
  if (result != CbfResult::Ok) return result;
  FlipRows(topDown.get(), bits, header.width, header.height);
  return CbfResult::Ok;
}

CbfResult DecodeCbf(const CbfHeader& header, const uint8_t* stream, size_t streamLength,
                    DibImage* out) {
  *out = DibImage{};
  const CbfResult check = CheckCbfHeader(header);
  if (check != CbfResult::Ok) return check;
  if (streamLength < header.packedSize) return CbfResult::ShortStream;

  DibImage image;
  image.info = InfoHeaderFor(header);
  image.bitsSize = image.info.biSizeImage;
  Scratch bits(image.bitsSize);
  if (!bits.ok) return CbfResult::OutOfMemory;
  const CbfResult result = DecodeCbfInto(header, stream, streamLength, bits.get(), image.bitsSize);
  if (result != CbfResult::Ok) return result;
  image.bits = std::move(bits.bytes);
  *out = std::move(image);
  return CbfResult::Ok;
}

CbfResult DecodeCbfFile(const uint8_t* bytes, size_t length, DibImage* out) {
  *out = DibImage{};
  CbfHeader header;
  CbfVariant variant;
  const CbfResult read = ReadCbfHeader(bytes, length, &header, &variant);
  if (read != CbfResult::Ok) return read;
  const size_t headerSize = HeaderSize(variant);
  return DecodeCbf(header, bytes + headerSize, length - headerSize, out);
}

}  // namespace cbf
