// make_samples: writes the small CBF pictures of samples/.
//   make_samples DIR
// The pictures are drawn here from formulas, or by the picture generators
// (pictures.h), and written with the real encoder, so they can be remade at will.
#include <cstdio>
#include <string>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "platform/files.h"
#include "testsupport/pictures.h"

namespace {

struct Sample {
  const char* name;
  cbf::CbfVariant variant;
  uint32_t width;
  uint32_t height;
  void (*draw)(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint8_t bgr[3]);
  pictures::PictureKind kind;  // drawn by the picture generators when `draw` is null
};

// A diagonal colour gradient.
void Gradient(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t bgr[3]) {
  bgr[0] = static_cast<uint8_t>(255 * x / (w > 1 ? w - 1 : 1));
  bgr[1] = static_cast<uint8_t>(255 * y / (h > 1 ? h - 1 : 1));
  bgr[2] = static_cast<uint8_t>(128 + (x + y) % 128);
}

// Flat bands of colour with a disc in the middle: long runs for CBF3.
void Bands(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t bgr[3]) {
  static const uint8_t palette[4][3] = {{200, 120, 40}, {60, 180, 230}, {30, 30, 30}, {250, 250, 250}};
  const int dx = static_cast<int>(x) - static_cast<int>(w / 2);
  const int dy = static_cast<int>(y) - static_cast<int>(h / 2);
  const int r = static_cast<int>(h / 3);
  const uint8_t* colour = dx * dx + dy * dy < r * r ? palette[3] : palette[(y * 4 / (h ? h : 1)) % 3];
  bgr[0] = colour[0];
  bgr[1] = colour[1];
  bgr[2] = colour[2];
}

// A checkerboard of 8x8 squares whose hue drifts: exercises block placement.
void Checker(uint32_t x, uint32_t y, uint32_t, uint32_t, uint8_t bgr[3]) {
  const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
  bgr[0] = static_cast<uint8_t>(dark ? x * 3 : 255 - y * 2);
  bgr[1] = static_cast<uint8_t>(dark ? 40 : 220);
  bgr[2] = static_cast<uint8_t>(dark ? y * 5 : 128 + x);
}

const Sample kSamples[] = {
    {"gradient-cbf1.cbf", cbf::CbfVariant::Cbf1, 64, 48, Gradient, {}},
    {"checker-cbf1.cbf", cbf::CbfVariant::Cbf1, 40, 24, Checker, {}},
    {"bands-cbf3.cbf", cbf::CbfVariant::Cbf3, 97, 61, Bands, {}},
    {"gradient-cbf3.cbf", cbf::CbfVariant::Cbf3, 33, 17, Gradient, {}},
    {"photo-cbf1.cbf", cbf::CbfVariant::Cbf1, 96, 64, nullptr, pictures::PictureKind::Photo},
    {"flat-cbf3.cbf", cbf::CbfVariant::Cbf3, 160, 120, nullptr, pictures::PictureKind::Flat},
};

cbf::DibImage Draw(const Sample& sample) {
  if (sample.draw == nullptr) return pictures::MakePicture(sample.kind, sample.width, sample.height, 1);
  cbf::DibImage image = pictures::BlankPicture(sample.width, sample.height);
  for (uint32_t y = 0; y < sample.height; ++y)
    for (uint32_t x = 0; x < sample.width; ++x)
      sample.draw(x, y, sample.width, sample.height, pictures::PixelAt(image, x, y));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<platform::Path> args = platform::ProgramArguments(argc, argv);
  if (args.size() != 1) {
    std::fputs("Usage: make_samples DIR\n", stderr);
    return 2;
  }
  for (const Sample& sample : kSamples) {
    cbf::EncodedBytes file;
    if (cbf::EncodeCbf(Draw(sample), sample.variant, {}, &file) != cbf::CbfResult::Ok) return 1;
    std::string error;
    if (!platform::WriteFileAtomically(args[0] / sample.name, {{file.bytes.get(), file.size}}, &error)) {
      std::fprintf(stderr, "make_samples: %s: %s\n", sample.name, error.c_str());
      return 1;
    }
  }
  return 0;
}
