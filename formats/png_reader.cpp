// PNG reading: the chunks read one after the other and checked, the
// compressed pixels inflated a row at a time, unfiltered, and stored into a
// bottom-up 24-bit DIB.
#include "formats/png_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace tools {

namespace {

constexpr uint8_t kSignature[kPngSignatureSize] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr uint32_t kIhdrLength = 13;
constexpr size_t kMaxPaletteEntries = 256;
// The libFuzzer build skips the checksums, so that changed bytes reach
// the decoder instead of stopping here.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kCheckChecksums = false;
#else
constexpr bool kCheckChecksums = true;
#endif
// Deflate expands no stream more than 1032 times: each match of 258 bytes
// costs at least two bits.
constexpr uint64_t kMaxInflateRatio = 1032;
// Chunk data is read in pieces of this size.
constexpr size_t kPieceSize = 64 * 1024;

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
unsigned Be16(const uint8_t* p) { return unsigned{p[0]} << 8 | p[1]; }

bool IsType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

enum ColourType : unsigned { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned depth = 0;  // bits per sample
  unsigned colourType = 0;
  unsigned channels = 0;  // samples per pixel as stored (1 for palette indices)
  bool interlaced = false;
};

// The bit depths the PNG colour types allow, and their samples per pixel.
bool ReadIhdr(const uint8_t* data, Header* header) {
  header->width = Be32(data);
  header->height = Be32(data + 4);
  header->depth = data[8];
  header->colourType = data[9];
  const bool bitDepth8or16 = header->depth == 8 || header->depth == 16;
  const bool anyDepth = header->depth == 1 || header->depth == 2 || header->depth == 4 || bitDepth8or16;
  switch (header->colourType) {
    case kGrey:
      header->channels = 1;
      if (!anyDepth) return false;
      break;
    case kRgb:
      header->channels = 3;
      if (!bitDepth8or16) return false;
      break;
    case kPalette:
      header->channels = 1;
      if (!anyDepth || header->depth == 16) return false;
      break;
    case kGreyAlpha:
      header->channels = 2;
      if (!bitDepth8or16) return false;
      break;
    case kRgba:
      header->channels = 4;
      if (!bitDepth8or16) return false;
      break;
    default: return false;
  }
  header->interlaced = data[12] == 1;
  const bool sizeOk = header->width != 0 && header->height != 0 && header->width <= kMaxChunkLength &&
                      header->height <= kMaxChunkLength;
  // Compression and filter method 0, interlace method 0 or 1.
  return sizeOk && data[10] == 0 && data[11] == 0 && data[12] <= 1;
}

// One pass of the picture's rows: all of them, or one of the seven of an
// interlaced picture, each taking every dx-th pixel of every dy-th row from
// (x0, y0).
struct Pass {
  uint32_t x0, y0, dx, dy;
  uint32_t width = 0, height = 0;
};

std::vector<Pass> PassesOf(const Header& header) {
  std::vector<Pass> passes;
  if (!header.interlaced) {
    passes.push_back({0, 0, 1, 1});
  } else {
    passes = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  }
  std::vector<Pass> filled;
  for (Pass pass : passes) {
    pass.width = header.width > pass.x0 ? (header.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
    pass.height = header.height > pass.y0 ? (header.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
    if (pass.width != 0 && pass.height != 0) filled.push_back(pass);  // an empty pass has no rows at all
  }
  return filled;
}

uint64_t RowBytes(const Header& header, uint32_t width) {
  return (uint64_t{width} * header.channels * header.depth + 7) / 8;
}

// The inflated size of the picture: every row with its filter byte.
uint64_t InflatedSize(const Header& header) {
  uint64_t size = 0;
  for (const Pass& pass : PassesOf(header)) size += uint64_t{pass.height} * (1 + RowBytes(header, pass.width));
  return size;
}

// What the chunks before the pixels say about their colours.
struct Colours {
  std::array<uint8_t, 3 * kMaxPaletteEntries> palette{};  // PLTE: red, green, blue of each entry
  size_t paletteEntries = 0;
  bool havePalette = false;
  std::array<uint8_t, kMaxPaletteEntries> alphas{};  // tRNS of a palette picture: an alpha per entry
  size_t alphaEntries = 0;
  bool haveKey = false;  // tRNS of a grey or RGB picture: the transparent colour
  unsigned key[3] = {};
};

uint8_t To8Bits(unsigned sample, unsigned depth) {
  if (depth == 16) return static_cast<uint8_t>((sample * 255u + 32767u) / 65535u);
  return static_cast<uint8_t>(sample * 255u / ((1u << depth) - 1));
}

int PaethPredictor(int left, int up, int upLeft) {
  const int p = left + up - upLeft;
  const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
  if (pa <= pb && pa <= pc) return left;
  return pb <= pc ? up : upLeft;
}

// Undoes the filter of one row; `prior` is the row above in the same pass
// (zeros for the first). False for a filter type that does not exist.
bool Unfilter(uint8_t type, uint8_t* row, const uint8_t* prior, size_t length, size_t bpp) {
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = bpp; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < length; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + (left + prior[i]) / 2);
      }
      return true;
    case 4:
      for (size_t i = 0; i < length; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0, upLeft = i >= bpp ? prior[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(left, prior[i], upLeft));
      }
      return true;
    default: return false;
  }
}

