// EncodePng: every level gives back the picture's pixels through the PNG
// reader; the files are the same bytes on every build (the fingerprints
// below are checked natively, under the sanitizers and in both Windows
// builds); the chunks are as a reader expects them.
#include "formats/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/png_reader.h"
#include "testsupport/pictures.h"

namespace {

using pictures::PictureKind;
using Bytes = std::vector<uint8_t>;

Bytes Encode(const cbf::DibImage& picture, int level) {
  Bytes png;
  EXPECT_EQ(tools::EncodePng(picture.info, picture.bits.get(), level, 1, &png), tools::PngWriteResult::Ok);
  return png;
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct Chunk {
  std::string type;
  uint32_t size;
  size_t data;  // where its data starts in the file
};

std::vector<Chunk> Chunks(const Bytes& png) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t size = BigEndian32(&png[at]);
    chunks.push_back({std::string(reinterpret_cast<const char*>(&png[at + 4]), 4), size, at + 8});
    at += 12 + size;
  }
  return chunks;
}

// The filtered rows, inflated from the IDAT chunks by zlib, which checks the
// stream's Adler-32 (readers that stop at the last row need not), as many
// as IHDR's size, depth and colour type make them. Empty when zlib refuses
// the stream.
Bytes FilteredRowsOf(const Bytes& png) {
  Bytes stream;
  for (const Chunk& chunk : Chunks(png)) {
    if (chunk.type == "IDAT")
      stream.insert(stream.end(), png.begin() + chunk.data, png.begin() + chunk.data + chunk.size);
  }
  const uint32_t width = BigEndian32(&png[16]);
  const uint32_t height = BigEndian32(&png[20]);
  const uint32_t bitsPerPixel = png[24] * (png[25] == 2 ? 3 : 1);
  Bytes rows(((uint64_t{width} * bitsPerPixel + 7) / 8 + 1) * height);
  uLongf size = rows.size();
  if (uncompress(rows.data(), &size, stream.data(), stream.size()) != Z_OK || size != rows.size()) return {};
  return rows;
}

struct Shape {
  PictureKind kind;
  uint32_t width;
  uint32_t height;
};

// Small and odd sizes (rows with padding in the DIB, one pixel, one row,
// one column) and pictures large enough to be judged on a sample.
const Shape kShapes[] = {
    {PictureKind::Photo, 1, 1},     {PictureKind::Noise, 97, 61},    {PictureKind::Flat, 1000, 2},
    {PictureKind::Photo, 3, 700},   {PictureKind::Photo, 640, 400},  {PictureKind::Flat, 640, 400},
    {PictureKind::Noise, 331, 257}, {PictureKind::Photo, 1100, 700}, {PictureKind::Flat, 1100, 700},
};

TEST(PngWriter, EveryLevelGivesBackThePixels) {
  for (const Shape& shape : kShapes) {
    const cbf::DibImage picture = pictures::MakePicture(shape.kind, shape.width, shape.height, 5);
    for (int level = tools::kMinPngLevel; level <= tools::kMaxPngLevel; ++level) {
      const std::string what = std::string(pictures::KindName(shape.kind)) + " " + std::to_string(shape.width) + "x" +
                               std::to_string(shape.height) + " level " + std::to_string(level);
      const Bytes png = Encode(picture, level);
      cbf::DibImage back;
      tools::PngNotes notes;
      ASSERT_EQ(tools::ReadPng(png.data(), png.size(), &back, &notes), tools::PngResult::Ok) << what;
      EXPECT_FALSE(notes.transparent || notes.pixelsGoOn) << what;
      ASSERT_EQ(back.bitsSize, picture.bitsSize) << what;
      EXPECT_EQ(std::memcmp(back.bits.get(), picture.bits.get(), picture.bitsSize), 0) << what;
      EXPECT_FALSE(FilteredRowsOf(png).empty()) << what;
    }
  }
}

// A picture of `colours` (0xRRGGBB) in blocks of `block` x `block` pixels,
// the colours taken in turn: each appears when the picture has enough blocks.
cbf::DibImage FromColours(uint32_t width, uint32_t height, const std::vector<uint32_t>& colours, uint32_t block) {
  cbf::DibImage picture = pictures::BlankPicture(width, height);
  const uint32_t blocksAcross = (width + block - 1) / block;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t colour = colours[((y / block) * blocksAcross + x / block) % colours.size()];
      uint8_t* pixel = pictures::PixelAt(picture, x, y);
      pixel[0] = static_cast<uint8_t>(colour);
      pixel[1] = static_cast<uint8_t>(colour >> 8);
      pixel[2] = static_cast<uint8_t>(colour >> 16);
    }
  }
  return picture;
}

