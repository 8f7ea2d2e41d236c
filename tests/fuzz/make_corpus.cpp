// make_corpus: writes the seed files of the fuzz corpus.
//   make_corpus DIR           (DIR: tests/fuzz/corpus)
//   make_corpus --large DIR   (scripts/fuzz.sh: build/fuzz/work/large-cbf)
// DIR/cbf: good pictures of both variants, from EncodeCbf and from
// hand-made LZSS streams with back-references, and one damaged file for
// every way the decoder refuses a picture. DIR/picture: inputs of the
// round-trip target (roundtrip_fuzz.cpp). DIR/bmp: BMP files of the kinds
// image editors write, and some that bmp2cbf refuses. DIR/png: PNG files of
// every colour type, interlaced ones, and damaged ones. The files are small;
// remaking them gives the same bytes. With --large, DIR gets large CBF
// pictures instead (up to 8 MB of file, 32 MiB of pixels), too large to
// commit: the seeds from which fuzzing reaches the paths of big pictures.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "cbf/format.h"
#include "endian/le.h"
#include "formats/png_writer.h"
#include "tests/fuzz/png_bytes.h"
#include "testsupport/encoded_file.h"
#include "testsupport/pictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An LZSS stream item by item: literals and (window position, length)
// references, gathered eight to a flag byte.
class LzssWriter {
 public:
  LzssWriter& Literal(uint8_t byte) {
    Item({byte});
    return *this;
  }
  LzssWriter& Literals(const Bytes& bytes) {
    for (uint8_t byte : bytes) Literal(byte);
    return *this;
  }
  // length 3..18, position 0..4095
  LzssWriter& Reference(unsigned position, unsigned length) {
    Item({static_cast<uint8_t>(position & 0xFF), static_cast<uint8_t>((position >> 4 & 0xF0) | (length - 3))}, false);
    return *this;
  }
  // Cuts the stream after the first byte of its last reference.
  LzssWriter& CutLastByte() {
    bytes_.pop_back();
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  void Item(const Bytes& item, bool literal = true) {
    if (count_ % 8 == 0) {
      flagAt_ = bytes_.size();
      bytes_.push_back(0);
    }
    if (literal) bytes_[flagAt_] |= static_cast<uint8_t>(1u << (count_ % 8));
    bytes_.insert(bytes_.end(), item.begin(), item.end());
    ++count_;
  }
  Bytes bytes_;
  size_t flagAt_ = 0;
  size_t count_ = 0;
};

// A file with the given header fields and `stream` after the header;
// packedSize is the stream's length unless given.
Bytes Cbf3File(uint32_t width, uint32_t height, uint32_t runSize, const Bytes& stream, long packedSize = -1) {
  Bytes file;
  cbf::AppendLe32(&file, cbf::kMagicCbf3);
  cbf::AppendLe32(&file, width);
  cbf::AppendLe32(&file, height);
  cbf::AppendLe32(&file, 0x12345678);  // aux1 and aux2 carry anything
  cbf::AppendLe32(&file, 0xFFFFFFFF);
  cbf::AppendLe32(&file, packedSize < 0 ? static_cast<uint32_t>(stream.size()) : static_cast<uint32_t>(packedSize));
  cbf::AppendLe32(&file, runSize);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

Bytes Cbf1File(uint32_t width, uint32_t height, const Bytes& stream, long packedSize = -1) {
  Bytes file;
  cbf::AppendLe32(&file, cbf::kMagicCbf1);
  cbf::AppendLe32(&file, width);
  cbf::AppendLe32(&file, height);
  cbf::AppendLe32(&file, 0);
  cbf::AppendLe32(&file, 0);
  cbf::AppendLe32(&file, packedSize < 0 ? static_cast<uint32_t>(stream.size()) : static_cast<uint32_t>(packedSize));
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// Run records through a literal-only LZSS stream.
Bytes Cbf3Runs(uint32_t width, uint32_t height, const Bytes& runs) {
  return Cbf3File(width, height, static_cast<uint32_t>(runs.size()), LzssWriter().Literals(runs).bytes());
}

Bytes Encoded(uint32_t width, uint32_t height, cbf::CbfVariant variant) {
  cbf::DibImage image = pictures::BlankPicture(width, height);
  const size_t stride = static_cast<size_t>(cbf::DibStride(width));
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* pixel = &image.bits[y * stride + x * 3];
      pixel[0] = static_cast<uint8_t>(x * 37);
      pixel[1] = static_cast<uint8_t>(y * 11);
      pixel[2] = static_cast<uint8_t>(x / 3 == y / 2 ? 200 : 20);
    }
  Bytes file;
  cbftest::EncodeCbfBytes(image, variant, {7, 9}, &file);
  return file;
}

struct Seed {
  const char* name;
  Bytes bytes;
};

std::vector<Seed> CbfSeeds() {
  const Bytes oneRun = {10, 20, 30, 4};
  // The 4x1 picture of one run record, its stream cut to `keep` bytes
  // while packedSize still claims the whole.
  const Bytes oneRunStream = LzssWriter().Literals(oneRun).bytes();
  Bytes cutStream = Cbf3Runs(4, 1, oneRun);
  cutStream.pop_back();

  return {
      // Good pictures.
      {"cbf3-4x1-one-run.cbf", Cbf3Runs(4, 1, oneRun)},
      {"cbf3-1x2-two-runs.cbf", Cbf3Runs(1, 2, {1, 2, 3, 1, 4, 5, 6, 1})},
      {"cbf3-count-zero-run.cbf", Cbf3Runs(2, 1, {1, 2, 3, 0, 4, 5, 6, 2})},
      {"cbf3-run-across-rows.cbf", Cbf3Runs(3, 2, {9, 8, 7, 6})},
      {"cbf3-empty-picture.cbf", Cbf3Runs(0, 0, {})},
      {"cbf3-encoded-5x3.cbf", Encoded(5, 3, cbf::CbfVariant::Cbf3)},
      {"cbf3-encoded-31x9.cbf", Encoded(31, 9, cbf::CbfVariant::Cbf3)},
      {"cbf1-encoded-8x8.cbf", Encoded(8, 8, cbf::CbfVariant::Cbf1)},
      {"cbf1-encoded-24x16.cbf", Encoded(24, 16, cbf::CbfVariant::Cbf1)},
      // A black pixel copied from the window's initial zeros, then a count.
      {"cbf3-reference-into-zero-window.cbf", Cbf3File(4, 1, 4, LzssWriter().Reference(0, 3).Literal(4).bytes())},
      // One record, then a reference overlapping the bytes it produces:
      // the record repeated three more times.
      {"cbf3-overlapping-reference.cbf",
       Cbf3File(4, 1, 16, LzssWriter().Literals({10, 20, 30, 1}).Reference(4078, 12).bytes())},
      // An 8x8 CBF1 picture of one colour: the first pixel's values, then
      // 189 zero differences from references, one of them wrapping around
      // the window's end.
      {"cbf1-references-wrap-window.cbf", Cbf1File(8, 8,
                                                   [] {
                                                     LzssWriter writer;
                                                     writer.Literals({50, 100, 150});
                                                     for (int i = 0; i < 9; ++i) writer.Reference(100, 18);
                                                     writer.Reference(4090, 18).Reference(7, 9);
                                                     return writer.bytes();
                                                   }())},

      // Damaged and foreign files: one for every way a picture is refused.
      {"not-cbf-bmp.bin", {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0}},
      {"not-cbf-cbf2.cbf",
       [] {
         Bytes b = Cbf3Runs(4, 1, {10, 20, 30, 4});
         b[3] = '2';
         return b;
       }()},
      {"not-cbf-lower-case.cbf",
       [] {
         Bytes b = Cbf3Runs(4, 1, {10, 20, 30, 4});
         b[0] = 'c';
         return b;
       }()},
      {"short-header-magic-only.cbf", {'C', 'B', 'F', '1'}},
      {"short-header-cbf3-24-bytes.cbf",
       [] {
         Bytes b = Cbf3Runs(0, 0, {});
         b.resize(24);
         return b;
       }()},
      {"not-cbf-two-bytes.cbf", {'C', 'B'}},
      {"short-stream.cbf", cutStream},
      {"short-stream-huge-packed-size.cbf", Cbf3File(4, 1, 4, oneRunStream, 0xFFFFFFF0)},
      {"truncated-reference-cbf3.cbf",
       Cbf3File(4, 1, 4, LzssWriter().Literals({1, 2}).Reference(0, 3).CutLastByte().bytes())},
      {"truncated-reference-cbf1.cbf",
       Cbf1File(8, 8, LzssWriter().Literals(Bytes(30)).Reference(0, 3).CutLastByte().bytes())},
      {"too-much-data-lzss-cbf3.cbf", Cbf3File(4, 1, 4, LzssWriter().Literals({10, 20, 30, 4, 5}).bytes())},
      {"too-much-data-runs-cbf3.cbf", Cbf3Runs(4, 1, {10, 20, 30, 3, 1, 1, 1, 2})},
      {"too-much-data-cbf1.cbf", Cbf1File(8, 8,
                                          LzssWriter()
                                              .Literal(0)
                                              .Reference(0, 18)
                                              .Reference(0, 18)
                                              .Reference(0, 18)
                                              .Reference(0, 18)
                                              .Reference(0, 18)
                                              .Reference(0, 18)
                                              .Reference(0, 18)
                                              .Reference(0, 18)
                                              .Reference(0, 18)
                                              .Reference(0, 18)
                                              .Reference(0, 18)
                                              .bytes())},
      {"too-little-data-lzss-cbf3.cbf", Cbf3File(4, 1, 8, LzssWriter().Literals({10, 20, 30, 4}).bytes())},
      {"too-little-data-runs-cbf3.cbf", Cbf3Runs(4, 1, {10, 20, 30, 3})},
      {"too-little-data-cbf1.cbf", Cbf1File(8, 8, LzssWriter().Literals(Bytes(100)).bytes())},
      {"too-little-data-stream-far-too-short.cbf", Cbf1File(64, 64, LzssWriter().Literals({1, 2, 3}).bytes())},
      {"partial-run-record.cbf", Cbf3Runs(4, 1, {10, 20, 30, 4, 1, 2})},
      {"cbf1-width-not-multiple-of-8.cbf", Cbf1File(12, 8, LzssWriter().Literals(Bytes(12 * 8 * 3)).bytes())},
      {"cbf1-height-not-multiple-of-8.cbf", Cbf1File(8, 5, LzssWriter().Literals(Bytes(8 * 5 * 3)).bytes())},
      {"size-overflow-width-times-height.cbf", Cbf3File(0x10000, 0x10000, 4, oneRunStream)},
      {"size-overflow-width-above-int32.cbf", Cbf3File(0x80000000u, 1, 4, oneRunStream)},
      {"size-overflow-stride-times-height.cbf", Cbf3File(1431655765, 1, 4, oneRunStream)},
  };
}

// Variant and drawing, width, height, aux1, aux2, then pixel bytes.
Bytes PictureSeed(uint8_t mode, uint8_t width, uint8_t height, const Bytes& pixels) {
  Bytes seed = {mode, width, height, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  seed.insert(seed.end(), pixels.begin(), pixels.end());
  return seed;
}

std::vector<Seed> PictureSeeds() {
  Bytes noise(200);
  uint32_t state = 12345;
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
  return {
      {"cbf1-8x8-noise", PictureSeed(0, 8, 8, noise)},
      {"cbf1-64x40-repeats", PictureSeed(0, 64, 40, {1, 2, 3, 4, 5})},
      {"cbf1-flat-32x32", PictureSeed(2, 32, 32, {10, 200, 30})},
      {"cbf3-5x3-noise", PictureSeed(1, 5, 3, noise)},
      {"cbf3-flat-255x40", PictureSeed(3, 255, 40, {7, 7, 9, 200, 0})},
      {"cbf3-empty", PictureSeed(1, 0, 0, {})},
  };
}

// A BMP file: file header, an info header of `infoSize` bytes (40, 108 or
// 124; the colour masks of V4/V5 headers, or after a 40-byte one with bit
// fields, are the usual blue-green-red ones), a colour table of `colours`
// entries and rows of pattern bytes (or `pixels` when given).
Bytes BmpFile(uint32_t infoSize, int32_t width, int32_t height, uint16_t bitCount, uint32_t compression = 0,
              uint32_t colours = 0, const Bytes& pixels = {}) {
  const bool masksAfter = infoSize == 40 && compression == 3;
  const uint32_t offBits = 14 + infoSize + (masksAfter ? 12 : 0) + 4 * colours;
  const uint32_t stride = (static_cast<uint32_t>(width) * bitCount + 31) / 32 * 4;
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  const uint32_t pixelBytes = pixels.empty() ? stride * rows : static_cast<uint32_t>(pixels.size());
  Bytes file = {'B', 'M'};
  cbf::AppendLe32(&file, offBits + pixelBytes);
  cbf::AppendLe32(&file, 0);
  cbf::AppendLe32(&file, offBits);
  cbf::AppendLe32(&file, infoSize);
  cbf::AppendLe32(&file, static_cast<uint32_t>(width));
  cbf::AppendLe32(&file, static_cast<uint32_t>(height));
  cbf::AppendLe16(&file, 1);
  cbf::AppendLe16(&file, bitCount);
  cbf::AppendLe32(&file, compression);
  cbf::AppendLe32(&file, pixelBytes);
  for (int i = 0; i < 2; ++i) cbf::AppendLe32(&file, 0);  // resolution
  cbf::AppendLe32(&file, colours);                        // colours used
  cbf::AppendLe32(&file, 0);                              // colours important
  if (infoSize > 40 || masksAfter) {
    cbf::AppendLe32(&file, 0x00FF0000);
    cbf::AppendLe32(&file, 0x0000FF00);
    cbf::AppendLe32(&file, 0x000000FF);
  }
  if (infoSize > 40) {
    cbf::AppendLe32(&file, 0xFF000000);  // alpha mask
    file.resize(14 + infoSize, 0);       // colour space, end points, gamma (and V5's intent, profile)
  }
  for (uint32_t i = 0; i < colours; ++i) cbf::AppendLe32(&file, i * 0x00251D07u);
  if (!pixels.empty()) {
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
  }
  for (uint32_t i = 0; i < stride * rows; ++i) file.push_back(static_cast<uint8_t>(i * 29 + i / 7));
  return file;
}

std::vector<Seed> BmpSeeds() {
  Bytes cut = BmpFile(40, 5, 3, 24);
  cut.resize(cut.size() - 1);
  // Runs, a padded literal, a move, end of row and end of picture.
  const Bytes rle8 = {3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 2, 0, 2, 3, 0, 2, 0, 1, 1, 2, 0, 1};
  const Bytes rle4 = {5, 0x12, 0, 0, 0, 5, 0x31, 0x23, 0x30, 0, 0, 1};
  return {
      {"bmp24-5x3-bottom-up.bmp", BmpFile(40, 5, 3, 24)},
      {"bmp24-4x2-top-down.bmp", BmpFile(40, 4, -2, 24)},
      {"bmp32-3x3-bitfields.bmp", BmpFile(40, 3, 3, 32, 3)},
      {"bmp32-6x2-v4-header.bmp", BmpFile(108, 6, 2, 32, 3)},
      {"bmp24-7x1-v5-header.bmp", BmpFile(124, 7, 1, 24)},
      {"bmp24-0x0.bmp", BmpFile(40, 0, 0, 24)},
      {"bmp1-9x2-palette.bmp", BmpFile(40, 9, 2, 1, 0, 2)},
      {"bmp4-5x3-palette-top-down.bmp", BmpFile(40, 5, -3, 4, 0, 16)},
      {"bmp8-3x3-palette.bmp", BmpFile(40, 3, 3, 8, 0, 256)},
      {"bmp8-5x3-rle8.bmp", BmpFile(40, 5, 3, 8, 1, 4, rle8)},
      {"bmp4-5x2-rle4.bmp", BmpFile(40, 5, 2, 4, 2, 4, rle4)},
      {"bmp16-4x4-555.bmp", BmpFile(40, 4, 4, 16)},
      {"bmp16-3x2-v5-bitfields.bmp", BmpFile(124, 3, 2, 16, 3)},
      {"refused-os2-header.bmp",
       [] {
         Bytes b = BmpFile(40, 2, 2, 24);
         b[14] = 12;
         return b;
       }()},
      {"refused-rows-cut-off.bmp", cut},
  };
}

using pngbytes::PutBe32;
using pngbytes::PutChunk;

// A width x height PNG file of pattern samples: every row filter 0, or for
// `interlaced` the seven passes of such rows. `extra` chunks (PLTE, tRNS)
// come before IDAT.
Bytes PngFile(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, bool interlaced,
              const std::vector<std::pair<const char*, Bytes>>& extra = {}) {
  const unsigned channels = pngbytes::kChannels[colourType];
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes = interlaced
                                       ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                       : std::vector<Pass>{{0, 0, 1, 1}};
  Bytes raw;
  for (const Pass& pass : passes) {
    const uint32_t columns = width > pass.x0 ? (width - pass.x0 + pass.dx - 1) / pass.dx : 0;
    const uint32_t rows = height > pass.y0 ? (height - pass.y0 + pass.dy - 1) / pass.dy : 0;
    if (columns == 0) continue;
    const size_t rowBytes = (size_t{columns} * channels * depth + 7) / 8;
    for (uint32_t y = 0; y < rows; ++y) {
      raw.push_back(0);
      for (size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<uint8_t>((raw.size() * 37) & 0x33));
    }
  }
  Bytes packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packedSize);

  Bytes file(std::begin(pngbytes::kSignature), std::end(pngbytes::kSignature));
  Bytes ihdr;
  PutBe32(&ihdr, width);
  PutBe32(&ihdr, height);
  ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
  PutChunk(&file, "IHDR", ihdr);
  for (const auto& chunk : extra) PutChunk(&file, chunk.first, chunk.second);
  PutChunk(&file, "IDAT", packed);
  PutChunk(&file, "IEND", {});
  return file;
}

// A 1-bit grey picture that claims 37000 x 37000 pixels (4 GB as a DIB),
// with a private chunk large enough to pass the reader's check of the
// picture against the file's size, and pixels cut off after a few rows.
Bytes HugePictureFewRows() {
  constexpr uint32_t kSide = 37000;
  const Bytes rows(8 * (1 + (kSide + 7) / 8), 0x5A);
  Bytes packed(compressBound(static_cast<uLong>(rows.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()));
  packed.resize(std::min<size_t>(packedSize, 100));
  Bytes file(std::begin(pngbytes::kSignature), std::end(pngbytes::kSignature));
  Bytes ihdr;
  PutBe32(&ihdr, kSide);
  PutBe32(&ihdr, kSide);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
  PutChunk(&file, "IHDR", ihdr);
  PutChunk(&file, "prVt", Bytes(200 * 1024, 0));
  PutChunk(&file, "IDAT", packed);
  PutChunk(&file, "IEND", {});
  return file;
}

std::vector<Seed> PngSeeds() {
  const cbf::DibImage photo = pictures::MakePicture(pictures::PictureKind::Photo, 9, 5, 3);
  Bytes written;
  tools::EncodePng(photo.info, photo.bits.get(), tools::kDefaultPngLevel, 1, &written, tools::PngColourChoice::Rgb);
  const Bytes palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  Bytes flipped = written;
  flipped[flipped.size() / 2] ^= 0x01;
  Bytes cut = written;
  cut.resize(cut.size() - 20);
  return {
      {"png-rgb8-written.png", written},
      {"png-grey1-7x3.png", PngFile(7, 3, 1, 0, false)},
      {"png-grey16-3x2-interlaced.png", PngFile(3, 2, 16, 0, true)},
      {"png-rgb16-4x3.png", PngFile(4, 3, 16, 2, false)},
      {"png-palette2-9x9-interlaced.png", PngFile(9, 9, 2, 3, true, {{"PLTE", palette}})},
      {"png-palette4-5x2-trns.png", PngFile(5, 2, 4, 3, false, {{"PLTE", palette}, {"tRNS", {255, 0}}})},
      {"png-greyalpha8-3x3.png", PngFile(3, 3, 8, 4, false)},
      {"png-rgba8-10x10-interlaced.png", PngFile(10, 10, 8, 6, true)},
      {"png-rgb8-2x2-colour-key.png", PngFile(2, 2, 8, 2, false, {{"tRNS", {0, 0x22, 0, 0x11, 0, 0x33}}})},
      {"refused-flipped-bit.png", flipped},
      {"refused-index-past-palette.png", PngFile(5, 2, 8, 3, false, {{"PLTE", {0, 0, 0, 255, 255, 255}}})},
      {"refused-cut-off.png", cut},
      {"refused-huge-picture-few-rows.png", HugePictureFewRows()},
  };
}

Bytes EncodedPicture(pictures::PictureKind kind, uint32_t width, uint32_t height, cbf::CbfVariant variant) {
  const cbf::DibImage image = pictures::MakePicture(kind, width, height, width ^ height);
  Bytes file;
  cbftest::EncodeCbfBytes(image, variant, {}, &file);
  return file;
}

// Pictures of the sizes users' files have, and the largest that the fuzz
// targets decode: noise that takes nearly 8 MB of file, and flat colour
// that fills nearly 32 MiB of pixels from a small file.
std::vector<Seed> LargeCbfSeeds() {
  using pictures::PictureKind;
  const cbf::CbfVariant cbf1 = cbf::CbfVariant::Cbf1, cbf3 = cbf::CbfVariant::Cbf3;
  return {
      {"cbf3-photo-1920x1080.cbf", EncodedPicture(PictureKind::Photo, 1920, 1080, cbf3)},
      {"cbf1-photo-1920x1080.cbf", EncodedPicture(PictureKind::Photo, 1920, 1080, cbf1)},
      {"cbf3-flat-1921x1081.cbf", EncodedPicture(PictureKind::Flat, 1921, 1081, cbf3)},
      {"cbf3-noise-1536x1152.cbf", EncodedPicture(PictureKind::Noise, 1536, 1152, cbf3)},
      {"cbf1-noise-1536x1536.cbf", EncodedPicture(PictureKind::Noise, 1536, 1536, cbf1)},
      {"cbf3-flat-3840x2880.cbf", EncodedPicture(PictureKind::Flat, 3840, 2880, cbf3)},
  };
}

bool WriteSeeds(const std::string& dir, const std::vector<Seed>& seeds) {
  for (const Seed& seed : seeds) {
    const std::string path = dir + "/" + seed.name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), file) != seed.bytes.size() ||
        std::fclose(file) != 0) {
      std::fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--large") return WriteSeeds(argv[2], LargeCbfSeeds()) ? 0 : 1;
  if (argc != 2) {
    std::fputs("Usage: make_corpus DIR | make_corpus --large DIR\n", stderr);
    return 2;
  }
  const std::string root = argv[1];
  return WriteSeeds(root + "/cbf", CbfSeeds()) && WriteSeeds(root + "/picture", PictureSeeds()) &&
                 WriteSeeds(root + "/bmp", BmpSeeds()) && WriteSeeds(root + "/png", PngSeeds())
             ? 0
             : 1;
}
