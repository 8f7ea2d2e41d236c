// Fuzz target: the desktop loader's incremental entry points as gdk-pixbuf
// drives them (begin_load, load_increment piece by piece, stop_load), with
// the input cut into pieces of 1, 7 and 4096 bytes (past its first 64 KiB,
// pieces of 64 KiB). Every load must end as
// the library says of the whole input: the library's pixels, turned into
// top-down RGB rows, after one size, one prepared and one whole-picture
// updated callback; or an error carrying the library's reason (or, for a
// header too wide for a pixbuf, that one), and no prepared callback. A caller that declines the pixels in the size
// callback gets neither a picture nor an error from a header the probe
// accepts.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cbf/cbf.h"
#include "pixbuf/cbf_pixbuf_loader.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct Callbacks {
  bool decline = false;  // the size callback asks for no pixels
  int sizeCalls = 0;
  int width = 0;
  int height = 0;
  int preparedCalls = 0;
  int updatedCalls = 0;
  bool updatedWhole = false;
  GdkPixbuf* pixbuf = nullptr;  // a reference of our own
};

void OnSize(gint* width, gint* height, gpointer data) {
  auto* seen = static_cast<Callbacks*>(data);
  ++seen->sizeCalls;
  seen->width = *width;
  seen->height = *height;
  if (seen->decline) *width = *height = 0;
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
  auto* seen = static_cast<Callbacks*>(data);
  FUZZ_REQUIRE(animation == nullptr && seen->sizeCalls == 1 && seen->updatedCalls == 0);
  ++seen->preparedCalls;
  seen->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

void OnUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
  auto* seen = static_cast<Callbacks*>(data);
  FUZZ_REQUIRE(pixbuf == seen->pixbuf);
  ++seen->updatedCalls;
  seen->updatedWhole = x == 0 && y == 0 && width == seen->width && height == seen->height;
}

struct Outcome {
  bool ok = true;
  std::string message;  // of the first error
};

// Past its first kSmallPiecesUpTo bytes a load goes on in pieces of that
// size: the small pieces have split the header and the stream's start every
// way, and a large picture in pieces of one byte would take seconds a run.
constexpr size_t kSmallPiecesUpTo = 64 * 1024;

// One load, as gdk-pixbuf runs it: after a failed piece only stop_load.
Outcome Load(const GdkPixbufModule& module, const uint8_t* data, size_t size, size_t piece, Callbacks* seen) {
  Outcome outcome;
  GError* error = nullptr;
  gpointer context = module.begin_load(OnSize, OnPrepared, OnUpdated, seen, &error);
  FUZZ_REQUIRE(context != nullptr && error == nullptr);
  for (size_t at = 0; at < size && outcome.ok;) {
    const size_t wanted = at < kSmallPiecesUpTo ? piece : kSmallPiecesUpTo;
    const guint length = static_cast<guint>(std::min(wanted, size - at));
    outcome.ok = module.load_increment(context, data + at, length, &error);
    FUZZ_REQUIRE(outcome.ok == (error == nullptr));
    at += length;
  }
  GError* stopError = nullptr;
  const bool stopped = module.stop_load(context, &stopError);
  FUZZ_REQUIRE(stopped == (stopError == nullptr));
  if (outcome.ok && !stopped) std::swap(error, stopError);
  outcome.ok = outcome.ok && stopped;
  if (error) {
    FUZZ_REQUIRE(error->domain == GDK_PIXBUF_ERROR && error->message != nullptr);
    outcome.message = error->message;
  }
  g_clear_error(&error);
  g_clear_error(&stopError);
  return outcome;
}

