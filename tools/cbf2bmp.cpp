// cbf2bmp: converts CBF pictures into 24-bit BMP files.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cbf.h"
#include "files.h"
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

// Buffers kept from one file to the next: a new block of several
// megabytes per file would cost a page fault for every page of it.
struct Buffers {
  platform::BigBuffer input;
  platform::BigBuffer bits;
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
cbf::CbfResult Decode(const uint8_t* input, size_t length, platform::BigBuffer* bits, cbf::BitmapInfoHeader* info) {
  cbf::CbfPicture picture;
  const cbf::CbfResult probe = cbf::ProbeCbf(input, length, &picture);
  if (probe != cbf::CbfResult::Ok) return probe;
  *info = picture.info;
  if (!bits->Reserve(picture.bitsSize)) return cbf::CbfResult::OutOfMemory;
  return cbf::DecodeCbfInto(picture, input, length, bits->data(), picture.bitsSize);
}

// Converts one file; on failure returns false with the reason in `*why`.
bool ConvertOne(BufferPool* pool, const platform::Path& input, const platform::Path& outputDir, std::string* why) {
  const BufferLease lease(pool);
  Buffers& buffers = *lease;
  size_t length = 0;
  const platform::ReadStatus read = platform::ReadWholeFile(input, &buffers.input, &length);
  if (read != platform::ReadStatus::Ok) {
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
  const platform::Path output = platform::OutputPathFor(input, outputDir, ".bmp");
  std::string error;
  if (!platform::WriteFileAtomically(output, {{headers.data(), headers.size()}, {buffers.bits.data(), info.biSizeImage}},
                                  &error)) {
    *why = "cannot write " + platform::Display(output) + ": " + error;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  BufferPool pool;
  const auto convert = [&pool](const platform::Path& input, const platform::Path& outputDir, std::string* why) {
    return ConvertOne(&pool, input, outputDir, why);
  };
  return tools::RunTool({"cbf2bmp", kUsage, CBFCONV_VERSION, {}, nullptr, convert, /*parallel=*/true}, argc, argv);
}
