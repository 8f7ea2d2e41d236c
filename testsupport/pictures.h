// pictures.h — made-up pictures for tests and benchmarks, drawn at run time.
//
// Every picture is a function of its kind, size and seed alone: the same
// arguments give the same pixels, on every platform (only integer
// arithmetic). Any size works, 0 x 0 included.
//   Photo  smooth colour gradients, soft-edged shapes with shaded fills and
//          fine noise in every channel, as a photograph has;
//   Flat   a flat-colour illustration: a sky in bands of colour, large
//          areas of one colour, shapes with anti-aliased dark outlines;
//   Noise  every pixel byte random: what no compressor can shrink.
//
// Ownership: the returned DibImage owns its rows. Throws std::bad_alloc when
// memory runs out (test and benchmark code only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cbf/cbf.h"

namespace pictures {

enum class PictureKind { Photo, Flat, Noise };

// "photo", "flat", "noise".
const char* KindName(PictureKind kind);

// The picture as DecodeCbf would give it: bottom-up blue-green-red rows,
// each zero-filled to DibStride(width) bytes, and its info header.
cbf::DibImage MakePicture(PictureKind kind, uint32_t width, uint32_t height, uint64_t seed);

// An all-black picture of that size, info header filled in.
cbf::DibImage BlankPicture(uint32_t width, uint32_t height);

// The three bytes of pixel (x, y), y counted from the top.
uint8_t* PixelAt(cbf::DibImage& image, uint32_t x, uint32_t y);

struct PictureRecipe {
  PictureKind kind;
  uint32_t width;
  uint32_t height;
  uint64_t seed;
};

// What the benchmarks measure: each kind at 800 x 600 and 1920 x 1080.
std::vector<PictureRecipe> BenchmarkPictures();

// "photo-800x600".
std::string RecipeName(const PictureRecipe& recipe);

}  // namespace pictures
