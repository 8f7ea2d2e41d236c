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
    "  -o DIR      write the BMP files into DIR (default: the current folder)\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "An existing BMP file of the same name is replaced. Exit status: 0 when\n"
    "every FILE was converted, 1 when any was not, 2 for a usage error.\n";

// Converts one file; on failure returns false with the reason in `*why`.
bool ConvertOne(const tools::Path& input, const tools::Path& outputDir, std::string* why) {
  std::vector<uint8_t> bytes;
  const tools::ReadStatus read = tools::ReadWholeFile(input, &bytes);
  if (read != tools::ReadStatus::Ok) {
    *why = tools::ReadStatusText(read);
    return false;
  }
  cbf::DibImage image;
  const cbf::CbfResult result = cbf::DecodeCbfFile(bytes.data(), bytes.size(), &image);
  if (result != cbf::CbfResult::Ok) {
    *why = cbf::CbfResultText(result);
    return false;
  }
  bytes = {};  // the input is no longer needed while the output is written
  const auto headers = cbf::BmpHeadersBytes(image.info);
  const tools::Path output = tools::OutputPathFor(input, outputDir, ".bmp");
  std::string error;
  if (!tools::WriteFileAtomically(output, {{headers.data(), headers.size()}, {image.bits.get(), image.bitsSize}},
                                  &error)) {
    *why = "cannot write " + tools::Display(output) + ": " + error;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return tools::RunTool({"cbf2bmp", kUsage, CBF_VERSION, {}, nullptr, ConvertOne}, argc, argv);
}