// The pixels: compressed bytes in, as they come from the IDAT chunks;
// the rows of the picture out, each stored into the DIB once it is whole.
class PixelRows {
 public:
  PixelRows(const Header& header, const Colours& colours) : header_(header), colours_(colours) {}
  ~PixelRows() {
    if (started_) inflateEnd(&stream_);
  }
  PixelRows(const PixelRows&) = delete;
  PixelRows& operator=(const PixelRows&) = delete;

  PngResult Start(cbf::DibImage* image) {
    image_ = image;
    passes_ = PassesOf(header_);
    if (inflateInit(&stream_) != Z_OK) return PngResult::OutOfMemory;
    started_ = true;
    if (cbf::AllocateDibImage(header_.width, header_.height, image) != cbf::CbfResult::Ok)
      return PngResult::OutOfMemory;
    return StartPass();
  }

  // Takes the next compressed bytes.
  PngResult Take(const uint8_t* data, size_t size) {
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    while (stream_.avail_in > 0 && !ended_) {
      if (Done()) return LookPastTheEnd();
      stream_.next_out = row_.data() + filled_;
      stream_.avail_out = static_cast<uInt>(std::min<size_t>(row_.size() - filled_, UINT_MAX));
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_MEM_ERROR) return PngResult::OutOfMemory;
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return PngResult::BadPixels;
      ended_ = status == Z_STREAM_END;
      filled_ = row_.size() - stream_.avail_out;
      if (filled_ == row_.size()) {
        const PngResult row = StoreRow();
        if (row != PngResult::Ok) return row;
      }
    }
    return PngResult::Ok;
  }

  bool Done() const { return pass_ == passes_.size(); }
  bool PixelsGoOn() const { return goesOn_; }
  bool Transparent() const { return !opaque_; }

 private:
  PngResult StartPass() {
    if (Done()) return PngResult::Ok;
    const uint64_t bytes = RowBytes(header_, passes_[pass_].width);
    if (bytes >= row_.max_size()) return PngResult::OutOfMemory;
    const size_t length = static_cast<size_t>(bytes);
    try {
      row_.assign(1 + length, 0);
      prior_.assign(1 + length, 0);
    } catch (const std::bad_alloc&) {
      return PngResult::OutOfMemory;
    }
    rowInPass_ = 0;
    filled_ = 0;
    return PngResult::Ok;
  }

  // Once the picture is whole: whether the stream would give one more byte.
  PngResult LookPastTheEnd() {
    uint8_t extra = 0;
    stream_.next_out = &extra;
    stream_.avail_out = 1;
    const int status = inflate(&stream_, Z_NO_FLUSH);
    goesOn_ = stream_.avail_out == 0;
    // Either way nothing more is inflated: the rest cannot change the picture.
    ended_ = goesOn_ || status != Z_OK;
    return PngResult::Ok;
  }

  PngResult StoreRow() {
    const size_t length = row_.size() - 1;
    const size_t bpp = std::max<size_t>(1, header_.channels * header_.depth / 8);
    if (!Unfilter(row_[0], row_.data() + 1, prior_.data() + 1, length, bpp)) return PngResult::BadPixels;
    const Pass& pass = passes_[pass_];
    const uint32_t y = pass.y0 + rowInPass_ * pass.dy;
    const size_t stride = static_cast<size_t>(cbf::DibStride(header_.width));
    uint8_t* dibRow = image_->bits.get() + stride * (header_.height - 1 - y);
    for (uint32_t i = 0; i < pass.width; ++i)
      if (!StorePixel(row_.data() + 1, i, dibRow + 3 * size_t{pass.x0 + i * pass.dx})) return PngResult::BadPalette;
    row_.swap(prior_);
    filled_ = 0;
    if (++rowInPass_ < pass.height) return PngResult::Ok;
    ++pass_;
    return StartPass();
  }

  // Sample `n` of a row.
  unsigned Sample(const uint8_t* row, size_t n) const {
    const unsigned depth = header_.depth;
    if (depth == 8) return row[n];
    if (depth == 16) return Be16(row + 2 * n);
    const size_t bit = n * depth;
    return row[bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
  }

  // Pixel `x` of a row as blue, green, red; false for a palette index past
  // the palette's entries.
  bool StorePixel(const uint8_t* row, uint32_t x, uint8_t* dst) {
    const unsigned depth = header_.depth, max = (1u << depth) - 1;
    const size_t first = size_t{x} * header_.channels;
    switch (header_.colourType) {
      case kPalette: {
        const unsigned entry = Sample(row, first);
        if (entry >= colours_.paletteEntries) return false;
        const uint8_t* rgb = colours_.palette.data() + 3 * entry;
        dst[0] = rgb[2], dst[1] = rgb[1], dst[2] = rgb[0];
        opaque_ &= entry >= colours_.alphaEntries || colours_.alphas[entry] == 0xFF;
        return true;
      }
      case kGrey:
      case kGreyAlpha: {
        const unsigned grey = Sample(row, first);
        dst[0] = dst[1] = dst[2] = To8Bits(grey, depth);
        if (header_.colourType == kGreyAlpha)
          opaque_ &= Sample(row, first + 1) == max;
        else
          opaque_ &= !(colours_.haveKey && grey == colours_.key[0]);
        return true;
      }
      default: {  // RGB, RGBA
        const unsigned red = Sample(row, first), green = Sample(row, first + 1), blue = Sample(row, first + 2);
        dst[0] = To8Bits(blue, depth), dst[1] = To8Bits(green, depth), dst[2] = To8Bits(red, depth);
        if (header_.colourType == kRgba)
          opaque_ &= Sample(row, first + 3) == max;
        else
          opaque_ &=
              !(colours_.haveKey && red == colours_.key[0] && green == colours_.key[1] && blue == colours_.key[2]);
        return true;
      }
    }
  }

  const Header& header_;
  const Colours& colours_;
  cbf::DibImage* image_ = nullptr;
  z_stream stream_{};
  bool started_ = false;
  bool ended_ = false;  // nothing more is inflated
  bool goesOn_ = false;
  bool opaque_ = true;
  std::vector<Pass> passes_;
  size_t pass_ = 0;
  uint32_t rowInPass_ = 0;
  std::vector<uint8_t> row_, prior_;  // filter byte and samples
  size_t filled_ = 0;                 // bytes of row_ inflated so far
};