// `count` greys, `step` apart from 0.
std::vector<uint32_t> Greys(uint32_t count, uint32_t step) {
  std::vector<uint32_t> greys;
  for (uint32_t i = 0; i < count; ++i) greys.push_back(i * step * 0x010101u);
  return greys;
}

// `count` colours, no two alike, none grey.
std::vector<uint32_t> Colours(uint32_t count) {
  std::vector<uint32_t> colours;
  for (uint32_t i = 0; i < count; ++i) colours.push_back(0x400000u + i * 0x010203u);
  return colours;
}

struct ColourCase {
  const char* name;
  std::vector<uint32_t> colours;
  int type;  // IHDR's colour type
  int depth;
};

const ColourCase kColourCases[] = {
    {"black", {0x000000}, 0, 1},
    {"black and white", {0x000000, 0xFFFFFF}, 0, 1},
    {"greys of 85", Greys(4, 85), 0, 2},
    {"greys of 17", Greys(16, 17), 0, 4},
    {"seventeen greys", Greys(17, 3), 0, 8},
    {"every grey", Greys(256, 1), 0, 8},
    {"one mid grey", {0x808080}, 3, 1},
    {"two greys off the scale", {0x101010, 0xC8C8C8}, 3, 1},
    {"white and red", {0xFFFFFF, 0xFF0000}, 3, 1},
    {"three colours", Colours(3), 3, 2},
    {"sixteen colours", Colours(16), 3, 4},
    {"seventeen colours", Colours(17), 3, 8},
    {"256 colours", Colours(256), 3, 8},
    {"257 colours", Colours(257), 2, 8},
};

// Every colour type and depth read back by the PNG reader: a width that
// ends each row inside a byte at 1, 2 and 4 bits, and a picture large
// enough to be judged on a sample; stored, the default and the smallest.
TEST(PngWriter, TheSmallestColourTypeGivesBackThePixels) {
  struct Size {
    uint32_t width, height, block;
    std::vector<int> levels;
  };
  const Size sizes[] = {{37, 9, 1, {0, tools::kDefaultPngLevel, 9}}, {1100, 700, 6, {tools::kDefaultPngLevel}}};
  for (const ColourCase& c : kColourCases) {
    for (const Size& size : sizes) {
      const cbf::DibImage picture = FromColours(size.width, size.height, c.colours, size.block);
      for (int level : size.levels) {
        const std::string what =
            std::string(c.name) + " " + std::to_string(size.width) + " level " + std::to_string(level);
        const Bytes png = Encode(picture, level);
        EXPECT_EQ(png[25], c.type) << what;
        EXPECT_EQ(png[24], c.depth) << what;
        const std::vector<Chunk> chunks = Chunks(png);
        ASSERT_GE(chunks.size(), 3u) << what;
        const bool palette = c.type == 3;
        EXPECT_EQ(chunks[1].type, palette ? "PLTE" : "IDAT") << what;
        if (palette) {
          EXPECT_EQ(chunks[1].size, 3 * c.colours.size()) << what;
        }
        cbf::DibImage back;
        tools::PngNotes notes;
        ASSERT_EQ(tools::ReadPng(png.data(), png.size(), &back, &notes), tools::PngResult::Ok) << what;
        ASSERT_EQ(back.bitsSize, picture.bitsSize) << what;
        EXPECT_EQ(std::memcmp(back.bits.get(), picture.bits.get(), picture.bitsSize), 0) << what;
        EXPECT_FALSE(FilteredRowsOf(png).empty()) << what;
      }
    }
  }
}

TEST(PngWriter, RgbWhenAskedWhateverThePixels) {
  const cbf::DibImage grey = FromColours(37, 9, Greys(2, 255), 1);
  Bytes png;
  ASSERT_EQ(tools::EncodePng(grey.info, grey.bits.get(), 3, 1, &png, tools::PngColourChoice::Rgb),
            tools::PngWriteResult::Ok);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 2);
  cbf::DibImage back;
  tools::PngNotes notes;
  ASSERT_EQ(tools::ReadPng(png.data(), png.size(), &back, &notes), tools::PngResult::Ok);
  EXPECT_EQ(std::memcmp(back.bits.get(), grey.bits.get(), grey.bitsSize), 0);
}

