// decode_bench: the decoding benchmark, on Google Benchmark. Prints Google
// Benchmark's own lines, then the table (best of the repetitions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decode_cases.h"

namespace {

using bench::DecodeCase;
using bench::Decoder;

// Many short repetitions rather than a few long ones: the host of this
// kind of machine takes processor time back in bursts, and the best of
// many short stretches is the closest to an undisturbed run, for every
// decoder alike.
constexpr int kRepetitions = 40;
constexpr double kSecondsPerRepetition = 0.1;

std::string BenchmarkName(const DecodeCase& c, Decoder decoder) {
  return c.name + "/" + bench::DecoderName(decoder);
}

// Keeps the fastest repetition of every benchmark, in seconds per decode.
class BestTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [entry, added] = best.emplace(run.run_name.function_name, seconds);
      if (!added) entry->second = std::min(entry->second, seconds);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of all benchmarks interleaved at random unless told
  // otherwise: on a shared machine the load changes, and the ratios should
  // compare decoders measured over the same stretch of time.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  const std::vector<DecodeCase> cases = bench::MakeDecodeCases();
  size_t largest = 0;
  for (const DecodeCase& c : cases) largest = std::max(largest, c.dibBytes);
  std::unique_ptr<uint8_t[]> from(new uint8_t[largest]()), to(new uint8_t[largest]());

  for (const DecodeCase& c : cases)
    for (Decoder decoder : bench::kDecoders)
      benchmark::RegisterBenchmark(BenchmarkName(c, decoder).c_str(),
                                   [&c, decoder, &from, &to](benchmark::State& state) {
                                     for (auto _ : state)
                                       if (!bench::DecodeOnce(decoder, c, from.get(), to.get()))
                                         state.SkipWithError("decoding failed");
                                     state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.dibBytes));
                                   })
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(kRepetitions)
          ->MinTime(kSecondsPerRepetition)
          ->UseRealTime();

  BestTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::vector<bench::TableRow> rows;
  for (const DecodeCase& c : cases) {
    bench::TableRow row{&c, {}, bench::PeakBytes(Decoder::Library, c), bench::PeakBytes(Decoder::Textbook, c)};
    bool complete = true;
    for (size_t i = 0; i < bench::kDecoderCount; ++i) {
      const auto found = reporter.best.find(BenchmarkName(c, bench::kDecoders[i]));
      complete = complete && found != reporter.best.end();
      if (complete) row.secondsPerDecode[i] = found->second;
    }
    if (complete) rows.push_back(row);
  }
  const std::string title =
      "Decoding, best of " + std::to_string(kRepetitions) + " interleaved repetitions (Google Benchmark)";
  bench::PrintTable(rows, title.c_str());
  benchmark::Shutdown();
  return 0;
}
