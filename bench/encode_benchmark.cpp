// Encoding benchmark: compressed size and speed of EncodeCbf on each
// generated picture, both variants, against the same pipeline with the
// greedy LZSS writer of greedy_lzss.h; then bmp2cbf's default (the smaller
// of both variants); last the files cbf2bmp writes, assembled in memory: the
// BMP file, and the PNG file at every zlib level. Speeds are megabytes of
// picture (width*height*3) per second. After Google Benchmark's own report
// two Markdown tables follow.
//   encode_benchmark [Google Benchmark options, e.g. --benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/greedy_lzss.h"
#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "cbf/encode_steps.h"
#include "cbf/stages.h"
#include "formats/png_writer.h"
#include "testsupport/pictures.h"

namespace {

using cbf::CbfVariant;

// A recipe with the image made from it. bytes() counts three bytes per pixel and no row padding,
// so 800x600 is 1,440,000; it is the base of the speeds for all the output formats, which keeps
// them comparable.
struct Picture {
  pictures::PictureRecipe recipe;
  cbf::DibImage image;
  double bytes() const { return 3.0 * recipe.width * recipe.height; }
};

// The names MethodName gives these become the last part of the benchmark names, by which the
// tables find their results.
enum class Method { Optimal, Greedy, SmallerOfBoth };

const char* MethodName(Method method) {
  switch (method) {
    case Method::Optimal: return "optimal";
    case Method::Greedy: return "greedy";
    case Method::SmallerOfBoth: return "smaller-of-both";
  }
  return "?";
}

// The greedy writer in the same pipeline: same payload, same header size.
size_t EncodeGreedy(const cbf::DibImage& image, CbfVariant variant) {
  cbf::EncodedBytes payload;
  // Zero stands for failure in all three size functions; Encode turns it into a benchmark error.
  if (cbf::EncodePayload(image, variant, &payload) != cbf::CbfResult::Ok) return 0;
  std::vector<uint8_t> stream;
  bench::GreedyLzssEncode(payload.bytes.get(), payload.size, &stream);
  // No file is put together: the header size plus the stream length is the size the file would
  // have.
  return cbf::HeaderSize(variant) + stream.size();
}

size_t EncodeOptimal(const cbf::DibImage& image, CbfVariant variant) {
  cbf::EncodedBytes file;
  return cbf::EncodeCbf(image, variant, {}, &file) == cbf::CbfResult::Ok ? file.size : 0;
}

// The smaller of both variants as the library gives it: one after the
// other on this thread. bmp2cbf takes the same steps with CBF1 on a second
// thread, so its time is about that of the slower variant alone.
size_t EncodeSmaller(const cbf::DibImage& image) {
  cbf::EncodedBytes file;
  return cbf::EncodeSmallerCbf(image, {}, &file) == cbf::CbfResult::Ok ? file.size : 0;
}

// Times one method on one picture. The size left by the last iteration is the one checked and
// reported. SmallerOfBoth ignores `variant`, since EncodeSmaller takes only the image.
void Encode(benchmark::State& state, const Picture* picture, CbfVariant variant, Method method) {
  size_t size = 0;
  for (auto _ : state) {
    switch (method) {
      case Method::Optimal: size = EncodeOptimal(picture->image, variant); break;
      case Method::Greedy: size = EncodeGreedy(picture->image, variant); break;
      case Method::SmallerOfBoth: size = EncodeSmaller(picture->image); break;
    }
    // Marks each iteration's size as used, because only the last one is read after the loop.
    benchmark::DoNotOptimize(size);
  }
  if (size == 0) state.SkipWithError("encoding failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * picture->bytes()));
  // TableReporter reads this counter with at(), so a benchmark that finishes without an error has
  // to set it.
  state.counters["size"] = static_cast<double>(size);
}

// The BMP file as cbf2bmp writes it: its headers, then the rows as decoded.
void WriteBmp(benchmark::State& state, const Picture* picture) {
  // Declared outside the loop so that its capacity is used again: after the first iteration the
  // timing is mostly copying rather than allocation.
  std::vector<uint8_t> file;
  for (auto _ : state) {
    const auto headers = cbf::BmpHeadersBytes(picture->image.info);
    file.assign(headers.begin(), headers.end());
    file.insert(file.end(), picture->image.bits.get(), picture->image.bits.get() + picture->image.bitsSize);
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * picture->bytes()));
  state.counters["size"] = static_cast<double>(file.size());
}

void WritePng(benchmark::State& state, const Picture* picture, int level) {
  std::vector<uint8_t> file;
  for (auto _ : state) {
    if (tools::EncodePng(picture->image.info, picture->image.bits.get(), level, 1, &file) != tools::PngWriteResult::Ok)
      file.clear();
    benchmark::DoNotOptimize(file.data());
  }
  if (file.empty()) state.SkipWithError("PNG encoding failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * picture->bytes()));
  state.counters["size"] = static_cast<double>(file.size());
}

// This helper and the two other run-name functions serve both registration and lookup. Building a
// name by hand in one of those places would make its row vanish from the table.
std::string BmpRunName(const Picture& picture) { return pictures::RecipeName(picture.recipe) + "/BMP/write"; }

std::string PngRunName(const Picture& picture, int level) {
  return pictures::RecipeName(picture.recipe) + "/PNG/level-" + std::to_string(level);
}

std::string VariantName(CbfVariant variant) { return variant == CbfVariant::Cbf1 ? "CBF1" : "CBF3"; }

std::string RunName(const Picture& picture, const std::string& variant, Method method) {
  return pictures::RecipeName(picture.recipe) + "/" + variant + "/" + MethodName(method);
}

// A size of 0 means that nothing was recorded; the table printers leave such rows out.
struct Result {
  double size = 0;
  double megabytesPerSecond = 0;
  bool fromMedian = false;
};

// Keeps every benchmark's size and speed for the closing table: the median
// when repetitions are asked for (--benchmark_repetitions=N), else the run.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, Result> results;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions the library also reports aggregates such as mean and standard deviation;
      // of these only the median is wanted.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Runs that ended in an error are dropped before their counters are read, so a failed
      // benchmark has no entry.
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      Result& result = results[run.run_name.function_name];  // the name as registered, without suffixes
      // Once a median is stored, a single run cannot replace it, whichever order the reports come
      // in. Without a median, the last run reported stays.
      if (result.fromMedian && !median) continue;
      // The bytes_per_second counter comes from SetBytesProcessed; dividing by 1e6 makes it
      // megabytes.
      result = {run.counters.at("size"), run.counters.at("bytes_per_second") / 1e6, median};
    }
  }
};

