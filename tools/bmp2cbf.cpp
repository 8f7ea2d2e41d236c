// bmp2cbf: converts BMP and PNG pictures into CBF files.
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_reader.h"
#include "cbf.h"
#include "cbf_encode.h"
#include "cli_files.h"
#include "cli_tool.h"
#include "png_reader.h"

namespace {

constexpr const char* kUsage =
    "Usage: bmp2cbf [--cbf1|--cbf3] [--like FILE.cbf] [-o DIR] FILE...\n"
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
    "  -o DIR          write the CBF files into DIR (default: the current folder)\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "An existing CBF file of the same name is replaced. Exit status: 0 when\n"
    "every FILE was converted, 1 when any was not, 2 for a usage error.\n";

enum class Choice { Smaller, Cbf1, Cbf3 };

struct Settings {
  Choice choice = Choice::Smaller;
  tools::Path like;  // empty: aux fields 0
  cbf::EncodeOptions encode;
};

bool ChooseVariant(Settings* settings, Choice choice, std::string* error) {
  if (settings->choice != Choice::Smaller && settings->choice != choice) {
    *error = "--cbf1 and --cbf3 exclude each other";
    return false;
  }
  settings->choice = choice;
  return true;
}

// Takes aux1 and aux2 from the CBF file named by --like.
bool ReadLikeFile(Settings* settings, std::string* error) {
  if (settings->like.empty()) return true;
  std::vector<uint8_t> bytes;
  const tools::ReadStatus read = tools::ReadWholeFile(settings->like, &bytes);
  if (read != tools::ReadStatus::Ok) {
    *error = tools::Display(settings->like) + ": " + tools::ReadStatusText(read);
    return false;
  }
  cbf::CbfHeader header;
  const cbf::CbfResult result = cbf::ReadCbfHeader(bytes.data(), bytes.size(), &header, nullptr);
  if (result != cbf::CbfResult::Ok) {
    *error = tools::Display(settings->like) + ": " + cbf::CbfResultText(result);
    return false;
  }
  settings->encode.aux1 = header.aux1;
  settings->encode.aux2 = header.aux2;
  return true;
}

// Encodes the picture as asked; the smaller of both variants by default.
bool Encode(const cbf::DibImage& image, const Settings& settings, std::vector<uint8_t>* file, std::string* why) {
  const bool aligned = image.info.biWidth % 8 == 0 && image.info.biHeight % 8 == 0;
  if (settings.choice == Choice::Cbf1 && !aligned) {
    *why = "CBF1 needs a width and height that are multiples of 8, and this picture is " +
           std::to_string(image.info.biWidth) + " x " + std::to_string(image.info.biHeight) +
           " (leave out --cbf1 to write CBF3)";
    return false;
  }
  cbf::CbfResult result = cbf::CbfResult::Ok;
  switch (settings.choice) {
    case Choice::Smaller: result = cbf::EncodeSmallerCbf(image, settings.encode, file); break;
    case Choice::Cbf1: result = cbf::EncodeCbf(image, cbf::CbfVariant::Cbf1, settings.encode, file); break;
    case Choice::Cbf3: result = cbf::EncodeCbf(image, cbf::CbfVariant::Cbf3, settings.encode, file); break;
  }
  if (result != cbf::CbfResult::Ok) {
    *why = cbf::CbfResultText(result);
    return false;
  }
  return true;
}

constexpr const char* kTransparencyDropped =
    "some pixels are not fully opaque; the CBF file keeps their colours without the transparency";

// The picture in a PNG or BMP file, told apart by the file's first bytes.
// On success `*warning` may hold a note for the user.
bool ReadPicture(const tools::Path& input, cbf::DibImage* image, std::string* why, std::string* warning) {
  std::vector<uint8_t> bytes;
  const tools::ReadStatus read = tools::ReadWholeFile(input, &bytes);
  if (read != tools::ReadStatus::Ok) {
    *why = tools::ReadStatusText(read);
    return false;
  }
  if (tools::LooksLikePng(bytes.data(), bytes.size())) {
    bool transparent = false;
    const tools::PngResult png = tools::ReadPng(bytes.data(), bytes.size(), image, &transparent);
    if (png != tools::PngResult::Ok) {
      *why = tools::PngResultText(png);
      return false;
    }
    if (transparent) *warning = kTransparencyDropped;
    return true;
  }
  const tools::BmpResult bmp = tools::ReadBmp(bytes.data(), bytes.size(), image);
  if (bmp == tools::BmpResult::NotBmp) {
    *why = "neither a BMP nor a PNG file";
    return false;
  }
  if (bmp != tools::BmpResult::Ok) {
    *why = tools::BmpResultText(bmp);
    return false;
  }
  return true;
}

bool ConvertOne(const Settings& settings, const tools::Path& input, const tools::Path& outputDir, std::string* why) {
  cbf::DibImage image;
  std::string warning;
  if (!ReadPicture(input, &image, why, &warning)) return false;
  std::vector<uint8_t> file;
  if (!Encode(image, settings, &file, why)) return false;
  const tools::Path output = tools::OutputPathFor(input, outputDir, ".cbf");
  std::string error;
  if (!tools::WriteFileAtomically(output, {{file.data(), file.size()}}, &error)) {
    *why = "cannot write " + tools::Display(output) + ": " + error;
    return false;
  }
  *why = warning;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  tools::Tool tool{"bmp2cbf", kUsage, CBFCONV_VERSION, {}, nullptr, nullptr};
  tool.options = {
      {"--cbf1", nullptr, [&](const tools::Path&, std::string* error) { return ChooseVariant(&settings, Choice::Cbf1, error); }},
      {"--cbf3", nullptr, [&](const tools::Path&, std::string* error) { return ChooseVariant(&settings, Choice::Cbf3, error); }},
      {"--like", "a CBF file", [&](const tools::Path& value, std::string*) {
         settings.like = value;
         return true;
       }},
  };
  tool.prepare = [&](std::string* error) { return ReadLikeFile(&settings, error); };
  tool.convert = [&](const tools::Path& input, const tools::Path& outputDir, std::string* why) {
    return ConvertOne(settings, input, outputDir, why);
  };
  return tools::RunTool(tool, argc, argv);
}
