// cbf2bmp: converts CBF pictures into 24-bit BMP files.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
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

// Each thread keeps its buffers from one file to the next. A new block of
// several megabytes per file would cost a page fault for every 4 KiB of it,
// and the page faults of all threads of a process wait for the same lock.
struct Buffers {
  std::vector<uint8_t> input;
  std::unique_ptr<uint8_t[]> bits;
  size_t bitsCapacity = 0;
};

// The picture in `bytes` decoded into buffers->bits; its info header in `*info`.
cbf::CbfResult Decode(const std::vector<uint8_t>& bytes, Buffers* buffers, cbf::BitmapInfoHeader* info) {
  cbf::CbfHeader header;
  cbf::CbfVariant variant;
  cbf::CbfResult result = cbf::ReadCbfHeader(bytes.data(), bytes.size(), &header, &variant);
  if (result == cbf::CbfResult::Ok) result = cbf::CheckCbfHeader(header);
  if (result != cbf::CbfResult::Ok) return result;
  *info = cbf::InfoHeaderFor(header);
  if (buffers->bitsCapacity < info->biSizeImage) {
    buffers->bits.reset(new (std::nothrow) uint8_t[info->biSizeImage]);
    buffers->bitsCapacity = buffers->bits ? info->biSizeImage : 0;
    if (!buffers->bits) return cbf::CbfResult::OutOfMemory;
  }
  const size_t headerSize = cbf::HeaderSize(variant);
  return cbf::DecodeCbfInto(header, bytes.data() + headerSize, bytes.size() - headerSize, buffers->bits.get(),
                            info->biSizeImage);
}

// Converts one file; on failure returns false with the reason in `*why`.
bool ConvertOne(const tools::Path& input, const tools::Path& outputDir, std::string* why) {
  thread_local Buffers buffers;
  // Room for the whole file at once rather than growing to it step by step
  // (the size is only a hint: the reading does not rely on it).
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(input, ignored);
  if (!ignored && size > buffers.input.capacity() && size < (std::uintmax_t{1} << 30)) {
    try {
      buffers.input.reserve(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      // Reading will find out whether there is memory enough.
    }
  }
  const tools::ReadStatus read = tools::ReadWholeFile(input, &buffers.input);
  if (read != tools::ReadStatus::Ok) {
    *why = tools::ReadStatusText(read);
    return false;
  }
  cbf::BitmapInfoHeader info;
  const cbf::CbfResult result = Decode(buffers.input, &buffers, &info);
  if (result != cbf::CbfResult::Ok) {
    *why = cbf::CbfResultText(result);
    return false;
  }
  const auto headers = cbf::BmpHeadersBytes(info);
  const tools::Path output = tools::OutputPathFor(input, outputDir, ".bmp");
  std::string error;
  if (!tools::WriteFileAtomically(output, {{headers.data(), headers.size()}, {buffers.bits.get(), info.biSizeImage}},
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
