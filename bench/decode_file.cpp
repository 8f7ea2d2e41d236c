// decode_file FILE REPEATS: the library on one CBF file, for bench/python_bench.py
// to set beside the Python package on the same file. Prints the best of
// REPEATS decodes, in seconds, of two ways, each allocating its block every
// time as a program does per picture:
//   dib SECONDS   DecodeCbf: bottom-up DIB rows, as cbf2bmp decodes
//   rgb SECONDS   DecodeCbfRgbInto: top-down red-green-blue rows, as cbfconv.decode
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "cbf/cbf.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Decode>
double BestSeconds(int repeats, Decode decode) {
  double best = 1e9;
  for (int i = 0; i < repeats; ++i) {
    const Clock::time_point start = Clock::now();
    if (!decode()) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: decode_file FILE REPEATS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int repeats = std::atoi(argv[2]);
  const double dib = BestSeconds(repeats, [&] {
    cbf::DibImage image;
    return cbf::DecodeCbfFile(file.data(), file.size(), &image) == cbf::CbfResult::Ok;
  });
  const double rgb = BestSeconds(repeats, [&] {
    cbf::CbfPicture picture;
    if (cbf::ProbeCbf(file.data(), file.size(), &picture) != cbf::CbfResult::Ok) return false;
    const size_t size = static_cast<size_t>(cbf::RgbRowsSize(picture));
    const std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    return cbf::DecodeCbfRgbInto(picture, file.data(), file.size(), block.get(), size_t{picture.header.width} * 3,
                                 size) == cbf::CbfResult::Ok;
  });
  if (dib < 0 || rgb < 0) {
    std::fprintf(stderr, "decode_file: %s does not decode\n", argv[1]);
    return 1;
  }
  std::printf("dib %.9f\nrgb %.9f\n", dib, rgb);
  return 0;
}
