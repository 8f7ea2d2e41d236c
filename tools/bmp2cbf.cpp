// bmp2cbf: converts BMP and PNG pictures into CBF files.
#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cbf/cbf.h"
#include "cbf/cbf_encode.h"
#include "formats/bmp_reader.h"
#include "formats/png_reader.h"
#include "platform/files.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "tools/cli_tool.h"

namespace {

constexpr const char* kUsage =
    N_("Usage: bmp2cbf [--cbf1|--cbf3] [--like FILE.cbf] [-o DIR] [-r] [-j N] [-q] FILE...\n"
       "Converts each BMP or PNG picture FILE into DIR/NAME.cbf, NAME being FILE's\n"
       "name with its extension replaced by .cbf; the kind of file is told by its\n"
       "content, not its name.\n"
       "BMP: 1-, 4-, 8-, 16-, 24- and 32-bit pictures, uncompressed, RLE or with\n"
       "bit fields, bottom-up or top-down (40-, 108- and 124-byte info headers).\n"
       "PNG: every colour type and bit depth, interlaced or not; 16-bit samples\n"
       "are rounded to 8 bits.\n"
       "Transparency is dropped, the colours staying as stored; for a PNG picture\n"
       "with pixels that are not fully opaque a warning says so.\n"
       "\n"
       "  --cbf1          write CBF1 (width and height must be multiples of 8)\n"
       "  --cbf3          write CBF3\n"
       "                  (default: whichever of the two is smaller; CBF3 when\n"
       "                  the size is not a multiple of 8)\n"
       "  --like FILE.cbf copy the header fields aux1 and aux2 from FILE.cbf\n"
       "                  (default: 0), so that an edited picture goes back with\n"
       "                  its original header\n"
       "  -o, --output DIR\n"
       "                  write the CBF files into DIR, made when missing\n"
       "                  (default: the current folder)\n"
       "  -r, --recursive convert every .bmp and .png picture below each FILE that\n"
       "                  is a folder, into the same tree of folders below DIR\n"
       "  -j, --jobs N    convert up to N files at once (default: one per\n"
       "                  processor this process may use); messages still come\n"
       "                  in file order\n"
       "  -q, --quiet     no progress line and no summary\n"
       "  -h, --help      show this help and exit\n"
       "  --version       show the version and exit\n"
       "\n"
       "An existing CBF file of the same name is replaced. When two FILEs would\n"
       "give the same CBF file, the first is converted and the later ones are\n"
       "reported and left out; the same file given twice is converted once.\n"
       "FILE - is standard input, and its CBF file goes to standard output.\n");

// Smaller is the default and also stands for "no variant asked for yet", which ChooseVariant
// relies on to detect a conflict.
enum class Choice { Smaller, Cbf1, Cbf3 };

struct Settings {
  Choice choice = Choice::Smaller;
  platform::Path like;  // empty: aux fields 0
  cbf::EncodeOptions encode;
};

bool ChooseVariant(Settings* settings, Choice choice, std::string* error) {
  if (settings->choice != Choice::Smaller && settings->choice != choice) {
    *error = _("--cbf1 and --cbf3 exclude each other");
    return false;
  }
  settings->choice = choice;
  return true;
}

// Takes aux1 and aux2 from the CBF file named by --like.
bool ReadLikeFile(Settings* settings, std::string* error) {
  if (settings->like.empty()) return true;
  platform::InputFile file;
  std::vector<uint8_t> head;
  if (file.Open(settings->like) != platform::ReadStatus::Ok ||
      file.ReadUpTo(&head, cbf::kProbeSize) != platform::ReadStatus::Ok) {
    *error = platform::Display(settings->like) + ": " + file.FailureText();
    return false;
  }
  // Only the header counts: the aux fields of a file whose picture is
  // damaged are as good as any.
  cbf::CbfPicture like;
  const cbf::CbfResult result = cbf::ProbeCbf(head.data(), head.size(), &like);
  if (result == cbf::CbfResult::NotCbf || result == cbf::CbfResult::ShortHeader) {
    *error = platform::Display(settings->like) + ": " + _(cbf::CbfResultText(result));
    return false;
  }
  settings->encode.aux1 = like.header.aux1;
  settings->encode.aux2 = like.header.aux2;
  return true;
}

// The smaller of both variants, CBF1 encoded on a thread of its own beside
// CBF3 when it is worth trying and a second processor is this file's; one
// after the other when not, or when no thread can be had. The same file as
// cbf::EncodeSmallerCbf.
cbf::CbfResult EncodeSmaller(const cbf::DibImage& image, const cbf::EncodeOptions& options, unsigned processors,
                             cbf::EncodedBytes* file) {
  bool tryCbf1 = false;
  const cbf::CbfResult worth = cbf::WorthTryingCbf1(image, &tryCbf1);
  if (worth != cbf::CbfResult::Ok) {
    *file = {};
    return worth;
  }
  if (!tryCbf1) return cbf::EncodeCbf(image, cbf::CbfVariant::Cbf3, options, file);
  cbf::EncodedBytes cbf1;
  cbf::CbfResult cbf1Result = cbf::CbfResult::OutOfMemory;
  const auto encodeCbf1 = [&] { cbf1Result = cbf::EncodeCbf(image, cbf::CbfVariant::Cbf1, options, &cbf1); };
  std::thread worker;
  try {
    if (processors >= 2) worker = std::thread(encodeCbf1);
  } catch (const std::system_error&) {
  }
  if (!worker.joinable()) encodeCbf1();
  const cbf::CbfResult cbf3Result = cbf::EncodeCbf(image, cbf::CbfVariant::Cbf3, options, file);
  if (worker.joinable()) worker.join();
  return cbf::KeepSmallerCbf(cbf3Result, file, cbf1Result, &cbf1);
}

// Encodes the picture as asked; the smaller of both variants by default.
bool Encode(const cbf::DibImage& image, const Settings& settings, unsigned processors, cbf::EncodedBytes* file,
            std::string* why) {
  const bool aligned = image.info.biWidth % 8 == 0 && image.info.biHeight % 8 == 0;
  if (settings.choice == Choice::Cbf1 && !aligned) {
    *why = platform::Fill(_("CBF1 needs a width and height that are multiples of 8, and this picture is {1} x {2} "
                            "(leave out --cbf1 to write CBF3)"),
                          {std::to_string(image.info.biWidth), std::to_string(image.info.biHeight)});
    return false;
  }
  cbf::CbfResult result = cbf::CbfResult::Ok;
  switch (settings.choice) {
    case Choice::Smaller: result = EncodeSmaller(image, settings.encode, processors, file); break;
    case Choice::Cbf1: result = cbf::EncodeCbf(image, cbf::CbfVariant::Cbf1, settings.encode, file); break;
    case Choice::Cbf3: result = cbf::EncodeCbf(image, cbf::CbfVariant::Cbf3, settings.encode, file); break;
  }
  if (result != cbf::CbfResult::Ok) {
    *why = result == cbf::CbfResult::OutOfMemory ? tools::OutOfMemoryText(_(cbf::CbfResultText(result)), image.bitsSize)
                                                 : _(cbf::CbfResultText(result));
    return false;
  }
  return true;
}

constexpr const char* kTransparencyDropped =
    N_("some pixels are not fully opaque; the CBF file keeps their colours without the transparency");

constexpr const char* kPixelsGoOn =
    N_("the PNG file's compressed pixels go on past the picture; what follows its last row was ignored");

// Why a file could not be read, in the tool's words.
tools::FileOutcome ReadFailure(const platform::InputFile& file, std::string* why) {
  *why = file.FailureText();
  return tools::FileOutcome::Failed;
}

// A PNG file read on from its first bytes, already in `head`.
tools::FileOutcome ReadPngFile(platform::InputFile& file, const std::vector<uint8_t>& head, cbf::DibImage* image,
                               std::string* why, std::string* warning) {
  size_t pos = 0;
  const tools::PngSource source = [&](uint8_t* into, size_t count) {
    const size_t fromHead = std::min(count, head.size() - pos);
    std::copy_n(head.data() + pos, fromHead, into);
    pos += fromHead;
    return fromHead + file.Read(into + fromHead, count - fromHead);
  };
  tools::PngNotes notes;
  const tools::PngResult png = tools::ReadPng(source, file.Size(), image, &notes);
  if (file.status() == platform::ReadStatus::CannotRead) return ReadFailure(file, why);
  if (png != tools::PngResult::Ok) {
    *why = _(tools::PngResultText(png));
    return tools::FileOutcome::Failed;
  }
  if (notes.transparent) *warning = _(kTransparencyDropped);
  if (notes.pixelsGoOn) *warning += std::string(warning->empty() ? "" : _("; ")) + _(kPixelsGoOn);
  return tools::FileOutcome::Converted;
}

// The picture in a PNG or BMP file, told apart by the file's first bytes;
// of a BMP file only the bytes its headers say the picture takes are read.
// On success `*warning` may hold a note for the user.
tools::FileOutcome ReadPicture(const platform::Path& input, cbf::DibImage* image, std::string* why,
                               std::string* warning) {
  platform::InputFile file;
  if (tools::OpenInput(input, &file) != platform::ReadStatus::Ok) return ReadFailure(file, why);
  std::vector<uint8_t> bytes;
  platform::ReadStatus read = file.ReadUpTo(&bytes, tools::kBmpHeadSize);
  if (read != platform::ReadStatus::Ok) return ReadFailure(file, why);
  if (tools::LooksLikePng(bytes.data(), bytes.size())) return ReadPngFile(file, bytes, image, why, warning);
  // A run-length code may rightly run past what BmpFileBytes allows it
  // (a writer that pads it), and what follows its last row may still be
  // damage: whenever the answer needs more of the file, it is read on,
  // twice as far each time, until the file ends.
  tools::BmpResult bmp = tools::BmpResult::Truncated;
  for (uint64_t want = tools::BmpFileBytes(bytes.data(), bytes.size(), file.Size());;
       want = std::min(file.Size(), 2 * want)) {
    if (file.ReadUpTo(&bytes, want) != platform::ReadStatus::Ok) return ReadFailure(file, why);
    const bool goesOn = bytes.size() == want && want < file.Size();
    bmp = tools::ReadBmp(bytes.data(), bytes.size(), image, goesOn);
    if (bmp != tools::BmpResult::Truncated || !goesOn) break;
  }
  if (bmp == tools::BmpResult::NotBmp && bytes.empty()) {
    *why = _("empty file");
    return tools::FileOutcome::Failed;
  }
  if (bmp == tools::BmpResult::NotBmp) {
    *why = _("neither a BMP nor a PNG file");
    return tools::FileOutcome::NotTheToolsFormat;
  }
  if (bmp != tools::BmpResult::Ok) {
    *why = _(tools::BmpResultText(bmp));
    return tools::FileOutcome::Failed;
  }
  return tools::FileOutcome::Converted;
}

tools::FileOutcome ConvertOne(const Settings& settings, const platform::Path& input, const platform::Path& output,
                              unsigned processors, std::string* why) {
  cbf::DibImage image;
  std::string warning;
  const tools::FileOutcome read = ReadPicture(input, &image, why, &warning);
  if (read != tools::FileOutcome::Converted) return read;
  cbf::EncodedBytes file;
  if (!Encode(image, settings, processors, &file, why)) return tools::FileOutcome::Failed;
  const tools::FileOutcome written = tools::WriteOutput(output, {{file.bytes.get(), file.size}}, why);
  if (written == tools::FileOutcome::Converted) *why = warning;
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  tools::Tool tool;
  tool.name = "bmp2cbf";
  tool.usage = kUsage;
  tool.version = CBFCONV_VERSION;
  tool.options = {
      {"--cbf1", nullptr,
       [&](const platform::Path&, std::string* error) { return ChooseVariant(&settings, Choice::Cbf1, error); }},
      {"--cbf3", nullptr,
       [&](const platform::Path&, std::string* error) { return ChooseVariant(&settings, Choice::Cbf3, error); }},
      {"--like", N_("a CBF file"),
       [&](const platform::Path& value, std::string*) {
         settings.like = value;
         return true;
       }},
  };
  tool.prepare = [&](std::string* error) { return ReadLikeFile(&settings, error); };
  tool.outputFor = [](const platform::Path& input, const platform::Path& outputDir) {
    return platform::OutputPathFor(input, outputDir, ".cbf");
  };
  tool.noPictures = N_("no BMP or PNG pictures below {1}");
  tool.convert = [&](const platform::Path& input, const platform::Path& output, unsigned processors, std::string* why) {
    return ConvertOne(settings, input, output, processors, why);
  };
  tool.folderExtensions = {".bmp", ".png"};
  return tools::RunTool(tool, argc, argv);
}
