// cbf2bmp: converts CBF pictures into 24-bit BMP files.
#include <cstdio>
#include <string>
#include <vector>

#include "cbf.h"
#include "cli_files.h"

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

struct Options {
  tools::Path outputDir = ".";
  std::vector<tools::Path> files;
};

enum class ParseOutcome { Run, Exit, UsageError };

int UsageError(const std::string& message) {
  std::fprintf(stderr, "cbf2bmp: %s\nTry 'cbf2bmp --help' for more information.\n", message.c_str());
  return 2;
}

ParseOutcome ParseArguments(const std::vector<tools::Path>& args, Options* options, std::string* error) {
  bool onlyFiles = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = tools::Display(args[i]);
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      options->files.push_back(args[i]);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return ParseOutcome::Exit;
    } else if (arg == "--version") {
      std::printf("cbf2bmp %s\n", CBF_VERSION);
      return ParseOutcome::Exit;
    } else if (arg == "-o") {
      if (++i == args.size()) {
        *error = "option -o needs a folder";
        return ParseOutcome::UsageError;
      }
      options->outputDir = args[i];
    } else {
      *error = "unknown option " + arg;
      return ParseOutcome::UsageError;
    }
  }
  if (options->files.empty()) {
    *error = "no input files";
    return ParseOutcome::UsageError;
  }
  return ParseOutcome::Run;
}

// Converts one file; on failure returns false with the reason in `*why`.
bool ConvertOne(const tools::Path& input, const tools::Path& outputDir, std::string* why) {
  std::vector<uint8_t> bytes;
  switch (tools::ReadWholeFile(input, &bytes)) {
    case tools::ReadStatus::Ok: break;
    case tools::ReadStatus::CannotOpen: *why = "cannot open the file"; return false;
    case tools::ReadStatus::CannotRead: *why = "cannot read the file"; return false;
    case tools::ReadStatus::OutOfMemory: *why = "not enough memory to read the file"; return false;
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
  Options options;
  std::string error;
  switch (ParseArguments(tools::ProgramArguments(argc, argv), &options, &error)) {
    case ParseOutcome::Exit: return 0;
    case ParseOutcome::UsageError: return UsageError(error);
    case ParseOutcome::Run: break;
  }
  int status = 0;
  for (const tools::Path& file : options.files) {
    std::string why;
    if (!ConvertOne(file, options.outputDir, &why)) {
      std::fprintf(stderr, "cbf2bmp: %s: %s\n", tools::Display(file).c_str(), why.c_str());
      status = 1;
    }
  }
  return status;
}
