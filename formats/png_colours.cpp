// The colours of a picture, counted in one pass that stops at the 257th.
#include "formats/png_colours.h"

#include <algorithm>

namespace tools {

namespace {

constexpr size_t kMostPaletteColours = 256;

bool IsGrey(PngColour colour) {
  const uint32_t blue = colour & 0xFF;
  return (colour >> 16) == blue && ((colour >> 8) & 0xFF) == blue;
}

// The fewest bits of grey that hold every value: a value v at b bits is
// stored as v * 255 / (2^b - 1).
int GreyBitDepth(const PngColour* colours, size_t count) {
  for (const int bits : {1, 2, 4}) {
    const uint32_t step = 255 / ((1u << bits) - 1);
    if (std::all_of(colours, colours + count, [step](PngColour c) { return (c & 0xFF) % step == 0; })) return bits;
  }
  return 8;
}

int PaletteBitDepth(size_t count) { return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8; }

// Perceived lightness, in integers: 299 red + 587 green + 114 blue.
uint32_t Luma(PngColour colour) { return 299 * (colour >> 16) + 587 * ((colour >> 8) & 0xFF) + 114 * (colour & 0xFF); }

}  // namespace

bool PngColours::Add(PngColour colour, size_t slot) {
  if (paletteSize_ == kMostPaletteColours) return false;
  slots_[slot] = {colour + 1, static_cast<uint8_t>(paletteSize_)};
  palette_[paletteSize_++] = colour;
  return true;
}

void PngColours::SortPalette() {
  std::sort(palette_.begin(), palette_.begin() + paletteSize_, [](PngColour a, PngColour b) {
    const uint32_t lumaA = Luma(a), lumaB = Luma(b);
    return lumaA != lumaB ? lumaA < lumaB : a < b;
  });
  for (size_t i = 0; i < paletteSize_; ++i) slots_[SlotOf(palette_[i])].index = static_cast<uint8_t>(i);
}

PngColours PngColours::Smallest(const cbf::BitmapInfoHeader& info, const uint8_t* bits) {
  PngColours found;
  const auto width = static_cast<uint32_t>(info.biWidth);
  const auto height = static_cast<uint32_t>(info.biHeight);
  const uint64_t stride = cbf::DibStride(width);
  // Pictures come in runs of one colour: only a change of colour is looked up.
  PngColour last = UINT32_MAX;
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* pixel = bits + y * stride;
    for (uint32_t x = 0; x < width; ++x, pixel += 3) {
      const PngColour colour = PngColour{pixel[2]} << 16 | PngColour{pixel[1]} << 8 | pixel[0];
      if (colour == last) continue;
      last = colour;
      const size_t slot = found.SlotOf(colour);
      if (found.slots_[slot].key == 0 && !found.Add(colour, slot)) return Rgb();
    }
  }
  const PngColour* colours = found.palette_.data();
  const size_t count = found.paletteSize_;
  const int paletteBits = PaletteBitDepth(count);
  if (std::all_of(colours, colours + count, IsGrey) && GreyBitDepth(colours, count) <= paletteBits) {
    PngColours grey;
    grey.type_ = PngColourType::Grey;
    grey.bitDepth_ = GreyBitDepth(colours, count);
    return grey;
  }
  found.type_ = PngColourType::Palette;
  found.bitDepth_ = paletteBits;
  found.SortPalette();
  return found;
}

}  // namespace tools
