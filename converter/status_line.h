// status_line.h — the status text "prefix + file name" fitted into a width:
// a name too long for it loses characters from its middle, shown by "…",
// and keeps its end, where names that differ usually differ (a number, the
// extension).
#pragma once

#include <functional>
#include <string>

// Pixels a text takes on one line.
using TextMeasure = std::function<int(const std::wstring& text)>;

// prefix + name when it fits in `room` pixels; else prefix + the name's
// start + "…" + its end, with as much of the start as fits and up to
// kStatusKeptEnd characters of the end (fewer only when even the bare end
// does not fit). Never splits a surrogate pair.
std::wstring FittedStatus(const std::wstring& prefix, const std::wstring& name, int room, const TextMeasure& width);

constexpr size_t kStatusKeptEnd = 10;
