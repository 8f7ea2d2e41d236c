// Picture generators. Geometry is fixed point, 1/256 of a pixel, so that the
// pictures come out the same whatever the floating-point unit does.
#include "testsupport/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pictures {

namespace {

constexpr int64_t kUnit = 256;  // one pixel in geometry units; also alpha 1.0

class Rng {  // splitmix64: small, fast, and the same everywhere
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Uniform in lo..hi inclusive; lo when the range is empty.
  int64_t Range(int64_t lo, int64_t hi) {
    if (hi <= lo) return lo;
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }

 private:
  uint64_t state_;
};

struct Bgr {
  int b, g, r;
};

Bgr RandomColour(Rng& rng, int lo = 0, int hi = 255) {
  return {static_cast<int>(rng.Range(lo, hi)), static_cast<int>(rng.Range(lo, hi)),
          static_cast<int>(rng.Range(lo, hi))};
}

Bgr Mix(const Bgr& a, const Bgr& b, int64_t t) {  // t in 0..kUnit
  auto mix = [t](int x, int y) { return static_cast<int>((x * (kUnit - t) + y * t + kUnit / 2) / kUnit); };
  return {mix(a.b, b.b), mix(a.g, b.g), mix(a.r, b.r)};
}

Bgr Darker(const Bgr& c, int percent) { return {c.b * percent / 100, c.g * percent / 100, c.r * percent / 100}; }

int64_t ISqrt(int64_t n) {
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (r > 0 && r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A linear colour ramp from `from` at point (x0, y0) to `to` at (x0 + dx,
// y0 + dy); a flat colour when both colours are the same.
struct Paint {
  Bgr from, to;
  int64_t x0 = 0, y0 = 0, dx = 0, dy = 0;

  Bgr At(int64_t px, int64_t py) const {
    const int64_t length2 = dx * dx + dy * dy;
    if (length2 == 0) return from;
    const int64_t along = (px - x0) * dx + (py - y0) * dy;
    return Mix(from, to, Clamp(along * kUnit / length2, 0, kUnit));
  }
};

Paint Flat(const Bgr& colour) { return {colour, colour}; }

class Canvas {
 public:
  explicit Canvas(cbf::DibImage& image)
      : image_(image),
        width_(static_cast<int64_t>(image.info.biWidth)),
        height_(static_cast<int64_t>(image.info.biHeight)) {}

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }

  // Covers pixel (x, y) with `colour` to the extent alpha / kUnit.
  void Blend(int64_t x, int64_t y, const Bgr& colour, int64_t alpha) {
    if (alpha <= 0) return;
    uint8_t* p = PixelAt(image_, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    const Bgr now{p[0], p[1], p[2]};
    const Bgr mixed = Mix(now, colour, std::min(alpha, kUnit));
    p[0] = static_cast<uint8_t>(mixed.b);
    p[1] = static_cast<uint8_t>(mixed.g);
    p[2] = static_cast<uint8_t>(mixed.r);
  }

  // A disc of `radius` around (cx, cy), all in geometry units, whose edge
  // fades out over `soft` units (kUnit: a one-pixel anti-aliased edge).
  void Disc(int64_t cx, int64_t cy, int64_t radius, int64_t soft, const Paint& paint, int64_t opacity = kUnit) {
    soft = std::max(soft, kUnit);
    const int64_t reach = radius + soft;
    ForPixelsIn(cx - reach, cy - reach, cx + reach, cy + reach, [&](int64_t x, int64_t y, int64_t px, int64_t py) {
      const int64_t dx = px - cx, dy = py - cy;
      const int64_t outside = ISqrt(dx * dx + dy * dy) - radius;
      const int64_t coverage = Clamp((soft / 2 - outside) * kUnit / soft, 0, kUnit);
      Blend(x, y, paint.At(px, py), coverage * opacity / kUnit);
    });
  }

  // The rectangle x0..x1, y0..y1 (geometry units), each pixel covered by the
  // share of its area that lies inside.
  void Rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Paint& paint, int64_t opacity = kUnit) {
    auto overlap = [](int64_t lo, int64_t hi, int64_t pixel) {
      return Clamp(std::min(hi, pixel + kUnit) - std::max(lo, pixel), 0, kUnit);
    };
    ForPixelsIn(x0, y0, x1, y1, [&](int64_t x, int64_t y, int64_t px, int64_t py) {
      const int64_t coverage = overlap(x0, x1, x * kUnit) * overlap(y0, y1, y * kUnit) / kUnit;
      Blend(x, y, paint.At(px, py), coverage * opacity / kUnit);
    });
  }

  // A disc or rectangle in `fill` with an outline `thickness` units wide.
  void OutlinedDisc(int64_t cx, int64_t cy, int64_t radius, int64_t thickness, const Bgr& fill, const Bgr& line) {
    Disc(cx, cy, radius, kUnit, Flat(line));
    Disc(cx, cy, std::max<int64_t>(radius - thickness, 0), kUnit, Flat(fill));
  }
  void OutlinedRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t thickness, const Bgr& fill,
                    const Bgr& line) {
    Rect(x0, y0, x1, y1, Flat(line));
    Rect(x0 + thickness, y0 + thickness, x1 - thickness, y1 - thickness, Flat(fill));
  }

 private:
  // Calls visit(x, y, px, py) for every pixel that the box x0..x1, y0..y1
  // (geometry units) touches; (px, py) is the pixel's centre.
  template <class Visit>
  void ForPixelsIn(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Visit visit) {
    const int64_t left = std::max<int64_t>(0, x0 / kUnit - 1);
    const int64_t top = std::max<int64_t>(0, y0 / kUnit - 1);
    const int64_t right = std::min(width_, x1 / kUnit + 2);
    const int64_t bottom = std::min(height_, y1 / kUnit + 2);
    for (int64_t y = top; y < bottom; ++y)
      for (int64_t x = left; x < right; ++x) visit(x, y, x * kUnit + kUnit / 2, y * kUnit + kUnit / 2);
  }

  cbf::DibImage& image_;
  int64_t width_;
  int64_t height_;
};

// A ramp in a random direction over the whole picture.
Paint RandomRamp(Rng& rng, const Canvas& canvas, const Bgr& from, const Bgr& to) {
  const int64_t w = canvas.width() * kUnit, h = canvas.height() * kUnit;
  Paint paint{from, to};
  paint.x0 = rng.Range(0, w);
  paint.y0 = rng.Range(0, h);
  paint.dx = rng.Range(-w, w);
  paint.dy = rng.Range(-h, h);
  return paint;
}

void DrawPhoto(Canvas& canvas, Rng& rng) {
  const int64_t w = canvas.width() * kUnit, h = canvas.height() * kUnit;
  const int64_t side = std::min(w, h);
  canvas.Rect(0, 0, w, h, RandomRamp(rng, canvas, RandomColour(rng), RandomColour(rng)));
  // Out-of-focus light: a few very large, very soft blobs.
  for (int i = 0; i < 4; ++i) {
    const int64_t radius = rng.Range(side / 6, side / 2);
    canvas.Disc(rng.Range(0, w), rng.Range(0, h), radius, radius, Flat(RandomColour(rng)), rng.Range(60, 140));
  }
  // Objects: shaded discs and boxes with slightly blurred edges.
  for (int i = 0; i < 14; ++i) {
    const int64_t size = rng.Range(side / 30, side / 5);
    const int64_t cx = rng.Range(0, w), cy = rng.Range(0, h);
    Paint shade{RandomColour(rng, 20, 235),
                RandomColour(rng, 20, 235),
                cx - size,
                cy - size,
                rng.Range(-2 * size, 2 * size),
                2 * size};
    const int64_t blur = rng.Range(kUnit, 3 * kUnit);
    if (rng.Next() % 2 == 0)
      canvas.Disc(cx, cy, size, blur, shade);
    else
      canvas.Rect(cx - size, cy - size * 2 / 3, cx + size, cy + size * 2 / 3, shade);
  }
}

// Fine sensor noise: every channel moves by up to `amplitude` either way.
void AddGrain(cbf::DibImage& image, Rng& rng, int amplitude) {
  const uint32_t width = static_cast<uint32_t>(image.info.biWidth);
  const uint32_t height = static_cast<uint32_t>(image.info.biHeight);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* p = PixelAt(image, 0, y);
    for (uint32_t i = 0; i < width * 3; ++i)
      p[i] = static_cast<uint8_t>(Clamp(p[i] + rng.Range(-amplitude, amplitude), 0, 255));
  }
}

void DrawFlat(Canvas& canvas, Rng& rng) {
  const int64_t w = canvas.width() * kUnit, h = canvas.height() * kUnit;
  const int64_t side = std::min(w, h);
  const int64_t horizon = h * rng.Range(45, 65) / 100;
  const int64_t line = std::max<int64_t>(kUnit, side / 150);
  const Bgr outline{30, 25, 20};

  // Sky in bands of whole rows, each one colour, from zenith to horizon.
  const Bgr zenith = RandomColour(rng, 100, 200), haze = RandomColour(rng, 180, 250);
  const int bands = static_cast<int>(rng.Range(7, 12));
  const int64_t horizonRow = horizon / kUnit;
  for (int band = 0; band < bands; ++band) {
    const int64_t top = horizonRow * band / bands * kUnit, bottom = horizonRow * (band + 1) / bands * kUnit;
    canvas.Rect(0, top, w, bottom, Flat(Mix(zenith, haze, kUnit * band / (bands - 1))));
  }
  canvas.Rect(0, horizonRow * kUnit, w, h, Flat(RandomColour(rng, 40, 160)));

  canvas.OutlinedDisc(rng.Range(w / 10, w * 9 / 10), rng.Range(horizon / 6, horizon / 2), side / 12, line,
                      {80, 220, 250}, outline);
  for (int cloud = 0; cloud < 3; ++cloud) {
    const int64_t cx = rng.Range(0, w), cy = rng.Range(horizon / 8, horizon * 2 / 3);
    for (int puff = 0; puff < 4; ++puff)
      canvas.Disc(cx + (puff - 2) * side / 20, cy + rng.Range(-side / 40, side / 40), side / 18, kUnit,
                  Flat({250, 250, 250}));
  }
  // Hills: the tops of huge discs whose centres lie below the picture.
  for (int hill = 0; hill < 3; ++hill) {
    const int64_t radius = rng.Range(w / 3, w);
    canvas.OutlinedDisc(rng.Range(0, w), horizon + radius - rng.Range(0, h / 6), radius, line,
                        RandomColour(rng, 30, 180), outline);
  }
  // Houses and trees.
  for (int thing = 0; thing < 10; ++thing) {
    const int64_t x = rng.Range(0, w), y = rng.Range(horizon, h);
    const int64_t size = rng.Range(side / 25, side / 8);
    const Bgr colour = RandomColour(rng, 30, 230);
    if (rng.Next() % 2 == 0) {
      canvas.OutlinedRect(x - size, y - size, x + size, y + size / 2, line, colour, outline);
      canvas.OutlinedRect(x - size / 4, y - size / 4, x + size / 4, y + size / 2, line, Darker(colour, 60), outline);
    } else {
      canvas.OutlinedRect(x - size / 8, y - size / 2, x + size / 8, y + size / 2, line, {30, 70, 110}, outline);
      canvas.OutlinedDisc(x, y - size, size * 2 / 3, line, {40, static_cast<int>(rng.Range(120, 200)), 50}, outline);
    }
  }
}

void DrawNoise(cbf::DibImage& image, Rng& rng) {
  const uint32_t width = static_cast<uint32_t>(image.info.biWidth);
  const uint32_t height = static_cast<uint32_t>(image.info.biHeight);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* p = PixelAt(image, 0, y);
    for (uint32_t i = 0; i < width * 3; ++i) p[i] = static_cast<uint8_t>(rng.Next() >> 56);
  }
}

}  // namespace