// The chunks of the file, one after the other, each one's data read in
// pieces and its checksum compared at its end.
class Chunks {
 public:
  explicit Chunks(const PngSource& source) : source_(source) {}

  // Reads the next chunk's length and type.
  PngResult Next() {
    uint8_t frame[8];
    if (source_(frame, sizeof frame) != sizeof frame) return PngResult::Truncated;
    left_ = Be32(frame);
    if (left_ > kMaxChunkLength) return PngResult::BadLength;
    std::memcpy(type_, frame + 4, 4);
    crc_ = crc32(0, type_, 4);
    return PngResult::Ok;
  }

  const uint8_t* type() const { return type_; }
  uint32_t left() const { return left_; }

  // The next up to `count` bytes of the chunk's data; Truncated when the
  // file ends first.
  PngResult Read(uint8_t* into, size_t count, size_t* got) {
    *got = std::min<size_t>(count, left_);
    if (source_(into, *got) != *got) return PngResult::Truncated;
    crc_ = crc32(crc_, into, static_cast<uInt>(*got));
    left_ -= static_cast<uint32_t>(*got);
    return PngResult::Ok;
  }

  // Reads what is left of the chunk's data, handing each piece to `take`
  // until it fails, then its checksum. A checksum that does not match
  // explains any failure of `take`, so it is the answer then.
  template <class Take>
  PngResult Finish(Take take) {
    PngResult taken = PngResult::Ok;
    while (left_ > 0) {
      size_t got = 0;
      const PngResult read = Read(piece_.data(), piece_.size(), &got);
      if (read != PngResult::Ok) return read;
      if (taken == PngResult::Ok) taken = take(piece_.data(), got);
    }
    uint8_t stored[4];
    if (source_(stored, sizeof stored) != sizeof stored) return PngResult::Truncated;
    return kCheckChecksums && Be32(stored) != crc_ ? PngResult::BadChecksum : taken;
  }
  PngResult Finish() {
    return Finish([](const uint8_t*, size_t) { return PngResult::Ok; });
  }

