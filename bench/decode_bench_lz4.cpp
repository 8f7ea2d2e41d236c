#include "bench/decode_bench_lz4.h"

#include <lz4.h>
#include <lz4hc.h>

#include <cstdio>

#include "cbf/cbf.h"
#include "cbf/stages.h"

namespace bench {

std::vector<LzssBeside> MakeLzssBeside(const std::vector<DecodeCase>& cases) {
  std::vector<LzssBeside> result;
  for (const DecodeCase& c : cases) {
    cbf::CbfPicture picture;
    if (cbf::ProbeCbf(c.file.data(), c.file.size(), &picture) != cbf::CbfResult::Ok) continue;
    const size_t outputBytes = picture.variant == cbf::CbfVariant::Cbf1
                                   ? size_t{picture.header.width} * picture.header.height * 3
                                   : picture.header.runSize;
    LzssBeside beside{&c, c.file.data() + picture.streamOffset, picture.header.packedSize, outputBytes, {}};
    std::vector<uint8_t> output(outputBytes);
    if (!ExpandWithLzssStage(beside, output.data())) continue;
    const int inputSize = static_cast<int>(outputBytes);
    beside.lz4.resize(static_cast<size_t>(LZ4_compressBound(inputSize)));
    const int packed =
        LZ4_compress_HC(reinterpret_cast<const char*>(output.data()), reinterpret_cast<char*>(beside.lz4.data()),
                        inputSize, static_cast<int>(beside.lz4.size()), LZ4HC_CLEVEL_MAX);
    if (packed <= 0) continue;
    beside.lz4.resize(static_cast<size_t>(packed));
    result.push_back(std::move(beside));
  }
  return result;
}

bool ExpandWithLzssStage(const LzssBeside& c, uint8_t* to) {
  size_t written = 0;
  return cbf::LzssDecode(c.stream, c.streamBytes, to, c.outputBytes, &written) == cbf::LzssResult::Ok &&
         written == c.outputBytes;
}

bool ExpandWithLz4(const LzssBeside& c, uint8_t* to) {
  const int written = LZ4_decompress_safe(reinterpret_cast<const char*>(c.lz4.data()), reinterpret_cast<char*>(to),
                                          static_cast<int>(c.lz4.size()), static_cast<int>(c.outputBytes));
  // A negative result means malformed input and must be ruled out before the cast to size_t.
  return written >= 0 && static_cast<size_t>(written) == c.outputBytes;
}

void PrintLzssBesideTable(const std::vector<LzssBesideRow>& rows, const char* title) {
  std::printf("\n%s\n\n", title);
  std::printf(
      "| input | output bytes | LZSS stream bytes | LZ4HC bytes | LZSS stage ms | LZ4 ms "
      "| LZSS stage MB/s | LZ4 MB/s | LZSS stage ÷ LZ4 time |\n");
  std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const LzssBesideRow& row : rows) {
    const LzssBeside& c = *row.input;
    const double mb = static_cast<double>(c.outputBytes) / 1e6;
    std::printf("| %s | %zu | %zu | %zu | %.2f | %.2f | %.0f | %.0f | %.2f |\n", c.input->name.c_str(), c.outputBytes,
                c.streamBytes, c.lz4.size(), 1e3 * row.lzssSeconds, 1e3 * row.lz4Seconds, mb / row.lzssSeconds,
                mb / row.lz4Seconds, row.lzssSeconds / row.lz4Seconds);
  }
  std::fflush(stdout);
}

}  // namespace bench