// A smooth gradient with grain in each channel, a grain value held on for
// the next pixel two times in three: the sum picks Average for some rows,
// where Sub holds more runs, like the grain of a rendered wallpaper.
cbf::DibImage SmoothGrain(uint32_t width, uint32_t height) {
  constexpr uint32_t kPeriod = 360;
  constexpr uint32_t kNewGrainBelow = 85;  // of 256: a new grain value a third of the time
  constexpr int kGrain = 3;                // grain from -3 to 3
  cbf::DibImage picture = pictures::BlankPicture(width, height);
  uint32_t random = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    int grain[3] = {};
    for (uint32_t x = 0; x < width; ++x) {
      random ^= random << 13;
      random ^= random >> 17;
      random ^= random << 5;
      if (x == 0 || (random & 0xFF) >= kNewGrainBelow) {
        for (int c = 0; c < 3; ++c) grain[c] = static_cast<int>((random >> (8 + 4 * c)) % (2 * kGrain + 1)) - kGrain;
      }
      const uint32_t t = (x + y / 2) % kPeriod;
      const int ramp = static_cast<int>(t < kPeriod / 2 ? t : kPeriod - t);
      uint8_t* pixel = pictures::PixelAt(picture, x, y);
      pixel[2] = static_cast<uint8_t>(40 + ramp / 3 + grain[0]);
      pixel[1] = static_cast<uint8_t>(90 + ramp / 2 + grain[1]);
      pixel[0] = static_cast<uint8_t>(200 - ramp / 3 + grain[2]);
    }
  }
  return picture;
}

// Pictures of the writer's kinds with four values a channel: palette
// pictures of up to 64 colours.
cbf::DibImage Posterized(PictureKind kind, uint32_t width, uint32_t height) {
  cbf::DibImage picture = pictures::MakePicture(kind, width, height, 3);
  for (size_t i = 0; i < picture.bitsSize; ++i) picture.bits[i] = static_cast<uint8_t>((picture.bits[i] >> 6) * 85);
  return picture;
}

// Palette pictures, which many are smaller unfiltered, are tried so at
// every level from 6 on, as they are at the lower ones when drawn.
TEST(PngWriter, APalettePictureIsNoLargerAtTheHigherLevels) {
  for (const PictureKind kind : {PictureKind::Photo, PictureKind::Flat, PictureKind::Noise}) {
    const cbf::DibImage picture = Posterized(kind, 640, 480);
    const size_t atDefault = Encode(picture, tools::kDefaultPngLevel).size();
    for (int level = 6; level <= tools::kMaxPngLevel; ++level) {
      const Bytes png = Encode(picture, level);
      ASSERT_EQ(png[25], 3) << pictures::KindName(kind);  // a palette
      EXPECT_LE(png.size(), atDefault) << pictures::KindName(kind) << " level " << level;
    }
  }
}

// Noise in tiles of 48 x 48 pixels: repeats that only zlib's search finds.
// Of the pictures below, photo and flat are compressed as runs, the smooth
// grain as runs over rows without Average, noise by the ordinary search,
// and the tiles by the search for flat art, at level 6 when asked for less
// (they look drawn): each way of compressing is pinned.
cbf::DibImage TiledNoise(uint32_t width, uint32_t height) {
  constexpr uint32_t kTile = 48;
  const cbf::DibImage tile = pictures::MakePicture(PictureKind::Noise, kTile, kTile, 9);
  cbf::DibImage picture = pictures::BlankPicture(width, height);
  const uint64_t stride = cbf::DibStride(width);
  const uint64_t tileStride = cbf::DibStride(kTile);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      std::memcpy(&picture.bits[y * stride + x * 3], &tile.bits[(y % kTile) * tileStride + (x % kTile) * 3], 3);
    }
  }
  return picture;
}