 private:
  const PngSource& source_;
  uint8_t type_[4] = {};
  uint32_t left_ = 0;
  uLong crc_ = 0;
  std::array<uint8_t, kPieceSize> piece_{};
};

// Reads a chunk's data, up to `room` bytes of it, into `into`; `*got` says
// how many.
PngResult ReadSmallChunk(Chunks& chunks, uint8_t* into, size_t room, size_t* got) {
  const PngResult result = chunks.Read(into, room, got);
  return result != PngResult::Ok ? result : chunks.Finish();
}

// Refuses what cannot become a CBF picture, and a few bytes that claim a
// huge picture, before its memory is taken.
PngResult CheckSize(const Header& header, uint64_t fileSize) {
  if (cbf::CheckPictureSize(header.width, header.height) != cbf::CbfResult::Ok) return PngResult::TooLarge;
  if (InflatedSize(header) / kMaxInflateRatio > fileSize) return PngResult::BadPixels;
  return PngResult::Ok;
}

// The entries a PLTE chunk of `length` bytes holds, or why it cannot be
// read: entries are 3 bytes, and a palette picture's indices reach no
// further than its bit depth allows.
PngResult CheckPaletteLength(uint32_t length, const Header& header) {
  if (length % 3 != 0) return PngResult::PalettePartEntry;
  const size_t most = header.colourType == kPalette ? size_t{1} << header.depth : kMaxPaletteEntries;
  return length / 3 > most ? PngResult::PaletteTooLong : PngResult::Ok;
}

PngResult ReadColours(Chunks& chunks, const Header& header, Colours* colours) {
  size_t got = 0;
  if (IsType(chunks.type(), "PLTE")) {
    const PngResult length = CheckPaletteLength(chunks.left(), header);
    if (length != PngResult::Ok) return length;
    const PngResult result = ReadSmallChunk(chunks, colours->palette.data(), colours->palette.size(), &got);
    colours->paletteEntries = got / 3;
    colours->havePalette = true;
    return result;
  }
  if (header.colourType == kPalette) {
    const PngResult result = ReadSmallChunk(chunks, colours->alphas.data(), colours->alphas.size(), &got);
    colours->alphaEntries = got;
    return result;
  }
  uint8_t key[6];
  const PngResult result = ReadSmallChunk(chunks, key, sizeof key, &got);
  const size_t samples = header.colourType == kGrey ? 1 : header.colourType == kRgb ? 3 : 0;
  if (samples != 0 && got == 2 * samples) {
    colours->haveKey = true;
    for (size_t i = 0; i < samples; ++i) colours->key[i] = Be16(key + 2 * i);
  }
  return result;
}

