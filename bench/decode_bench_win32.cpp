// decode_bench: the decoding benchmark for the Windows build, which has no
// Google Benchmark. Times each decoder in rounds of about a twentieth of a
// second and keeps the best of 25: the best of many short stretches is the
// closest to an undisturbed run on a machine whose host takes processor
// time back in bursts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "decode_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsPerDecode(bench::Decoder decoder, const bench::DecodeCase& c, const uint8_t* from, uint8_t* to) {
  constexpr double kRoundSeconds = 0.05;
  constexpr int kRounds = 25;
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    long decodes = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
      bench::DecodeOnce(decoder, c, from, to);
      ++decodes;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kRoundSeconds);
    best = std::min(best, elapsed / decodes);
  }
  return best;
}

}  // namespace

int main() {
  const std::vector<bench::DecodeCase> cases = bench::MakeDecodeCases();
  size_t largest = 0;
  for (const bench::DecodeCase& c : cases) largest = std::max(largest, c.dibBytes);
  std::unique_ptr<uint8_t[]> from(new uint8_t[largest]()), to(new uint8_t[largest]());

  std::vector<bench::TableRow> rows;
  for (const bench::DecodeCase& c : cases) {
    bench::TableRow row{&c, {}, bench::PeakBytes(bench::Decoder::Library, c),
                        bench::PeakBytes(bench::Decoder::Textbook, c)};
    if (!bench::DecodeOnce(bench::Decoder::Library, c, from.get(), to.get())) {
      std::fprintf(stderr, "%s does not decode\n", c.name.c_str());
      continue;
    }
    for (size_t i = 0; i < bench::kDecoderCount; ++i) row.secondsPerDecode[i] = SecondsPerDecode(bench::kDecoders[i], c, from.get(), to.get());
    std::fprintf(stderr, "%s done\n", c.name.c_str());
    rows.push_back(row);
  }
  bench::PrintTable(rows, "Decoding, best of 25 rounds (own harness)");
  return 0;
}
