#include "bench/decode_cases.h"

#include <cstdio>
#include <cstring>

#include "bench/heap_counter.h"
#include "cbf/cbf_encode.h"
#include "testsupport/encoded_file.h"
#include "testsupport/pictures.h"
#include "testsupport/textbook_decode.h"

namespace bench {

std::vector<DecodeCase> MakeDecodeCases() {
  std::vector<DecodeCase> cases;
  for (const pictures::PictureRecipe& recipe : pictures::BenchmarkPictures()) {
    const cbf::DibImage picture = pictures::MakePicture(recipe.kind, recipe.width, recipe.height, recipe.seed);
    for (cbf::CbfVariant variant : {cbf::CbfVariant::Cbf1, cbf::CbfVariant::Cbf3}) {
      DecodeCase c;
      c.name = pictures::RecipeName(recipe) + (variant == cbf::CbfVariant::Cbf1 ? " CBF1" : " CBF3");
      if (cbftest::EncodeCbfBytes(picture, variant, {}, &c.file) != cbf::CbfResult::Ok) {
        // A picture that cannot be encoded is reported and left out, so the benchmark goes on with
        // the others.
        std::fprintf(stderr, "cannot encode %s\n", c.name.c_str());
        continue;
      }
      c.dibBytes = picture.bitsSize;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

const char* DecoderName(Decoder decoder) {
  switch (decoder) {
    case Decoder::Textbook: return "textbook";
    case Decoder::Library: return "library";
    case Decoder::LibraryInto: return "library-into-block";
    case Decoder::Memcpy: return "memcpy";
  }
  return "?";
}

bool DecodeOnce(Decoder decoder, const DecodeCase& c, const uint8_t* from, uint8_t* to) {
  cbf::DibImage image;
  switch (decoder) {
    case Decoder::Textbook: return textbook::DecodeCbfFile(c.file.data(), c.file.size(), &image) == cbf::CbfResult::Ok;
    case Decoder::Library: return cbf::DecodeCbfFile(c.file.data(), c.file.size(), &image) == cbf::CbfResult::Ok;
    case Decoder::LibraryInto: {
      cbf::CbfPicture picture;
      if (cbf::ProbeCbf(c.file.data(), c.file.size(), &picture) != cbf::CbfResult::Ok) return false;
      return cbf::DecodeCbfInto(picture, c.file.data(), c.file.size(), to, c.dibBytes) == cbf::CbfResult::Ok;
    }
    case Decoder::Memcpy: std::memcpy(to, from, c.dibBytes); return true;
  }
  return false;
}

// Passes null for both buffers, so it suits only Textbook and Library, which decode into the local
// image; LibraryInto and Memcpy would use the null pointers.
size_t PeakBytes(Decoder decoder, const DecodeCase& c) {
  return PeakHeapDuring([&] { DecodeOnce(decoder, c, nullptr, nullptr); });
}

void PrintTable(const std::vector<TableRow>& rows, const char* title) {
  std::printf("\n%s\n\n", title);
  std::printf(
      "| input | textbook MB/s | library MB/s | library ÷ textbook | into a ready block MB/s "
      "| memcpy MB/s | of memcpy | library peak | textbook peak |\n");
  std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const TableRow& row : rows) {
    const double mb = static_cast<double>(row.input->dibBytes) / 1e6;
    const double textbook = mb / row.secondsPerDecode[0];
    const double library = mb / row.secondsPerDecode[1];
    const double into = mb / row.secondsPerDecode[2];
    const double memcpy = mb / row.secondsPerDecode[3];
    const double extraKiB = (static_cast<double>(row.libraryPeakBytes) - row.input->dibBytes) / 1024;
    std::printf("| %s | %.0f | %.0f | %.2f | %.0f | %.0f | %.0f %% | DIB + %.1f KiB | %.2f DIB |\n",
                row.input->name.c_str(), textbook, library, library / textbook, into, memcpy, 100 * library / memcpy,
                extraKiB, static_cast<double>(row.textbookPeakBytes) / row.input->dibBytes);
  }
  std::fflush(stdout);
}

}  // namespace bench
