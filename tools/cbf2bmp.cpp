// cbf2bmp: converts CBF pictures into 24-bit BMP files.
#include <cstdio>
#include <string>
#include <vector>

#include "cbf.h"
#include "cli_files.h"
#include "cli_tool.h"

namespace {

constexpr const char* kUsage =
    "Usage: cbf2bmp [-o DIR] FILE...\n"
    "Converts each CBF picture FILE (CBF1 or CBF3) into DIR/NAME.bmp, a 24-bit\n"
    "BMP file, NAME being FILE's name with its extension replaced by .bmp.\n"
    "\n"
    "  -o DIR          write the BMP files into DIR (default: the current folder)\n"
    "  -j, --jobs N    convert up to N files at once (default: one per processor\n"
    "                  core); messages still come in the order of the files\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "An existing BMP file of the same name is replaced. Exit status: 0 when\n"
    "every FILE was converted, 1 when any was not, 2 for a usage error.\n";

// Each thread keeps its buffers from one file to the next: a new block of
// several megabytes per file would cost a page fault for every page of it.
struct Buffers {
  tools::BigBuffer input;
  tools::BigBuffer bits;
};

// The picture in the first `length` bytes of `input` decoded into `*bits`;
// its info header in `*info`.
cbf::CbfResult Decode(const uint8_t* input, size_t length, tools::BigBuffer* bits, cbf::BitmapInfoHeader* info) {
  cbf::CbfHeader header;
  cbf::CbfVariant variant;
  cbf::CbfResult result = cbf::ReadCbfHeader(input, length, &header, &variant);
  if (result == cbf::CbfResult::Ok) result = cbf::CheckCbfHeader(header);
  if (result != cbf::CbfResult::Ok) return result;
  *info = cbf::InfoHeaderFor(header);
  if (!bits->Reserve(info->biSizeImage)) return cbf::CbfResult::OutOfMemory;
  const size_t headerSize = cbf::HeaderSize(variant);
  return cbf::DecodeCbfInto(header, input + headerSize, length - headerSize, bits->data(), info->biSizeImage);
}

// Converts one file; on failure returns false with the reason in `*why`.
bool ConvertOne(const tools::Path& input, const tools::Path& outputDir, std::string* why) {
  thread_local Buffers buffers;
  size_t length = 0;
  const tools::ReadStatus read = tools::ReadWholeFile(input, &buffers.input, &length);
  if (read != tools::ReadStatus::Ok) {
    *why = tools::ReadStatusText(read);
    return false;
  }
  cbf::BitmapInfoHeader info;
  const cbf::CbfResult result = Decode(buffers.input.data(), length, &buffers.bits, &info);
  if (result != cbf::CbfResult::Ok) {
    *why = cbf::CbfResultText(result);
    return false;
  }
  const auto headers = cbf::BmpHeadersBytes(info);
  const tools::Path output = tools::OutputPathFor(input, outputDir, ".bmp");
  std::string error;
  if (!tools::WriteFileAtomically(output, {{headers.data(), headers.size()}, {buffers.bits.data(), info.biSizeImage}},
                                  &error)) {
    *why = "cannot write " + tools::Display(output) + ": " + error;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return tools::RunTool({"cbf2bmp", kUsage, CBF_VERSION, {}, nullptr, ConvertOne, /*parallel=*/true}, argc, argv);
}
