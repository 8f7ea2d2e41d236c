// png_colours.h — the smallest PNG colour type that holds a picture's
// pixels exactly: grey, a palette, or RGB.
//
// One pass over the pixels finds the picture's colours; it stops at the
// 257th, since a picture of more colours can only be RGB (and a grey one
// has at most 256). Then:
// - every pixel grey (red = green = blue): grey at 1, 2 or 4 bits when every
//   value is a multiple of 255, 85 or 17, else at 8 bits;
// - at most 256 colours: a palette at 1, 2, 4 or 8 bits, the fewest that
//   count the colours; a grey picture takes the palette only when its bits
//   are fewer than grey's;
// - otherwise RGB at 8 bits.
// The palette lists the colours from dark to light (by luma, then by value),
// so that neighbouring pixels of similar colour get similar indices.
// Pure standard C++, no allocation; nothing throws.
#pragma once

#include <array>
#include <cstdint>

#include "cbf/cbf.h"

namespace tools {

// PNG's own numbers for them, as IHDR stores them.
enum class PngColourType : uint8_t { Grey = 0, Rgb = 2, Palette = 3 };

// 0xRRGGBB.
using PngColour = uint32_t;

// How a picture is stored, and for a palette picture the way from a colour
// to its index.
class PngColours {
 public:
  PngColourType Type() const { return type_; }
  // 1, 2, 4 or 8 bits per sample.
  int BitDepth() const { return bitDepth_; }
  // The palette's colours in the file's order; none unless Palette.
  const PngColour* Palette() const { return palette_.data(); }
  size_t PaletteSize() const { return paletteSize_; }
  // The palette index of a colour of the picture (Palette only).
  uint8_t IndexOf(PngColour colour) const { return slots_[SlotOf(colour)].index; }

  // Only RGB at 8 bits.
  static PngColours Rgb() { return PngColours(); }
  // The smallest colour type for the bottom-up 24-bit DIB `bits` that
  // `info` describes.
  static PngColours Smallest(const cbf::BitmapInfoHeader& info, const uint8_t* bits);

 private:
  // An open-addressed table of up to 256 colours, twice as many slots.
  static constexpr size_t kSlots = 512;
  struct Slot {
    uint32_t key = 0;  // colour + 1; 0 is an empty slot
    uint8_t index = 0;
  };
  // The colour's slot, or the empty one where it would go.
  size_t SlotOf(PngColour colour) const {
    size_t slot = (colour * 0x9E3779B1u) >> 23;  // the top 9 bits: kSlots
    while (slots_[slot].key != 0 && slots_[slot].key != colour + 1) slot = (slot + 1) % kSlots;
    return slot;
  }
  // Adds a colour not yet counted; false when there are already 256.
  bool Add(PngColour colour, size_t slot);
  void SortPalette();

  PngColourType type_ = PngColourType::Rgb;
  int bitDepth_ = 8;
  std::array<PngColour, 256> palette_{};
  size_t paletteSize_ = 0;
  std::array<Slot, kSlots> slots_{};
};

}  // namespace tools
