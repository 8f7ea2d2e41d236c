// decode_cases.h — what the decoding benchmark measures and how it reports,
// shared by the Google Benchmark program and the win32 harness.
//
// Every benchmark picture (photo-like, flat-colour, noise; 800x600 and
// 1920x1080) is encoded as CBF1 and CBF3, then decoded by the textbook
// pipeline, by the library's DecodeCbf, and "decoded" by a memcpy of as
// many bytes as the DIB has, the ceiling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cbf/cbf.h"

namespace bench {

struct DecodeCase {
  std::string name;  // "photo-1920x1080 CBF1"
  std::vector<uint8_t> file;
  size_t dibBytes = 0;
};

std::vector<DecodeCase> MakeDecodeCases();

// Library: DecodeCbf, which allocates the DIB; LibraryInto: DecodeCbfInto
// into a block allocated once (as a host's block that is used again).
enum class Decoder { Textbook, Library, LibraryInto, Memcpy };
constexpr Decoder kDecoders[] = {Decoder::Textbook, Decoder::Library, Decoder::LibraryInto, Decoder::Memcpy};
constexpr size_t kDecoderCount = sizeof kDecoders / sizeof kDecoders[0];
const char* DecoderName(Decoder decoder);

// Runs the decoder once on the case; false if it did not decode (the memcpy
// copies `from` to `to`, LibraryInto decodes into `to`; each holds at least
// dibBytes).
bool DecodeOnce(Decoder decoder, const DecodeCase& c, const uint8_t* from, uint8_t* to);

struct TableRow {
  const DecodeCase* input;
  double secondsPerDecode[kDecoderCount];  // indexed like kDecoders
  size_t libraryPeakBytes;
  size_t textbookPeakBytes;
};

// Peak heap bytes of one decode by the decoder (needs heap_counter.cpp).
size_t PeakBytes(Decoder decoder, const DecodeCase& c);

// The table: per input, MB/s of DIB output for each decoder, library /
// textbook, library / memcpy, and the peak bytes each decoder held.
void PrintTable(const std::vector<TableRow>& rows, const char* title);

}  // namespace bench
