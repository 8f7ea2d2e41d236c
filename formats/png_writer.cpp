// PNG writing: the DIB's rows turned top-down and into the samples of the
// colour type (red-green-blue, grey or palette indices, packed below 8
// bits), each given its filter, compressed by zlib in one of four ways,
// part by part, and framed in chunks.
#include "formats/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>

namespace tools {

namespace {

constexpr size_t kIdatPieceBytes = size_t{1} << 20;
// Pictures whose filtered rows are no more than this are judged on all of
// them: a sample would be most of them.
constexpr uint64_t kWholeTrialBytes = uint64_t{256} << 10;
// The sample: four bands spread over the picture, each a 32nd of its rows.
constexpr uint32_t kSampleBands = 4;
constexpr uint32_t kSampleBandShare = 32;
// The picture is compressed in parts of this many filtered bytes (whole
// rows), each primed with the window before it, so that threads can share
// a large picture; a part boundary costs a few bytes.
constexpr uint64_t kPartBytes = uint64_t{1} << 20;
// zlib's largest hash and buffers, as the common encoders take them.
constexpr int kZlibMemoryLevel = 9;
constexpr int kZlibWindowBits = 15;
// zlib counts bytes in 32 bits; longer runs of bytes go to it in pieces.
constexpr uint64_t kLargestZlibPiece = uint64_t{1} << 30;

enum PngFilter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
constexpr int kFilterCount = 5;

// The filters a row may get, a bit per filter.
using FilterSet = uint8_t;
constexpr FilterSet kOnlyNone = 1u << kNone;
constexpr FilterSet kAllFilters = (1u << kFilterCount) - 1;
constexpr FilterSet kAllButAverage = kAllFilters & ~(1u << kAverage);

inline uint64_t Magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// Each filter writes out[0..n) from the row `cur` and the row above it,
// `up`, and returns the sum of its bytes' magnitudes. A byte's left
// neighbour is kLeft bytes before it: a pixel's bytes, or for samples of 8
// bits and fewer the byte before (PNG's rule). The first pixel has none;
// after it the loops have no branches, so the compiler can take them a
// vector at a time.
uint64_t FilterNone(const uint8_t* cur, const uint8_t*, size_t n, uint8_t* out) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += Magnitude(out[i] = cur[i]);
  return sum;
}

template <size_t kLeft>
uint64_t FilterSub(const uint8_t* cur, const uint8_t*, size_t n, uint8_t* out) {
  uint64_t sum = 0;
  const size_t first = std::min(kLeft, n);
  for (size_t i = 0; i < first; ++i) sum += Magnitude(out[i] = cur[i]);
  for (size_t i = first; i < n; ++i) sum += Magnitude(out[i] = static_cast<uint8_t>(cur[i] - cur[i - kLeft]));
  return sum;
}

uint64_t FilterUp(const uint8_t* cur, const uint8_t* up, size_t n, uint8_t* out) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += Magnitude(out[i] = static_cast<uint8_t>(cur[i] - up[i]));
  return sum;
}

template <size_t kLeft>
uint64_t FilterAverage(const uint8_t* cur, const uint8_t* up, size_t n, uint8_t* out) {
  uint64_t sum = 0;
  const size_t first = std::min(kLeft, n);
  for (size_t i = 0; i < first; ++i) sum += Magnitude(out[i] = static_cast<uint8_t>(cur[i] - up[i] / 2));
  for (size_t i = first; i < n; ++i) {
    sum += Magnitude(out[i] = static_cast<uint8_t>(cur[i] - (cur[i - kLeft] + up[i]) / 2));
  }
  return sum;
}

template <size_t kLeft>
uint64_t FilterPaeth(const uint8_t* cur, const uint8_t* up, size_t n, uint8_t* out) {
  uint64_t sum = 0;
  const size_t first = std::min(kLeft, n);
  for (size_t i = 0; i < first; ++i) sum += Magnitude(out[i] = static_cast<uint8_t>(cur[i] - up[i]));
  for (size_t i = first; i < n; ++i) {
    sum += Magnitude(out[i] = static_cast<uint8_t>(cur[i] - PaethPredictor(cur[i - kLeft], up[i], up[i - kLeft])));
  }
  return sum;
}

