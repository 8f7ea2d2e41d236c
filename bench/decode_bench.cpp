// decode_bench: the decoding benchmark, on Google Benchmark. Prints Google
// Benchmark's own lines, then the tables (best of the repetitions): the
// decoders, and the LZSS stage beside LZ4.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/decode_bench_lz4.h"
#include "bench/decode_cases.h"

namespace {

using bench::DecodeCase;
using bench::Decoder;

// Many short repetitions rather than a few long ones: the host of this
// kind of machine takes processor time back in bursts, and the best of
// many short stretches is the closest to an undisturbed run, for every
// decoder alike.
constexpr int kRepetitions = 40;
constexpr double kSecondsPerRepetition = 0.1;

std::string BenchmarkName(const DecodeCase& c, const char* what) { return c.name + "/" + what; }
std::string BenchmarkName(const DecodeCase& c, Decoder decoder) {
  return BenchmarkName(c, bench::DecoderName(decoder));
}

// One benchmark: `run` once per iteration, `bytes` of output each time.
template <class Run>
void Register(const std::string& name, size_t bytes, Run run) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [bytes, run](benchmark::State& state) {
                                 for (auto _ : state)
                                   if (!run()) state.SkipWithError("decoding failed");
                                 state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
                               })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(kRepetitions)
      ->MinTime(kSecondsPerRepetition)
      ->UseRealTime();
}

constexpr const char* kLzssStage = "lzss-stage";
constexpr const char* kLz4 = "lz4";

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
  const std::vector<bench::LzssBeside> beside = bench::MakeLzssBeside(cases);
  size_t largest = 0;
  for (const DecodeCase& c : cases) largest = std::max(largest, c.dibBytes);
  for (const bench::LzssBeside& b : beside) largest = std::max(largest, b.outputBytes);
  std::unique_ptr<uint8_t[]> from(new uint8_t[largest]()), to(new uint8_t[largest]());

  for (const DecodeCase& c : cases)
    for (Decoder decoder : bench::kDecoders)
      Register(BenchmarkName(c, decoder), c.dibBytes,
               [&c, decoder, &from, &to] { return bench::DecodeOnce(decoder, c, from.get(), to.get()); });
  for (const bench::LzssBeside& b : beside) {
    Register(BenchmarkName(*b.input, kLzssStage), b.outputBytes,
             [&b, &to] { return bench::ExpandWithLzssStage(b, to.get()); });
    Register(BenchmarkName(*b.input, kLz4), b.outputBytes, [&b, &to] { return bench::ExpandWithLz4(b, to.get()); });
  }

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

  std::vector<bench::LzssBesideRow> besideRows;
  for (const bench::LzssBeside& b : beside) {
    const auto lzss = reporter.best.find(BenchmarkName(*b.input, kLzssStage));
    const auto lz4 = reporter.best.find(BenchmarkName(*b.input, kLz4));
    if (lzss != reporter.best.end() && lz4 != reporter.best.end())
      besideRows.push_back({&b, lzss->second, lz4->second});
  }
  bench::PrintLzssBesideTable(besideRows,
                              "The LZSS stage beside LZ4 (LZ4HC at its highest level on the same output, "
                              "LZ4_decompress_safe), same repetitions");
  benchmark::Shutdown();
  return 0;
}
