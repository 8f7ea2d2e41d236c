// Fitting the status text into the label's width.
#include "converter/status_line.h"

#include <algorithm>

namespace {

const wchar_t kEllipsis = L'…';

bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Moves a cut at `position` in `text` off the middle of a surrogate pair,
// towards `step` (-1 or +1).
size_t OffSurrogate(const std::wstring& text, size_t position, int step) {
  while (position > 0 && position < text.size() && IsLowSurrogate(text[position])) position += step;
  return position;
}

std::wstring Shortened(const std::wstring& prefix, const std::wstring& name, size_t head, size_t tail) {
  head = OffSurrogate(name, head, -1);
  const size_t tailStart = OffSurrogate(name, name.size() - tail, +1);
  return prefix + name.substr(0, head) + kEllipsis + name.substr(tailStart);
}

// The largest n in [0, most] for which fits(n) holds, fits being monotone
// and fits(0) assumed; 0 when none larger fits.
template <class Fits>
size_t LargestFitting(size_t most, const Fits& fits) {
  size_t low = 0, high = most;
  while (low < high) {
    const size_t middle = low + (high - low + 1) / 2;
    if (fits(middle))
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

}  // namespace

std::wstring FittedStatus(const std::wstring& prefix, const std::wstring& name, int room, const TextMeasure& width) {
  std::wstring whole = prefix + name;
  if (width(whole) <= room || name.size() < 2) return whole;
  const auto fitsIn = [&](size_t head, size_t tail) { return width(Shortened(prefix, name, head, tail)) <= room; };
  // At least one character goes, so the head and the tail together keep
  // fewer than the whole name.
  const size_t tail = std::min(kStatusKeptEnd, name.size() - 1);
  if (fitsIn(0, tail)) {
    const size_t head = LargestFitting(name.size() - 1 - tail, [&](size_t h) { return fitsIn(h, tail); });
    return Shortened(prefix, name, head, tail);
  }
  const size_t shorterTail = LargestFitting(tail, [&](size_t t) { return fitsIn(0, t); });
  return Shortened(prefix, name, 0, shorterTail);
}