// A name with no entry, for instance one excluded by a benchmark filter, gives a Result of size 0
// instead of an error.
Result Find(const TableReporter& reporter, const std::string& name) {
  const auto it = reporter.results.find(name);
  return it == reporter.results.end() ? Result{} : it->second;
}

void PrintTable(const std::vector<Picture>& pictures, const TableReporter& reporter) {
  auto find = [&](const std::string& name) { return Find(reporter, name); };
  std::printf("\n| picture | variant | greedy bytes | bytes | smaller than greedy | MB/s | greedy MB/s |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|\n");
  for (const Picture& picture : pictures) {
    for (CbfVariant variant : {CbfVariant::Cbf1, CbfVariant::Cbf3}) {
      const Result optimal = find(RunName(picture, VariantName(variant), Method::Optimal));
      const Result greedy = find(RunName(picture, VariantName(variant), Method::Greedy));
      if (optimal.size == 0 || greedy.size == 0) continue;
      std::printf("| %s | %s | %.0f | %.0f | %.2f %% | %.1f | %.1f |\n", pictures::RecipeName(picture.recipe).c_str(),
                  VariantName(variant).c_str(), greedy.size, optimal.size, 100.0 * (1.0 - optimal.size / greedy.size),
                  optimal.megabytesPerSecond, greedy.megabytesPerSecond);
    }
    const Result smaller = find(RunName(picture, "default", Method::SmallerOfBoth));
    if (smaller.size != 0)
      std::printf("| %s | smaller of both, one thread | | %.0f | | %.1f | |\n",
                  pictures::RecipeName(picture.recipe).c_str(), smaller.size, smaller.megabytesPerSecond);
  }
}

// Bytes and speed of every output file; PNG sizes also against the
// smallest, that of level 9.
void PrintOutputTable(const std::vector<Picture>& pictures, const TableReporter& reporter) {
  std::printf("\n| picture | file | bytes | of level 9 | MB/s |\n");
  std::printf("|---|---|---:|---:|---:|\n");
  for (const Picture& picture : pictures) {
    const std::string name = pictures::RecipeName(picture.recipe);
    const Result bmp = Find(reporter, BmpRunName(picture));
    if (bmp.size != 0) std::printf("| %s | BMP | %.0f | | %.1f |\n", name.c_str(), bmp.size, bmp.megabytesPerSecond);
    // Looked up once per picture as the divisor for its PNG rows. The column heading says level 9,
    // so it holds only while kMaxPngLevel is 9.
    const Result smallest = Find(reporter, PngRunName(picture, tools::kMaxPngLevel));
    for (int level = tools::kMinPngLevel; level <= tools::kMaxPngLevel; ++level) {
      const Result png = Find(reporter, PngRunName(picture, level));
      if (png.size == 0) continue;
      // If the top level was not run, the ratio prints as 0.000 and the other columns still hold.
      const double ofSmallest = smallest.size != 0 ? png.size / smallest.size : 0.0;
      std::printf("| %s | PNG level %d | %.0f | %.3f | %.1f |\n", name.c_str(), level, png.size, ofSmallest,
                  png.megabytesPerSecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Picture> pictures;
  for (const pictures::PictureRecipe& recipe : pictures::BenchmarkPictures())
    pictures.push_back({recipe, pictures::MakePicture(recipe.kind, recipe.width, recipe.height, recipe.seed)});
  for (const Picture& picture : pictures) {
    for (CbfVariant variant : {CbfVariant::Cbf1, CbfVariant::Cbf3})
      for (Method method : {Method::Optimal, Method::Greedy})
        benchmark::RegisterBenchmark(RunName(picture, VariantName(variant), method).c_str(), Encode, &picture, variant,
                                     method)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(RunName(picture, "default", Method::SmallerOfBoth).c_str(), Encode, &picture,
                                 CbfVariant::Cbf3, Method::SmallerOfBoth)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const Picture& picture : pictures) {
    benchmark::RegisterBenchmark(BmpRunName(picture).c_str(), WriteBmp, &picture)->Unit(benchmark::kMillisecond);
    for (int level = tools::kMinPngLevel; level <= tools::kMaxPngLevel; ++level)
      benchmark::RegisterBenchmark(PngRunName(picture, level).c_str(), WritePng, &picture, level)
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(pictures, reporter);
  PrintOutputTable(pictures, reporter);
  benchmark::Shutdown();
  return 0;
}
