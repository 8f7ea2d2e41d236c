// web_decode_bench: DecodeCbfInto on photo-like CBF1 and CBF3 pictures at
// 1920x1080, one program built three times by bench/web_bench.sh: natively
// (each code path this processor runs) and as WebAssembly with and without
// SIMD (run by Node; CBF_WASM_BUILD names the build).
// Prints one line per picture and path: the best of many short stretches,
// in MB/s of DIB written.
//   web_decode_bench [SECONDS_PER_CASE]   (default 2)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "cbf/code_paths.h"
#include "testsupport/pictures.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fastest of many stretches of about 50 ms each: the closest to an
// undisturbed run on a shared machine.
double BestMegabytesPerSecond(const cbf::CbfPicture& picture, const cbf::EncodedBytes& file, uint8_t* bits,
                              double seconds) {
  double best = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    int decodes = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
      if (cbf::DecodeCbfInto(picture, file.bytes.get(), file.size, bits, picture.bitsSize) != cbf::CbfResult::Ok) {
        std::fprintf(stderr, "decoding failed\n");
        std::exit(1);
      }
      ++decodes;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.05);
    best = std::max(best, decodes * static_cast<double>(picture.bitsSize) / elapsed / 1e6);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
#ifdef CBF_WASM_BUILD
  const char* build = CBF_WASM_BUILD;
#else
  const char* build = "native";
#endif
  const cbf::DibImage image = pictures::MakePicture(pictures::PictureKind::Photo, 1920, 1080, 1);
  for (const cbf::CbfVariant variant : {cbf::CbfVariant::Cbf1, cbf::CbfVariant::Cbf3}) {
    cbf::EncodedBytes file;
    cbf::CbfPicture picture;
    if (cbf::EncodeCbf(image, variant, {}, &file) != cbf::CbfResult::Ok ||
        cbf::ProbeCbf(file.bytes.get(), file.size, &picture) != cbf::CbfResult::Ok) {
      std::fprintf(stderr, "cannot encode the picture\n");
      return 1;
    }
    std::vector<uint8_t> bits(picture.bitsSize);
    for (const cbf::CodePath path : cbf::kCodePaths) {
      if (!cbf::UseCodePath(path)) continue;
      std::printf("%-13s %-8s photo-1920x1080 %s  %7.0f MB/s\n", build, cbf::CodePathName(path),
                  variant == cbf::CbfVariant::Cbf1 ? "CBF1" : "CBF3",
                  BestMegabytesPerSecond(picture, file, bits.data(), seconds));
      std::fflush(stdout);
    }
  }
  return 0;
}
