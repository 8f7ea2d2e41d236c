// cbf2bmp: converts CBF pictures into 24-bit BMP or PNG files.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cbf.h"
#include "cli_files.h"
#include "cli_tool.h"
#include "png_writer.h"

namespace {

constexpr const char* kUsage =
    "Usage: cbf2bmp [--png] [--png-level N] [-o DIR] FILE...\n"
    "Converts each CBF picture FILE (CBF1 or CBF3) into DIR/NAME.bmp, a 24-bit\n"
    "BMP file, NAME being FILE's name with its extension replaced by .bmp.\n"
    "\n"
    "  --png           write DIR/NAME.png instead, a 24-bit PNG file of the same\n"
    "                  pixels\n"
    "  --png-level N   compress the PNG files at zlib level N, 0 (none, fastest)\n"
    "                  to 9 (smallest, slowest); implies --png (default: 2)\n"
    "  -o DIR          write the files into DIR (default: the current folder)\n"
    "  -j, --jobs N    convert up to N files at once (default: one per processor\n"
    "                  core); messages still come in the order of the files\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "An existing file of the same name is replaced. Exit status: 0 when\n"
    "every FILE was converted, 1 when any was not, 2 for a usage error.\n";

// Buffers kept from one file to the next: a new block of several
// megabytes per file would cost a page fault for every page of it.
struct Buffers {
  tools::BigBuffer input;
  tools::BigBuffer bits;
  std::vector<uint8_t> png;
};

// What the command line asks for: BMP files, or PNG files at a zlib level.
struct Output {
  bool png = false;
  int pngLevel = tools::kDefaultPngLevel;
};

// One set of buffers for each file being converted at the same time,
// handed from one file to the next. Not thread_local: with mingw-w64 a
// thread_local object may be destroyed after its thread's storage is gone,
// which frees its blocks twice when the thread ends.
class BufferPool {
 public:
  std::unique_ptr<Buffers> Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return std::make_unique<Buffers>();
    std::unique_ptr<Buffers> buffers = std::move(idle_.back());
    idle_.pop_back();
    return buffers;
  }
  void Give(std::unique_ptr<Buffers> buffers) {
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(buffers));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Buffers>> idle_;
};

// Buffers from the pool for as long as it lives.
class BufferLease {
 public:
  explicit BufferLease(BufferPool* pool) : pool_(pool), buffers_(pool->Take()) {}
  ~BufferLease() { pool_->Give(std::move(buffers_)); }
  BufferLease(const BufferLease&) = delete;
  BufferLease& operator=(const BufferLease&) = delete;
  Buffers& operator*() const { return *buffers_; }

 private:
  BufferPool* const pool_;
  std::unique_ptr<Buffers> buffers_;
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
bool ConvertOne(const Output& output, BufferPool* pool, const tools::Path& input, const tools::Path& outputDir,
                std::string* why) {
  const BufferLease lease(pool);
  Buffers& buffers = *lease;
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
  std::vector<tools::Chunk> file = {{headers.data(), headers.size()}, {buffers.bits.data(), info.biSizeImage}};
  if (output.png) {
    const tools::PngWriteResult png = tools::EncodePng(info, buffers.bits.data(), output.pngLevel, &buffers.png);
    if (png != tools::PngWriteResult::Ok) {
      *why = tools::PngWriteResultText(png);
      return false;
    }
    file = {{buffers.png.data(), buffers.png.size()}};
  }
  const tools::Path target = tools::OutputPathFor(input, outputDir, output.png ? ".png" : ".bmp");
  std::string error;
  if (!tools::WriteFileAtomically(target, file, &error)) {
    *why = "cannot write " + tools::Display(target) + ": " + error;
    return false;
  }
  return true;
}

// "6" -> 6; false for anything but one digit.
bool ParsePngLevel(const std::string& text, int* level) {
  if (text.size() != 1 || text[0] < '0' + tools::kMinPngLevel || text[0] > '0' + tools::kMaxPngLevel) return false;
  *level = text[0] - '0';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  BufferPool pool;
  Output output;
  tools::Tool tool{"cbf2bmp", kUsage, CBFCONV_VERSION, {}, nullptr, nullptr, /*parallel=*/true};
  tool.options = {
      {"--png", nullptr, [&](const tools::Path&, std::string*) {
         output.png = true;
         return true;
       }},
      {"--png-level", "a level from 0 to 9", [&](const tools::Path& value, std::string* error) {
         if (!ParsePngLevel(tools::Display(value), &output.pngLevel)) {
           *error = "option --png-level needs a level from 0 to 9, not '" + tools::Display(value) + "'";
           return false;
         }
         output.png = true;
         return true;
       }},
  };
  tool.convert = [&](const tools::Path& input, const tools::Path& outputDir, std::string* why) {
    return ConvertOne(output, &pool, input, outputDir, why);
  };
  return tools::RunTool(tool, argc, argv);
}
