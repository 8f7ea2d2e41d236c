// cbf2bmp: converts CBF pictures into 24-bit BMP or PNG files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cbf/cbf.h"
#include "formats/png_writer.h"
#include "platform/files.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "tools/cli_tool.h"

namespace {

constexpr const char* kUsage =
    N_("Usage: cbf2bmp [--png] [--png-level N] [-o DIR] [-r] [-j N] [-q] FILE...\n"
       "Converts each CBF picture FILE (CBF1 or CBF3) into DIR/NAME.bmp, a 24-bit\n"
       "BMP file, NAME being FILE's name with its extension replaced by .bmp.\n"
       "\n"
       "  --png             write DIR/NAME.png instead, a PNG file of the same\n"
       "                    pixels: grey or with a palette when they allow it,\n"
       "                    else 24-bit RGB\n"
       "  --png-level N     compress the PNG files at level N, 0 (none, fastest)\n"
       "                    to 9 (smallest, slowest); implies --png (default: 3)\n"
       "  --png-rgb         write every PNG file as 24-bit RGB, for tools that\n"
       "                    expect it; implies --png\n"
       "  -o, --output DIR  write the files into DIR, made when missing\n"
       "                    (default: the current folder)\n"
       "  -r, --recursive   convert every .cbf picture below each FILE that is a\n"
       "                    folder, into the same tree of folders below DIR\n"
       "  -j, --jobs N      convert up to N files at once (default: one per\n"
       "                    processor this process may use); messages still\n"
       "                    come in file order\n"
       "  -q, --quiet       no progress line and no summary\n"
       "  -h, --help        show this help and exit\n"
       "  --version         show the version and exit\n"
       "\n"
       "An existing file of the same name is replaced. When two FILEs would\n"
       "give the same output file, the first is converted and the later ones are\n"
       "reported and left out; the same file given twice is converted once.\n"
       "FILE - is standard input, and its picture goes to standard output.\n");

// Buffers kept from one file to the next: a new block of several
// megabytes per file would cost a page fault for every page of it.
struct Buffers {
  platform::BigBuffer input;
  platform::BigBuffer bits;
  std::vector<uint8_t> png;
};

// What the command line asks for: BMP files, or PNG files at a zlib level.
struct Output {
  bool png = false;
  int pngLevel = tools::kDefaultPngLevel;
  tools::PngColourChoice pngColours = tools::PngColourChoice::Smallest;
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

// Why a file could not be read, in the tool's words.
tools::FileOutcome ReadFailure(const platform::InputFile& file, std::string* why) {
  *why = file.FailureText();
  return tools::FileOutcome::Failed;
}

// True, with `*why` set, for a file that holds no more than the start of a
// CBF magic: a picture cut off, not another kind of file.
bool CutInsideMagic(const uint8_t* bytes, size_t length, std::string* why) {
  if (length == 0) {
    *why = _("empty file");
    return true;
  }
  for (const char* magic : {"CBF1", "CBF3"}) {
    if (length < 4 && std::memcmp(bytes, magic, length) == 0) {
      *why = _("cut off inside its header");
      return true;
    }
  }
  return false;
}

// Reads the picture of `input` into buffers.input: its header first, then
// only the bytes its header says the picture takes, so that a file that is
// not CBF is refused after its first bytes and what follows a picture is
// never read. On success `*picture` describes it and `*length` is how many
// bytes were read.
tools::FileOutcome ReadPicture(const platform::Path& input, Buffers* buffers, cbf::CbfPicture* picture, size_t* length,
                               std::string* why) {
  platform::InputFile file;
  if (tools::OpenInput(input, &file) != platform::ReadStatus::Ok) return ReadFailure(file, why);
  platform::ReadStatus read = file.ReadUpTo(&buffers->input, 0, cbf::kProbeSize, length);
  if (read != platform::ReadStatus::Ok) return ReadFailure(file, why);
  const cbf::CbfResult probe = cbf::ProbeCbf(buffers->input.data(), *length, picture);
  if (probe != cbf::CbfResult::Ok) {
    *why = _(cbf::CbfResultText(probe));
    if (probe != cbf::CbfResult::NotCbf) return tools::FileOutcome::Failed;
    return CutInsideMagic(buffers->input.data(), *length, why) ? tools::FileOutcome::Failed
                                                               : tools::FileOutcome::NotTheToolsFormat;
  }
  read = file.ReadUpTo(&buffers->input, *length, picture->fileBytes, length);
  if (read != platform::ReadStatus::Ok) return ReadFailure(file, why);
  return tools::FileOutcome::Converted;
}

// Converts one file; on failure the reason goes to `*why`.
tools::FileOutcome ConvertOne(const Output& format, BufferPool* pool, const platform::Path& input,
                              const platform::Path& output, unsigned processors, std::string* why) {
  const BufferLease lease(pool);
  Buffers& buffers = *lease;
  cbf::CbfPicture picture;
  size_t length = 0;
  const tools::FileOutcome read = ReadPicture(input, &buffers, &picture, &length, why);
  if (read != tools::FileOutcome::Converted) return read;
  // A file shorter than its header says is refused here as cut off.
  const cbf::CbfResult result =
      buffers.bits.Reserve(picture.bitsSize)
          ? cbf::DecodeCbfInto(picture, buffers.input.data(), length, buffers.bits.data(), picture.bitsSize)
          : cbf::CbfResult::OutOfMemory;
  if (result != cbf::CbfResult::Ok) {
    *why = result == cbf::CbfResult::OutOfMemory
               ? tools::OutOfMemoryText(_(cbf::CbfResultText(result)), picture.bitsSize)
               : _(cbf::CbfResultText(result));
    return tools::FileOutcome::Failed;
  }
  const cbf::BitmapInfoHeader& info = picture.info;
  const auto headers = cbf::BmpHeadersBytes(info);
  std::vector<platform::Chunk> file = {{headers.data(), headers.size()}, {buffers.bits.data(), info.biSizeImage}};
  if (format.png) {
    const tools::PngWriteResult png =
        tools::EncodePng(info, buffers.bits.data(), format.pngLevel, processors, &buffers.png, format.pngColours);
    if (png != tools::PngWriteResult::Ok) {
      *why = png == tools::PngWriteResult::OutOfMemory
                 ? tools::OutOfMemoryText(_(tools::PngWriteResultText(png)), picture.bitsSize)
                 : _(tools::PngWriteResultText(png));
      return tools::FileOutcome::Failed;
    }
    file = {{buffers.png.data(), buffers.png.size()}};
  }
  return tools::WriteOutput(output, file, why);
}

// The bytes of the picture in `input`, from its header; `bytes`, its size,
// when it has none.
uint64_t PixelBytes(const platform::Path& input, uint64_t bytes) {
  platform::InputFile file;
  std::vector<uint8_t> head;
  cbf::CbfPicture picture;
  if (platform::IsStandardStream(input) || file.Open(input) != platform::ReadStatus::Ok ||
      file.ReadUpTo(&head, cbf::kProbeSize) != platform::ReadStatus::Ok ||
      cbf::ProbeCbf(head.data(), head.size(), &picture) != cbf::CbfResult::Ok)
    return bytes;
  return std::max<uint64_t>(bytes, picture.bitsSize);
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
  Output format;
  tools::Tool tool;
  tool.name = "cbf2bmp";
  tool.usage = kUsage;
  tool.version = CBFCONV_VERSION;
  tool.options = {
      {"--png", nullptr,
       [&](const platform::Path&, std::string*) {
         format.png = true;
         return true;
       }},
      {"--png-level", N_("a level from 0 to 9"),
       [&](const platform::Path& value, std::string*) {
         if (!ParsePngLevel(platform::Display(value), &format.pngLevel)) return false;
         format.png = true;
         return true;
       }},
      {"--png-rgb", nullptr,
       [&](const platform::Path&, std::string*) {
         format.pngColours = tools::PngColourChoice::Rgb;
         format.png = true;
         return true;
       }},
  };
  tool.outputFor = [&format](const platform::Path& input, const platform::Path& outputDir) {
    return platform::OutputPathFor(input, outputDir, format.png ? ".png" : ".bmp");
  };
  tool.noPictures = N_("no CBF pictures below {1}");
  tool.convert = [&](const platform::Path& input, const platform::Path& output, unsigned processors, std::string* why) {
    return ConvertOne(format, &pool, input, output, processors, why);
  };
  tool.folderExtensions = {".cbf"};
  // A PNG file costs its pixels far more than the bytes they came from.
  tool.workOf = [&format](const platform::Path& input, uint64_t bytes) {
    return format.png ? PixelBytes(input, bytes) : bytes;
  };
  return tools::RunTool(tool, argc, argv);
}
