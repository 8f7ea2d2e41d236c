// The PNG target's mutator. The file is taken apart into its chunks; one
// chunk's data is changed, a chunk is added, repeated or dropped, or the
// header gets a new size, colour type and bit depth with new compressed
// rows to match, of up to screen size, sometimes cut off or split over
// several IDAT chunks. Every chunk's length and checksum are then written
// anew, so that the result passes the checks a normal build makes too.
#include <zlib.h>

#include <string>

#include "tests/fuzz/mutator_support.h"
#include "tests/fuzz/png_bytes.h"

namespace {

using fuzzmut::Bytes;
using fuzzmut::Choices;

using pngbytes::kSignature;
using pngbytes::PutBe32;

struct Chunk {
  std::string type;
  Bytes data;
};

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The chunks, or none when the file does not parse as far as its end.
std::vector<Chunk> Parse(const uint8_t* data, size_t size) {
  std::vector<Chunk> chunks;
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) return {};
  for (size_t at = sizeof kSignature; at < size;) {
    if (size - at < 12) return {};
    const uint64_t length = Be32(data + at);
    if (length > size - at - 12) return {};
    chunks.push_back(
        {std::string(reinterpret_cast<const char*>(data + at + 4), 4), Bytes(data + at + 8, data + at + 8 + length)});
    at += 12 + static_cast<size_t>(length);
  }
  return chunks;
}

Bytes Join(const std::vector<Chunk>& chunks) {
  Bytes file(kSignature, kSignature + sizeof kSignature);
  for (const Chunk& chunk : chunks) pngbytes::PutChunk(&file, chunk.type.c_str(), chunk.data);
  return file;
}

struct Layout {
  uint32_t width, height;
  uint8_t depth, colourType;
  bool interlaced;
};

// A colour type with a bit depth that it allows, mostly.
void PickColour(Choices& choose, Layout* layout) {
  static const uint8_t kTypes[] = {0, 2, 3, 4, 6};
  static const uint8_t kDepths[] = {1, 2, 4, 8, 16};
  layout->colourType = kTypes[choose.Below(5)];
  const bool anyDepth = layout->colourType == 0 || layout->colourType == 3;
  layout->depth = anyDepth ? kDepths[choose.Below(layout->colourType == 3 ? 4 : 5)] : choose.OneIn(3) ? 16 : 8;
  if (choose.OneIn(50)) layout->depth = choose.Byte();
}

// Rows of filter bytes and samples for `layout`, every pass of an
// interlaced picture, deflated.
Bytes CompressedRows(const Layout& layout, Choices& choose) {
  const uint64_t bitsPerPixel = uint64_t{pngbytes::kChannels[layout.colourType % 7]} * layout.depth;
  const uint64_t rowBytes = (uint64_t{layout.width} * bitsPerPixel + 7) / 8;
  const uint32_t passes = layout.interlaced ? 7 : 1;
  const uint64_t raw = (1 + rowBytes) * layout.height + passes;  // an upper bound for every pass
  if (raw > (uint64_t{64} << 20)) return {};
  Bytes rows(static_cast<size_t>(raw));
  const uint32_t look = choose.Below(3);  // smooth, noise or flat
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = look == 0 ? static_cast<uint8_t>(i * 7 >> 5) : look == 1 ? choose.Byte() : 0x40;
  for (size_t i = 0; i < rows.size(); i += static_cast<size_t>(1 + rowBytes))
    rows[i] = static_cast<uint8_t>(choose.OneIn(20) ? choose.Byte() : choose.Below(5));
  Bytes packed(compressBound(static_cast<uLong>(rows.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()),
                static_cast<int>(choose.OneIn(8) ? choose.Below(10) : choose.Below(4))) != Z_OK)
    return {};
  packed.resize(packedSize);
  if (choose.OneIn(8)) packed.resize(choose.Below(static_cast<uint32_t>(packed.size() + 1)));  // cut off
  return packed;
}

// A new header and new pixels for it, a palette where the colour type
// needs one.
std::vector<Chunk> NewPicture(Choices& choose) {
  Layout layout{};
  layout.width = choose.Side();
  layout.height = choose.Side();
  if (choose.OneIn(6)) layout.width = 640 + choose.Below(1300), layout.height = 480 + choose.Below(700);
  PickColour(choose, &layout);
  layout.interlaced = choose.OneIn(4);
  Bytes ihdr;
  PutBe32(&ihdr, layout.width);
  PutBe32(&ihdr, layout.height);
  ihdr.insert(ihdr.end(), {layout.depth, layout.colourType, 0, 0, static_cast<uint8_t>(layout.interlaced)});
  std::vector<Chunk> chunks = {{"IHDR", ihdr}};
  if (layout.colourType == 3 || choose.OneIn(10)) {
    Bytes palette(3 * (1 + choose.Below(256)));
    for (uint8_t& byte : palette) byte = choose.Byte();
    chunks.push_back({"PLTE", palette});
  }
  const Bytes rows = CompressedRows(layout, choose);
  // In one IDAT chunk, or split at a few places (an empty chunk among them).
  const uint32_t parts = choose.OneIn(4) ? 2 + choose.Below(4) : 1;
  size_t at = 0;
  for (uint32_t part = 1; part <= parts; ++part) {
    const size_t end = part == parts ? rows.size() : at + choose.Below(static_cast<uint32_t>(rows.size() - at + 1));
    chunks.push_back({"IDAT", Bytes(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                    rows.begin() + static_cast<std::ptrdiff_t>(end))});
    at = end;
  }
  chunks.push_back({"IEND", {}});
  return chunks;
}

// A chunk added: a copy of another, or one of the kinds readers skip or
// read, of any length up to a few hundred kilobytes.
void AddChunk(std::vector<Chunk>* chunks, Choices& choose) {
  static const char* const kTypes[] = {"tEXt", "prVt", "PLTE", "tRNS", "IDAT", "IHDR", "IEND", "gAMA"};
  Chunk chunk;
  if (!chunks->empty() && choose.OneIn(2)) {
    chunk = (*chunks)[choose.Below(static_cast<uint32_t>(chunks->size()))];
  } else {
    chunk.type = kTypes[choose.Below(8)];
    chunk.data.resize(choose.OneIn(8) ? choose.Below(400 << 10) : choose.Below(800));
    for (uint8_t& byte : chunk.data) byte = choose.Byte();
  }
  chunks->insert(chunks->begin() + choose.Below(static_cast<uint32_t>(chunks->size() + 1)), chunk);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  Choices choose(seed);
  std::vector<Chunk> chunks = Parse(data, size);
  const uint32_t way = choose.Below(16);
  if (way < 2) {
    chunks = NewPicture(choose);
  } else if (chunks.empty() || way < 4) {
    return fuzzmut::Counted(LLVMFuzzerMutate(data, size, maxSize));
  } else if (way < 11) {
    Chunk& chunk = chunks[choose.Below(static_cast<uint32_t>(chunks.size()))];
    fuzzmut::MutateBytes(&chunk.data, std::min<size_t>(maxSize / 2, chunk.data.size() + 4096));
  } else if (way < 14) {
    AddChunk(&chunks, choose);
  } else {
    chunks.erase(chunks.begin() + choose.Below(static_cast<uint32_t>(chunks.size())));
  }
  return fuzzmut::Counted(fuzzmut::Give(Join(chunks), data, size, maxSize));
}