using FilterFunction = uint64_t (*)(const uint8_t*, const uint8_t*, size_t, uint8_t*);
using Filters = std::array<FilterFunction, kFilterCount>;
template <size_t kLeft>
constexpr Filters kFiltersFor = {FilterNone, FilterSub<kLeft>, FilterUp, FilterAverage<kLeft>, FilterPaeth<kLeft>};

// Bytes of a row of `width` pixels in `colours`' samples.
uint64_t SampleBytes(const PngColours& colours, uint32_t width) {
  const unsigned channels = colours.Type() == PngColourType::Rgb ? 3 : 1;
  return (uint64_t{width} * channels * static_cast<unsigned>(colours.BitDepth()) + 7) / 8;
}

// Samples of `depth` bits (1, 2, 4 or 8), one per pixel of `width`, packed
// into bytes from the highest bits down; the last byte's unused bits are 0.
template <typename SampleOf>
void PackSamples(const uint8_t* bgr, uint32_t width, int depth, uint8_t* out, SampleOf sampleOf) {
  if (depth == 8) {
    for (uint32_t x = 0; x < width; ++x, bgr += 3) out[x] = sampleOf(bgr);
    return;
  }
  const uint32_t perByte = 8 / static_cast<uint32_t>(depth);
  uint32_t byte = 0;
  for (uint32_t x = 0; x < width; ++x, bgr += 3) {
    byte = byte << depth | sampleOf(bgr);
    if (x % perByte == perByte - 1) {
      *out++ = static_cast<uint8_t>(byte);
      byte = 0;
    }
  }
  if (width % perByte != 0) *out = static_cast<uint8_t>(byte << (depth * (perByte - width % perByte)));
}

// The picture's rows, top-down, as samples of its colour type, each handed
// out filtered with its filter byte in front. Rows are converted from the
// DIB as they are asked for; asking in order converts each row once.
class FilteredRows {
 public:
  FilteredRows(const cbf::BitmapInfoHeader& info, const uint8_t* bits, const PngColours& colours)
      : bits_(bits),
        width_(static_cast<uint32_t>(info.biWidth)),
        height_(static_cast<uint32_t>(info.biHeight)),
        pixelBytes_(SampleBytes(colours, width_)),
        colours_(colours),
        filters_(colours.Type() == PngColourType::Rgb ? kFiltersFor<3> : kFiltersFor<1>) {}

  bool Allocate() {
    const size_t n = static_cast<size_t>(pixelBytes_);
    current_.reset(new (std::nothrow) uint8_t[n]);
    above_.reset(new (std::nothrow) uint8_t[n]);
    bool ok = current_ != nullptr && above_ != nullptr;
    for (auto& candidate : candidates_) {
      candidate.reset(new (std::nothrow) uint8_t[n + 1]);
      ok = ok && candidate != nullptr;
    }
    return ok;
  }

  uint64_t RowBytes() const { return pixelBytes_ + 1; }
  void Use(FilterSet filters) { allowed_ = filters; }

  const uint8_t* Row(uint32_t y) {
    if (y == nextRow_) {
      std::swap(current_, above_);
    } else {
      Convert(y == 0 ? kNoRow : y - 1, above_.get());
    }
    Convert(y, current_.get());
    nextRow_ = y + 1;
    return Filter();
  }

 private:
  static constexpr uint32_t kNoRow = UINT32_MAX;

  // Row y of the picture as samples; kNoRow gives the zeros PNG puts above
  // the first row.
  void Convert(uint32_t y, uint8_t* out) const {
    if (y == kNoRow) {
      std::memset(out, 0, static_cast<size_t>(pixelBytes_));
      return;
    }
    const uint8_t* src = bits_ + cbf::DibStride(width_) * (uint64_t{height_} - 1 - y);
    const int depth = colours_.BitDepth();
    switch (colours_.Type()) {
      case PngColourType::Rgb:
        for (uint32_t x = 0; x < width_; ++x, src += 3, out += 3) {
          out[0] = src[2];
          out[1] = src[1];
          out[2] = src[0];
        }
        break;
      case PngColourType::Grey:
        PackSamples(src, width_, depth, out, [depth](const uint8_t* bgr) { return bgr[0] >> (8 - depth); });
        break;
      case PngColourType::Palette: {
        // Runs of one colour are looked up once.
        PngColour last = UINT32_MAX;
        uint8_t index = 0;
        PackSamples(src, width_, depth, out, [&](const uint8_t* bgr) {
          const PngColour colour = PngColour{bgr[2]} << 16 | PngColour{bgr[1]} << 8 | bgr[0];
          if (colour != last) {
            last = colour;
            index = colours_.IndexOf(colour);
          }
          return index;
        });
        break;
      }
    }
  }