// The DIB's rows top-down, each pixel red-green-blue, without row fill:
// what a pixbuf of the picture shows. Made once for the three loads.
std::vector<uint8_t> PixbufRows(const cbf::DibImage& dib) {
  const size_t width = static_cast<size_t>(dib.info.biWidth);
  const size_t height = static_cast<size_t>(dib.info.biHeight);
  const size_t dibStride = static_cast<size_t>(cbf::DibStride(static_cast<uint32_t>(width)));
  std::vector<uint8_t> rows(width * 3 * height);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* dibRow = dib.bits.get() + (height - 1 - y) * dibStride;
    uint8_t* row = rows.data() + y * width * 3;
    for (size_t x = 0; x < width * 3; x += 3)
      row[x] = dibRow[x + 2], row[x + 1] = dibRow[x + 1], row[x + 2] = dibRow[x];
  }
  return rows;
}

bool SamePixels(GdkPixbuf* pixbuf, const cbf::DibImage& dib, const std::vector<uint8_t>& rows) {
  const int width = dib.info.biWidth;
  const int height = dib.info.biHeight;
  if (gdk_pixbuf_get_width(pixbuf) != width || gdk_pixbuf_get_height(pixbuf) != height ||
      gdk_pixbuf_get_n_channels(pixbuf) != 3 || gdk_pixbuf_get_has_alpha(pixbuf))
    return false;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t rowstride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y)
    if (std::memcmp(pixels + y * rowstride, rows.data() + y * rowBytes, rowBytes) != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GdkPixbufModule module{};
  fill_vtable(&module);

  // The header's verdict: a picture with pixels too wide for a pixbuf's
  // int rowstride is refused from it, whatever the stream holds.
  cbf::CbfPicture picture;
  const cbf::CbfResult probed = cbf::ProbeCbf(data, std::min(size, cbf::kProbeSize), &picture);
  const bool headerHasPixels = probed == cbf::CbfResult::Ok && picture.info.biWidth > 0 && picture.info.biHeight > 0;
  const bool tooWide = headerHasPixels && cbf::DibStride(picture.header.width) > static_cast<uint64_t>(G_MAXINT);
  if (!tooWide && TooBigToFuzz(data, size)) return 0;

  cbf::DibImage dib;
  const cbf::CbfResult decoded = tooWide ? cbf::CbfResult::Ok : cbf::DecodeCbfFile(data, size, &dib);
  const bool hasPixels = dib.info.biWidth > 0 && dib.info.biHeight > 0;

  const std::vector<uint8_t> rows = hasPixels ? PixbufRows(dib) : std::vector<uint8_t>();
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    Callbacks seen;
    const Outcome outcome = Load(module, data, size, piece, &seen);
    if (decoded == cbf::CbfResult::Ok && hasPixels && !tooWide) {
      FUZZ_REQUIRE(outcome.ok);
      FUZZ_REQUIRE(seen.sizeCalls == 1 && seen.width == dib.info.biWidth && seen.height == dib.info.biHeight);
      FUZZ_REQUIRE(seen.preparedCalls == 1 && seen.updatedCalls == 1 && seen.updatedWhole);
      FUZZ_REQUIRE(SamePixels(seen.pixbuf, dib, rows));
    } else {
      FUZZ_REQUIRE(!outcome.ok && seen.preparedCalls == 0 && seen.pixbuf == nullptr);
      const char* reason = tooWide                         ? "too wide"
                           : decoded == cbf::CbfResult::Ok ? "no pixels"
                                                           : cbf::CbfResultText(decoded);
      FUZZ_REQUIRE(outcome.message.find(reason) != std::string::npos);
    }
    if (seen.pixbuf) g_object_unref(seen.pixbuf);
  }

  // Declined in the size callback: the header's verdict alone.
  const bool acceptsHeader = headerHasPixels && !tooWide;
  Callbacks declining;
  declining.decline = true;
  const Outcome outcome = Load(module, data, size, 7, &declining);
  FUZZ_REQUIRE(outcome.ok == acceptsHeader);
  FUZZ_REQUIRE(declining.sizeCalls == (acceptsHeader ? 1 : 0) && declining.preparedCalls == 0);
  return 0;
}