PngResult ReadChunks(const PngSource& source, uint64_t fileSize, cbf::DibImage* out, PngNotes* notes) {
  uint8_t signature[kPngSignatureSize];
  if (source(signature, sizeof signature) != sizeof signature || !LooksLikePng(signature, sizeof signature))
    return PngResult::NotPng;
  Chunks chunks(source);
  Header header;
  PngResult result = chunks.Next();
  if (result != PngResult::Ok) return result;
  if (!IsType(chunks.type(), "IHDR") || chunks.left() != kIhdrLength) return PngResult::BadHeader;
  uint8_t ihdr[kIhdrLength];
  size_t got = 0;
  if ((result = ReadSmallChunk(chunks, ihdr, sizeof ihdr, &got)) != PngResult::Ok) return result;
  if (!ReadIhdr(ihdr, &header)) return PngResult::BadHeader;
  if ((result = CheckSize(header, fileSize)) != PngResult::Ok) return result;

  Colours colours;
  PixelRows rows(header, colours);
  bool started = false;
  bool interrupted = false;  // another chunk came after the IDAT chunks
  for (;;) {
    if ((result = chunks.Next()) != PngResult::Ok) return result;
    const uint8_t* type = chunks.type();
    if (IsType(type, "IHDR")) return PngResult::BadHeader;
    if (IsType(type, "IEND")) break;
    if (IsType(type, "IDAT")) {
      if (interrupted) return PngResult::SplitPixels;
      if (!started && header.colourType == kPalette && !colours.havePalette) return PngResult::BadPalette;
      if (!started && (result = rows.Start(out)) != PngResult::Ok) return result;
      started = true;
      result = chunks.Finish([&rows](const uint8_t* data, size_t size) { return rows.Take(data, size); });
    } else if (!started && (IsType(type, "PLTE") || IsType(type, "tRNS"))) {
      result = ReadColours(chunks, header, &colours);
    } else {
      interrupted = started;
      result = chunks.Finish();
    }
    if (result != PngResult::Ok) return result;
  }
  if ((result = chunks.Finish()) != PngResult::Ok) return result;
  if (!started || !rows.Done())
    return header.colourType == kPalette && !colours.havePalette ? PngResult::BadPalette : PngResult::BadPixels;
  cbf::ZeroRowFill(out);
  notes->transparent = rows.Transparent();
  notes->pixelsGoOn = rows.PixelsGoOn();
  return PngResult::Ok;
}

}  // namespace

const char* PngResultText(PngResult result) {
  switch (result) {
    case PngResult::Ok: return CBF_TEXT("read");
    case PngResult::NotPng: return CBF_TEXT("not a PNG file");
    case PngResult::Truncated: return CBF_TEXT("the PNG file is cut off");
    case PngResult::BadChecksum:
      return CBF_TEXT("the PNG file is damaged (a chunk's checksum does not match its bytes)");
    case PngResult::BadLength: return CBF_TEXT("the PNG file is damaged (a chunk gives an impossible length)");
    case PngResult::BadHeader: return CBF_TEXT("the PNG file is damaged (its IHDR header is missing or impossible)");
    case PngResult::BadPixels: return CBF_TEXT("the PNG file is damaged (its compressed pixels cannot be decoded)");
    case PngResult::SplitPixels:
      return CBF_TEXT("the PNG file is damaged (its compressed pixels are interrupted by another chunk)");
    case PngResult::BadPalette:
      return CBF_TEXT("the PNG file is damaged (its palette is missing or lacks a colour that a pixel names)");
    case PngResult::PaletteTooLong:
      return CBF_TEXT("the PNG file is damaged (its palette has more colours than its bit depth allows)");
    case PngResult::PalettePartEntry:
      return CBF_TEXT("the PNG file is damaged (its palette's length is not a whole number of colours)");
    case PngResult::TooLarge: return CBF_TEXT("the picture is too large to convert");
    case PngResult::OutOfMemory: return CBF_TEXT("not enough memory to read the picture");
  }
  return CBF_TEXT("unknown error");
}

bool LooksLikePng(const uint8_t* bytes, size_t length) {
  return length >= sizeof kSignature && std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

PngResult ReadPng(const PngSource& source, uint64_t fileSize, cbf::DibImage* out, PngNotes* notes) {
  *out = cbf::DibImage{};
  *notes = PngNotes{};
  const PngResult result = ReadChunks(source, fileSize, out, notes);
  if (result != PngResult::Ok) *out = cbf::DibImage{};
  return result;
}

PngResult ReadPng(const uint8_t* bytes, size_t length, cbf::DibImage* out, PngNotes* notes) {
  size_t pos = 0;
  const PngSource source = [&](uint8_t* into, size_t count) {
    const size_t got = std::min(count, length - pos);
    if (got != 0) std::memcpy(into, bytes + pos, got);
    pos += got;
    return got;
  };
  return ReadPng(source, length, out, notes);
}

}  // namespace tools
