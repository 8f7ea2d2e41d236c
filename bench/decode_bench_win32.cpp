// decode_bench: the decoding benchmark for the Windows build, which has no
// Google Benchmark. Times each decoder in rounds of about a twentieth of a
// second and keeps the best of 25: the best of many short stretches is the
// closest to an undisturbed run on a machine whose host takes processor
// time back in bursts. The decoders of a picture take their rounds in
// turn, so that a busy stretch of the machine falls on all of them alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/decode_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per decode in one round.
double RoundSeconds(bench::Decoder decoder, const bench::DecodeCase& c, const uint8_t* from, uint8_t* to) {
  constexpr double kRoundSeconds = 0.05;
  long decodes = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0;
  do {
    bench::DecodeOnce(decoder, c, from, to);
    ++decodes;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < kRoundSeconds);
  return elapsed / decodes;
}

// The best round of each decoder, indexed like bench::kDecoders.
void BestSeconds(const bench::DecodeCase& c, const uint8_t* from, uint8_t* to, double* best) {
  constexpr int kRounds = 25;
  for (size_t i = 0; i < bench::kDecoderCount; ++i) best[i] = 1e30;
  for (int round = 0; round < kRounds; ++round)
    for (size_t i = 0; i < bench::kDecoderCount; ++i)
      best[i] = std::min(best[i], RoundSeconds(bench::kDecoders[i], c, from, to));
}

}  // namespace

int main() {
  const std::vector<bench::DecodeCase> cases = bench::MakeDecodeCases();
  size_t largest = 0;
  for (const bench::DecodeCase& c : cases) largest = std::max(largest, c.dibBytes);
  std::unique_ptr<uint8_t[]> from(new uint8_t[largest]()), to(new uint8_t[largest]());

  std::vector<bench::TableRow> rows;
  for (const bench::DecodeCase& c : cases) {
    bench::TableRow row{
        &c, {}, bench::PeakBytes(bench::Decoder::Library, c), bench::PeakBytes(bench::Decoder::Textbook, c)};
    if (!bench::DecodeOnce(bench::Decoder::Library, c, from.get(), to.get())) {
      std::fprintf(stderr, "%s does not decode\n", c.name.c_str());
      continue;
    }
    BestSeconds(c, from.get(), to.get(), row.secondsPerDecode);
    std::fprintf(stderr, "%s done\n", c.name.c_str());
    rows.push_back(row);
  }
  bench::PrintTable(rows, "Decoding, best of 25 rounds taken in turn (own harness)");
  return 0;
}
