// The command line and the per-file loop of the converter tools.
#include "cli_tool.h"

#include <cstdio>

namespace tools {

namespace {

enum class ParseOutcome { Run, Exit, UsageError };

struct CommandLine {
  Path outputDir = ".";
  std::vector<Path> files;
};

const ToolOption* FindOption(const Tool& tool, const std::string& name) {
  for (const ToolOption& option : tool.options)
    if (name == option.name) return &option;
  return nullptr;
}

ParseOutcome Parse(const Tool& tool, const std::vector<Path>& args, CommandLine* line, std::string* error) {
  bool onlyFiles = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = Display(args[i]);
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      line->files.push_back(args[i]);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(tool.usage, stdout);
      return ParseOutcome::Exit;
    } else if (arg == "--version") {
      std::printf("%s %s\n", tool.name, tool.version);
      return ParseOutcome::Exit;
    } else if (arg == "-o") {
      if (++i == args.size()) {
        *error = "option -o needs a folder";
        return ParseOutcome::UsageError;
      }
      line->outputDir = args[i];
    } else if (const ToolOption* option = FindOption(tool, arg)) {
      Path value;
      if (option->valueName != nullptr) {
        if (++i == args.size()) {
          *error = "option " + arg + " needs " + option->valueName;
          return ParseOutcome::UsageError;
        }
        value = args[i];
      }
      if (!option->apply(value, error)) return ParseOutcome::UsageError;
    } else {
      *error = "unknown option " + arg;
      return ParseOutcome::UsageError;
    }
  }
  if (line->files.empty()) {
    *error = "no input files";
    return ParseOutcome::UsageError;
  }
  return ParseOutcome::Run;
}

}  // namespace

int RunTool(const Tool& tool, int argc, char** argv) {
  CommandLine line;
  std::string error;
  switch (Parse(tool, ProgramArguments(argc, argv), &line, &error)) {
    case ParseOutcome::Exit: return 0;
    case ParseOutcome::UsageError:
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", tool.name, error.c_str(), tool.name);
      return 2;
    case ParseOutcome::Run: break;
  }
  if (tool.prepare && !tool.prepare(&error)) {
    std::fprintf(stderr, "%s: %s\n", tool.name, error.c_str());
    return 1;
  }
  int status = 0;
  for (const Path& file : line.files) {
    std::string why;
    if (!tool.convert(file, line.outputDir, &why)) {
      std::fprintf(stderr, "%s: %s: %s\n", tool.name, Display(file).c_str(), why.c_str());
      status = 1;
    }
  }
  return status;
}

const char* ReadStatusText(ReadStatus status) {
  switch (status) {
    case ReadStatus::Ok: return "read";
    case ReadStatus::CannotOpen: return "cannot open the file";
    case ReadStatus::CannotRead: return "cannot read the file";
    case ReadStatus::OutOfMemory: return "not enough memory to read the file";
  }
  return "cannot read the file";
}

}  // namespace tools