const char* KindName(PictureKind kind) {
  switch (kind) {
    case PictureKind::Photo: return "photo";
    case PictureKind::Flat: return "flat";
    case PictureKind::Noise: return "noise";
  }
  return "?";
}

cbf::DibImage BlankPicture(uint32_t width, uint32_t height) {
  cbf::DibImage image;
  if (cbf::AllocateDibImage(width, height, &image) != cbf::CbfResult::Ok) std::abort();  // the tests' own sizes
  if (image.bitsSize != 0) std::memset(image.bits.get(), 0, image.bitsSize);
  return image;
}

uint8_t* PixelAt(cbf::DibImage& image, uint32_t x, uint32_t y) {
  const uint32_t height = static_cast<uint32_t>(image.info.biHeight);
  const size_t stride = static_cast<size_t>(cbf::DibStride(static_cast<uint32_t>(image.info.biWidth)));
  return &image.bits[size_t{height - 1 - y} * stride + size_t{x} * 3];
}

cbf::DibImage MakePicture(PictureKind kind, uint32_t width, uint32_t height, uint64_t seed) {
  cbf::DibImage image = BlankPicture(width, height);
  if (width == 0 || height == 0) return image;
  // Mixing the kind into the seed keeps the kinds' random streams apart.
  Rng rng(seed * 3 + static_cast<uint64_t>(kind));
  Canvas canvas(image);
  switch (kind) {
    case PictureKind::Photo:
      DrawPhoto(canvas, rng);
      AddGrain(image, rng, 3);
      break;
    case PictureKind::Flat: DrawFlat(canvas, rng); break;
    case PictureKind::Noise: DrawNoise(image, rng); break;
  }
  return image;
}

std::vector<PictureRecipe> BenchmarkPictures() {
  std::vector<PictureRecipe> recipes;
  for (const auto& size : {std::pair<uint32_t, uint32_t>{800, 600}, {1920, 1080}})
    for (PictureKind kind : {PictureKind::Photo, PictureKind::Flat, PictureKind::Noise})
      recipes.push_back({kind, size.first, size.second, 1});
  return recipes;
}

std::string RecipeName(const PictureRecipe& recipe) {
  return std::string(KindName(recipe.kind)) + "-" + std::to_string(recipe.width) + "x" + std::to_string(recipe.height);
}

}  // namespace pictures