// Size and CRC-32 of whole files, which read back to the picture. A change
// here is a change of the files every build writes; a build that differs
// from the others fails here.
TEST(PngWriter, TheSameBytesOnEveryBuild) {
  const cbf::DibImage photo = pictures::MakePicture(PictureKind::Photo, 640, 400, 5);
  const cbf::DibImage flat = pictures::MakePicture(PictureKind::Flat, 640, 400, 5);
  const cbf::DibImage noise = pictures::MakePicture(PictureKind::Noise, 640, 400, 5);
  const cbf::DibImage tiled = TiledNoise(640, 400);
  const cbf::DibImage grain = SmoothGrain(640, 400);
  // Three parts each, compressed apart.
  const cbf::DibImage largePhoto = pictures::MakePicture(PictureKind::Photo, 1100, 700, 5);
  const cbf::DibImage largeTiled = TiledNoise(1100, 700);
  // Grey and palette files at 1, 4 and 8 bits.
  const cbf::DibImage blackAndWhite = FromColours(1100, 700, Greys(2, 255), 3);
  const cbf::DibImage sixteen = FromColours(640, 400, Colours(16), 5);
  cbf::DibImage greyPhoto = pictures::MakePicture(PictureKind::Photo, 640, 400, 5);
  for (size_t i = 0; i + 2 < greyPhoto.bitsSize; i += 3)
    greyPhoto.bits[i] = greyPhoto.bits[i + 2] = greyPhoto.bits[i + 1];
  struct Case {
    const char* name;
    const cbf::DibImage& picture;
    int level;
    size_t size;
    uint32_t crc;
  };
  const Case cases[] = {
      {"photo", photo, 0, 768578, 0xc2b20cfd},
      {"photo", photo, 2, 341740, 0xfe38ace2},
      {"photo", photo, 9, 341740, 0xfe38ace2},
      {"flat", flat, 2, 26931, 0xf3041aab},
      {"flat", flat, 9, 26931, 0xf3041aab},
      {"noise", noise, 2, 768583, 0x3a6cbdd2},
      {"smooth grain", grain, 3, 316236, 0x37462690},
      {"tiled", tiled, 1, 63575, 0x2c33aa8a},
      {"tiled", tiled, 2, 63575, 0x2c33aa8a},
      {"tiled", tiled, 6, 63575, 0x2c33aa8a},
      {"large photo", largePhoto, 2, 999773, 0xa6226793},
      {"large tiled", largeTiled, 6, 117050, 0x7b3b26f9},
      {"black and white", blackAndWhite, 3, 879, 0xff4504ff},
      {"sixteen colours", sixteen, 3, 955, 0xc7bdc985},
      {"grey photo", greyPhoto, 3, 113507, 0xce75dfd6},
  };
  for (const Case& c : cases) {
    const Bytes png = Encode(c.picture, c.level);
    const auto crc = static_cast<uint32_t>(crc32(0, png.data(), static_cast<uInt>(png.size())));
    EXPECT_EQ(png.size(), c.size) << c.name << " level " << c.level;
    EXPECT_EQ(crc, c.crc) << c.name << " level " << c.level << std::hex << " 0x" << crc;
    cbf::DibImage back;
    tools::PngNotes notes;
    ASSERT_EQ(tools::ReadPng(png.data(), png.size(), &back, &notes), tools::PngResult::Ok) << c.name;
    EXPECT_EQ(std::memcmp(back.bits.get(), c.picture.bits.get(), c.picture.bitsSize), 0) << c.name;
  }
}

// 1100 x 700 RGB pictures are three parts of 1 MiB of rows, the grey one of
// 1500 x 1000 two.
TEST(PngWriter, ThreadsShareALargePictureAndMakeTheSameFile) {
  const cbf::DibImage photo = pictures::MakePicture(PictureKind::Photo, 1100, 700, 5);
  const cbf::DibImage tiled = TiledNoise(1100, 700);
  const cbf::DibImage grey = FromColours(1500, 1000, Greys(200, 1), 2);
  for (const cbf::DibImage* picture : {&photo, &tiled, &grey}) {
    for (int level : {2, 6}) {
      Bytes one;
      ASSERT_EQ(tools::EncodePng(picture->info, picture->bits.get(), level, 1, &one), tools::PngWriteResult::Ok);
      for (unsigned threads : {2u, 3u, 8u}) {
        Bytes more;
        ASSERT_EQ(tools::EncodePng(picture->info, picture->bits.get(), level, threads, &more),
                  tools::PngWriteResult::Ok);
        EXPECT_EQ(more, one) << "level " << level << ", " << threads << " threads";
      }
    }
  }
}

TEST(PngWriter, ChunksAreHeaderDataInPiecesOfOneMebibyteAndEnd) {
  const cbf::DibImage noise = pictures::MakePicture(PictureKind::Noise, 700, 600, 5);
  const Bytes png = Encode(noise, 2);
  const std::vector<Chunk> chunks = Chunks(png);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[1].size, 1u << 20);
  EXPECT_EQ(chunks[2].type, "IDAT");
  EXPECT_EQ(chunks[3].type, "IEND");
  EXPECT_EQ(BigEndian32(&png[16]), 700u);
  EXPECT_EQ(BigEndian32(&png[20]), 600u);
  EXPECT_EQ(std::memcmp(&png[24], "\x08\x02\x00\x00\x00", 5),
            0);  // 8 bits, RGB, methods 0, not interlaced
}

TEST(PngWriter, APictureWithoutPixelsHasNoFile) {
  for (const auto& [width, height] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    const cbf::DibImage empty = pictures::BlankPicture(width, height);
    Bytes png = {1, 2, 3};
    EXPECT_EQ(tools::EncodePng(empty.info, empty.bits.get(), 2, 1, &png), tools::PngWriteResult::NoPixels);
    EXPECT_TRUE(png.empty());
  }
}

}  // namespace