  // The candidate with the smallest sum, the first of equals.
  const uint8_t* Filter() {
    const size_t n = static_cast<size_t>(pixelBytes_);
    uint64_t best = UINT64_MAX;
    int chosen = kNone;
    for (int filter = kNone; filter < kFilterCount && best != 0; ++filter) {
      if ((allowed_ & (1u << filter)) == 0) continue;
      uint8_t* out = candidates_[filter].get();
      out[0] = static_cast<uint8_t>(filter);
      const uint64_t sum = filters_[filter](current_.get(), above_.get(), n, out + 1);
      if (sum < best) {
        best = sum;
        chosen = filter;
      }
    }
    return candidates_[chosen].get();
  }

  const uint8_t* bits_;
  uint32_t width_;
  uint32_t height_;
  uint64_t pixelBytes_;
  const PngColours& colours_;
  const Filters& filters_;
  FilterSet allowed_ = kAllFilters;
  uint32_t nextRow_ = kNoRow;
  std::unique_ptr<uint8_t[]> current_;
  std::unique_ptr<uint8_t[]> above_;
  std::array<std::unique_ptr<uint8_t[]>, kFilterCount> candidates_;
};

struct RowRange {
  uint32_t first;
  uint32_t count;
};

// The room `out` has after `used` bytes, made larger when it has none.
bool MakeRoom(std::vector<uint8_t>* out, size_t used) {
  if (out->size() > used) return true;
  try {
    out->resize(used + std::max<size_t>(used / 2, 64 * 1024));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

class Deflater {
 public:
  ~Deflater() {
    if (open_) deflateEnd(&stream_);
  }
  bool Open(int level, int strategy) {
    // Raw deflate: the zlib header and checksum are written here, once for
    // all the parts of a picture.
    open_ = deflateInit2(&stream_, level, Z_DEFLATED, -kZlibWindowBits, kZlibMemoryLevel, strategy) == Z_OK;
    return open_;
  }
  z_stream* Stream() { return &stream_; }

 private:
  z_stream stream_{};
  bool open_ = false;
};

// Hands zlib `size` bytes at `data` with `flush` (Z_FINISH ends the stream)
// and appends what it gives to `*out`, whose first `*used` bytes are taken.
bool Feed(z_stream* z, const uint8_t* data, uint64_t size, int flush, std::vector<uint8_t>* out, size_t* used) {
  do {
    const uint64_t piece = std::min(size, kLargestZlibPiece);
    const int pieceFlush = piece == size ? flush : Z_NO_FLUSH;
    z->next_in = const_cast<Bytef*>(data);
    z->avail_in = static_cast<uInt>(piece);
    int status = Z_OK;
    do {
      if (!MakeRoom(out, *used)) return false;
      const auto room = static_cast<uInt>(std::min<size_t>(out->size() - *used, kLargestZlibPiece));
      z->next_out = out->data() + *used;
      z->avail_out = room;
      status = deflate(z, pieceFlush);
      if (status == Z_STREAM_ERROR) return false;
      *used += room - z->avail_out;
    } while (z->avail_in != 0 || z->avail_out == 0 || (pieceFlush == Z_FINISH && status != Z_STREAM_END));
    data += piece;
    size -= piece;
  } while (size != 0);
  return true;
}

// A way of compressing the rows: the filters they may get and zlib's way of
// finding repeats.
struct Way {
  FilterSet filters;
  int strategy;
};

// zlib's runs alone: several times faster than its search, and smaller on
// photographs, whose filtered rows hold few repeats beyond runs.
constexpr Way kRuns = {kAllFilters, Z_RLE};
// Runs over rows without the Average filter: on smooth renders the rows
// Average wins by the sum hold fewer runs than another filter gives them.
constexpr Way kRunsWithoutAverage = {kAllButAverage, Z_RLE};
// zlib's search: for gradients, noise and anything with repeats.
constexpr Way kSearch = {kAllFilters, Z_DEFAULT_STRATEGY};
// zlib's search without its shortest matches, and rows without the Average
// filter, which smears the edges of flat art and renders.
constexpr Way kFlatSearch = {kAllButAverage, Z_FILTERED};
// Below this level zlib takes the first match it finds, whatever the
// strategy, so the flat-art way would differ from the search only in
// leaving Average out, which made no picture of the benchmark smaller.
constexpr int kFirstLazyLevel = 4;
// Drawn pictures are tried the flat-art way at this level at least: zlib's
// default level, where it looks for longer matches (docs/performance.md).
constexpr int kFlatArtLevel = 6;
// Trial rows compressed to this share or less look drawn (LooksDrawn).
constexpr uint64_t kDrawnShare = 8;
// Palette indices unfiltered, zlib's search: many palette pictures are
// smaller so, their indices being no measure of colour.
constexpr Way kUnfilteredSearch = {kOnlyNone, Z_DEFAULT_STRATEGY};
// Level 0: rows as they are, stored.
constexpr Way kStored = {kOnlyNone, Z_DEFAULT_STRATEGY};

// zlib's Adler-32 of `size` bytes, continuing `adler`.
uint32_t Adler32(uint32_t adler, const uint8_t* data, uint64_t size) {
  for (; size != 0;) {
    const uint64_t piece = std::min(size, kLargestZlibPiece);
    adler = static_cast<uint32_t>(adler32(adler, data, static_cast<uInt>(piece)));
    data += piece;
    size -= piece;
  }
  return adler;
}

// The Adler-32 of A followed by B, from A's, B's and B's length: the first
// sum adds B's sum less the starting 1; the second adds A's first sum once
// per byte of B, and B's second sum less B's length for that starting 1.
uint32_t CombineAdler32(uint32_t first, uint32_t second, uint64_t secondBytes) {
  constexpr uint64_t kModulus = 65521;
  const uint64_t length = secondBytes % kModulus;
  const uint64_t firstLow = first & 0xFFFF;
  const uint64_t low = (firstLow + (second & 0xFFFF) + kModulus - 1) % kModulus;
  const uint64_t high = ((first >> 16) + (second >> 16) + length * firstLow + kModulus - length) % kModulus;
  return static_cast<uint32_t>(high << 16 | low);
}

// Gives zlib the window's worth of filtered rows that come before row
// `first`, as if it had just compressed them, so that a part of the picture
// compressed apart from the one before finds the same repeats.
bool PrimeWithRowsBefore(FilteredRows& rows, uint32_t first, z_stream* z) {
  constexpr uint64_t kWindowBytes = uint64_t{1} << kZlibWindowBits;
  const auto rowCount =
      static_cast<uint32_t>(std::min<uint64_t>(first, (kWindowBytes + rows.RowBytes() - 1) / rows.RowBytes()));
  std::vector<uint8_t> window;
  try {
    window.reserve(static_cast<size_t>(rowCount * rows.RowBytes()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t y = first - rowCount; y < first; ++y) {
    const uint8_t* row = rows.Row(y);
    window.insert(window.end(), row, row + rows.RowBytes());
  }
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(window.size(), kWindowBytes));
  return deflateSetDictionary(z, window.data() + window.size() - kept, static_cast<uInt>(kept)) == Z_OK;
}

// How a part of the stream begins and ends.
struct PartPlace {
  bool primed;  // the rows before it come first (PrimeWithRowsBefore)
  bool last;    // it ends the stream; otherwise it ends on a byte boundary for the next part
};

// Raw deflate of `ranges`' rows at `level` in `way`, into `*out` (resized
// to its length); `*adler`, when given, is continued over the rows. False
// when memory runs out.
bool Compress(FilteredRows& rows, const std::vector<RowRange>& ranges, int level, Way way, PartPlace place,
              std::vector<uint8_t>* out, uint32_t* adler = nullptr) {
  Deflater deflater;
  if (!deflater.Open(level, way.strategy)) return false;
  rows.Use(way.filters);
  if (place.primed && !PrimeWithRowsBefore(rows, ranges.front().first, deflater.Stream())) return false;
  size_t used = 0;
  for (const RowRange& range : ranges) {
    for (uint32_t y = range.first; y < range.first + range.count; ++y) {
      const uint8_t* row = rows.Row(y);
      if (!Feed(deflater.Stream(), row, rows.RowBytes(), Z_NO_FLUSH, out, &used)) return false;
      if (adler != nullptr) *adler = Adler32(*adler, row, rows.RowBytes());
    }
  }
  if (!Feed(deflater.Stream(), nullptr, 0, place.last ? Z_FINISH : Z_SYNC_FLUSH, out, &used)) return false;
  out->resize(used);
  return true;
}

std::vector<RowRange> AllRows(uint32_t height) { return {{0, height}}; }

std::vector<RowRange> SampleRows(uint32_t height) {
  const uint32_t bandRows = (height + kSampleBandShare - 1) / kSampleBandShare;
  std::vector<RowRange> bands;
  for (uint32_t band = 0; band < kSampleBands; ++band) {
    const auto first = static_cast<uint32_t>(uint64_t{height} * band / kSampleBands);
    bands.push_back({first, std::min(bandRows, height - first)});
  }
  return bands;
}

// The picture as the caller handed it, and its colour type.
struct Picture {
  const cbf::BitmapInfoHeader& info;
  const uint8_t* bits;
  const PngColours& colours;
  uint32_t Height() const { return static_cast<uint32_t>(info.biHeight); }
  uint64_t RowBytes() const { return SampleBytes(colours, static_cast<uint32_t>(info.biWidth)) + 1; }
};

// Calls work(rows, i) for every i below `count` on up to `threads` threads,
// this one among them (fewer when the system gives no more), each thread
// with rows of its own. An item is left undone only when a thread's rows
// find no memory; `work` records what it did.
void ForEachOnThreads(const Picture& picture, size_t count, unsigned threads,
                      const std::function<void(FilteredRows&, size_t)>& work) {
  std::atomic<size_t> next{0};
  auto takeItems = [&] {
    FilteredRows rows(picture.info, picture.bits, picture.colours);
    if (!rows.Allocate()) return;
    for (size_t i = next++; i < count; i = next++) work(rows, i);
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t i = 1; i < std::min<size_t>(threads, count); ++i) helpers.emplace_back(takeItems);
  } catch (const std::exception&) {
    // std::system_error or std::bad_alloc: the threads there are do the work.
  }
  takeItems();
  for (std::thread& helper : helpers) helper.join();
}

// The rows the ways are judged on: the sample, or every row of a picture
// the sample would be most of.
std::vector<RowRange> TrialRows(const Picture& picture) {
  const uint32_t height = picture.Height();
  if (picture.RowBytes() * height <= kWholeTrialBytes) return AllRows(height);
  std::vector<RowRange> sample = SampleRows(height);
  uint64_t sampleRows = 0;
  for (const RowRange& band : sample) sampleRows += band.count;
  return sampleRows * 2 >= height ? AllRows(height) : sample;
}

// A way of compressing at a zlib level.
struct Choice {
  Way way;
  int level;
};

// Of `choices`, the one that makes `trialRows` smallest, the first of
// equals, tried on up to `threads` threads; false when memory runs out.
bool Smallest(const Picture& picture, const std::vector<RowRange>& trialRows, const std::vector<Choice>& choices,
              unsigned threads, Choice* best, size_t* bestSize) {
  std::vector<size_t> sizes(choices.size(), SIZE_MAX);
  ForEachOnThreads(picture, choices.size(), threads, [&](FilteredRows& rows, size_t i) {
    std::vector<uint8_t> stream;
    if (Compress(rows, trialRows, choices[i].level, choices[i].way, {false, true}, &stream)) sizes[i] = stream.size();
  });
  if (std::find(sizes.begin(), sizes.end(), SIZE_MAX) != sizes.end()) return false;
  const size_t smallest = static_cast<size_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
  *best = choices[smallest];
  *bestSize = sizes[smallest];
  return true;
}

// Whether the trial rows, `best` having made them `size` bytes, are drawn
// rather than photographed: zlib's search beat runs on them (drawn art,
// renders, gradients), or they shrank to an eighth or less (flat art, whose
// filtered rows are mostly runs too). Photographs, which take most of the
// time, are neither.
bool LooksDrawn(const Picture& picture, const std::vector<RowRange>& trialRows, const Choice& best, size_t size) {
  uint64_t trialBytes = 0;
  for (const RowRange& range : trialRows) trialBytes += range.count * picture.RowBytes();
  return best.way.strategy != kRuns.strategy || size * kDrawnShare <= trialBytes;
}

// How to compress the picture: the way that makes its trial rows smallest,
// the first of equals (the ways come fastest first); from kFlatArtLevel on,
// a palette picture is also tried unfiltered. Below kFlatArtLevel a
// picture that looks drawn is also tried the flat-art way at kFlatArtLevel
// (and a palette picture unfiltered at that level too), and takes the
// smaller when it is smaller still: zlib's levels below 4 take the
// first match they find, which leaves much of such pictures' repeats
// unused. False when memory runs out.
bool ChooseWay(const Picture& picture, int level, unsigned threads, Choice* choice) {
  if (level == 0) {
    *choice = {kStored, level};
    return true;
  }
  std::vector<Choice> choices = {{kRuns, level}, {kRunsWithoutAverage, level}, {kSearch, level}};
  if (level >= kFirstLazyLevel) choices.push_back({kFlatSearch, level});
  // A palette picture is tried unfiltered among these from kFlatArtLevel
  // on, below it among a drawn picture's trials.
  if (level >= kFlatArtLevel && picture.colours.Type() == PngColourType::Palette)
    choices.push_back({kUnfilteredSearch, level});
  const std::vector<RowRange> trialRows = TrialRows(picture);
  size_t size = 0;
  if (!Smallest(picture, trialRows, choices, threads, choice, &size)) return false;
  if (level >= kFlatArtLevel || !LooksDrawn(picture, trialRows, *choice, size)) return true;
  std::vector<Choice> drawn = {{kFlatSearch, kFlatArtLevel}};
  if (picture.colours.Type() == PngColourType::Palette) drawn.push_back({kUnfilteredSearch, kFlatArtLevel});
  Choice best{};
  size_t bestSize = 0;
  if (!Smallest(picture, trialRows, drawn, threads, &best, &bestSize)) return false;
  if (bestSize < size) *choice = best;
  return true;
}

// --- parts compressed apart ---

uint8_t* PutBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
  return out + 4;
}

struct Part {
  RowRange rows;
  std::vector<uint8_t> stream;
  uint32_t adler = 1;  // of no bytes
  bool done = false;
};

// The picture in parts of about kPartBytes of filtered rows, whole rows.
std::vector<Part> Parts(uint32_t height, uint64_t rowBytes) {
  const uint64_t perPart = std::max<uint64_t>(1, kPartBytes / rowBytes);
  std::vector<Part> parts;
  for (uint64_t first = 0; first < height; first += perPart) {
    Part part;
    part.rows = {static_cast<uint32_t>(first), static_cast<uint32_t>(std::min<uint64_t>(perPart, height - first))};
    parts.push_back(std::move(part));
  }
  return parts;
}

// The zlib header for `level` and `way`, as zlib itself writes it: the
// method and window size, a word on the effort, and the check bits.
std::array<uint8_t, 2> ZlibHeader(int level, Way way) {
  const unsigned effort = way.strategy == Z_RLE || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (effort << 6);
  header += 31 - header % 31;
  return {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
}

// The zlib stream: header, the parts in order, the Adler-32 of all rows.
bool JoinParts(int level, Way way, const std::vector<Part>& parts, uint64_t rowBytes, std::vector<uint8_t>* stream) {
  size_t size = 2 + 4;
  uint32_t adler = 1;
  for (const Part& part : parts) {
    if (!part.done) return false;
    size += part.stream.size();
    adler = CombineAdler32(adler, part.adler, rowBytes * part.rows.count);
  }
  try {
    stream->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::array<uint8_t, 2> header = ZlibHeader(level, way);
  uint8_t* out = std::copy(header.begin(), header.end(), stream->data());
  for (const Part& part : parts) out = std::copy(part.stream.begin(), part.stream.end(), out);
  PutBigEndian32(out, adler);
  return true;
}

// The zlib stream of the whole picture, in the way its trial rows choose,
// its parts compressed on up to `threads` threads. The parts are the same
// however many threads there are, so the stream is too.
bool CompressPicture(const Picture& picture, int level, unsigned threads, std::vector<uint8_t>* stream) {
  Choice choice{};
  if (!ChooseWay(picture, level, threads, &choice)) return false;
  std::vector<Part> parts = Parts(picture.Height(), picture.RowBytes());
  ForEachOnThreads(picture, parts.size(), threads, [&](FilteredRows& rows, size_t i) {
    Part& part = parts[i];
    const PartPlace place = {part.rows.first != 0, i + 1 == parts.size()};
    part.done = Compress(rows, {part.rows}, choice.level, choice.way, place, &part.stream, &part.adler);
  });
  return JoinParts(choice.level, choice.way, parts, picture.RowBytes(), stream);
}

// --- chunks ---

// A chunk of `size` data bytes at `out`: length, type, data, CRC-32 of type
// and data. Returns the end of the chunk.
uint8_t* PutChunk(uint8_t* out, const char (&type)[5], const uint8_t* data, size_t size) {
  uint8_t* typeAt = PutBigEndian32(out, static_cast<uint32_t>(size));
  std::memcpy(typeAt, type, 4);
  if (size != 0) std::memcpy(typeAt + 4, data, size);
  const uLong crc = crc32(crc32(0, nullptr, 0), typeAt, static_cast<uInt>(4 + size));
  return PutBigEndian32(typeAt + 4 + size, static_cast<uint32_t>(crc));
}

constexpr size_t kChunkFrameBytes = 12;
constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kIhdrBytes = 13;

bool Frame(uint32_t width, uint32_t height, const PngColours& colours, const std::vector<uint8_t>& stream,
           std::vector<uint8_t>* png) {
  const size_t pieces = (stream.size() + kIdatPieceBytes - 1) / kIdatPieceBytes;
  std::array<uint8_t, 3 * 256> plte{};
  const size_t plteBytes = 3 * colours.PaletteSize();
  for (size_t i = 0; i < colours.PaletteSize(); ++i) {
    plte[3 * i] = static_cast<uint8_t>(colours.Palette()[i] >> 16);
    plte[3 * i + 1] = static_cast<uint8_t>(colours.Palette()[i] >> 8);
    plte[3 * i + 2] = static_cast<uint8_t>(colours.Palette()[i]);
  }
  const size_t total = kSignature.size() + kChunkFrameBytes + kIhdrBytes + (plteBytes ? kChunkFrameBytes : 0) +
                       plteBytes + pieces * kChunkFrameBytes + stream.size() + kChunkFrameBytes;
  try {
    png->resize(total);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* out = std::copy(kSignature.begin(), kSignature.end(), png->data());
  std::array<uint8_t, kIhdrBytes> ihdr{};
  PutBigEndian32(PutBigEndian32(ihdr.data(), width), height);
  ihdr[8] = static_cast<uint8_t>(colours.BitDepth());
  ihdr[9] = static_cast<uint8_t>(colours.Type());  // compression, filter method and interlace stay 0
  out = PutChunk(out, "IHDR", ihdr.data(), ihdr.size());
  if (plteBytes != 0) out = PutChunk(out, "PLTE", plte.data(), plteBytes);
  for (size_t at = 0; at < stream.size(); at += kIdatPieceBytes) {
    out = PutChunk(out, "IDAT", stream.data() + at, std::min(kIdatPieceBytes, stream.size() - at));
  }
  PutChunk(out, "IEND", nullptr, 0);
  return true;
}

}  // namespace

const char* PngWriteResultText(PngWriteResult result) {
  switch (result) {
    case PngWriteResult::Ok: return CBF_TEXT("written");
    case PngWriteResult::NoPixels: return CBF_TEXT("a picture without pixels cannot be stored as PNG");
    case PngWriteResult::OutOfMemory: return CBF_TEXT("not enough memory to write the PNG file");
  }
  return CBF_TEXT("unknown error");
}

PngWriteResult EncodePng(const cbf::BitmapInfoHeader& info, const uint8_t* bits, int level, unsigned threads,
                         std::vector<uint8_t>* png, PngColourChoice choice) {
  png->clear();
  if (info.biWidth <= 0 || info.biHeight <= 0) return PngWriteResult::NoPixels;
  level = std::clamp(level, kMinPngLevel, kMaxPngLevel);
  const PngColours colours = choice == PngColourChoice::Smallest ? PngColours::Smallest(info, bits) : PngColours::Rgb();
  std::vector<uint8_t> stream;
  const Picture picture{info, bits, colours};
  // Where threads found no memory (a limit on address space, say), one
  // thread may still fit; the file is the same.
  const bool compressed = CompressPicture(picture, level, std::max(1u, threads), &stream) ||
                          (threads > 1 && CompressPicture(picture, level, 1, &stream));
  if (!compressed ||
      !Frame(static_cast<uint32_t>(info.biWidth), static_cast<uint32_t>(info.biHeight), colours, stream, png)) {
    png->clear();
    return PngWriteResult::OutOfMemory;
  }
  return PngWriteResult::Ok;
}

}  // namespace tools
