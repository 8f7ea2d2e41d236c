// The command line of the converter tools.
#include "cli_tool.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>

#include "command_line.h"
#include "console.h"
#include "file_run.h"
#include "interrupt.h"
#include "system_info.h"

namespace tools {

namespace {

using platform::Display;
using platform::Path;

enum class ParseOutcome { Run, Exit, UsageError };

using CommandLine = RunRequest;

constexpr unsigned kMaxJobs = 1024;

void Say(const Tool& tool, const std::string& message) {
  platform::WriteText(stderr, std::string(tool.name) + ": " + message + "\n");
}

// "4" -> 4; false for anything but a whole number from 1 to kMaxJobs.
bool ParseJobs(const std::string& text, unsigned* jobs) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned value = static_cast<unsigned>(std::stoul(text));
  if (value == 0 || value > kMaxJobs) return false;
  *jobs = value;
  return true;
}

// A tool's own option refused by its `apply`.
struct RefusedOption {
  std::string why;
};

void AddToolOption(CLI::App& app, const ToolOption& option) {
  const auto take = [&option](const std::string& value) {
    std::string why;
    if (!option.apply(platform::PathFromUtf8(value), &why)) throw RefusedOption{why};
  };
  if (option.valueName == nullptr) app.add_flag_callback(option.name, [take] { take(""); });
  else app.add_option_function<std::string>(option.name, take);
}

ParseOutcome Parse(const Tool& tool, const std::vector<std::string>& args, CommandLine* line, std::string* error) {
  CLI::App app{"", tool.name};
  app.set_help_flag();
  app.allow_windows_style_options(false);  // "/path" is a file, not an option
  bool help = false;
  bool version = false;
  std::string output = ".";
  std::string jobs;
  std::vector<std::string> files;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_option("-o,--output", output);
  app.add_flag("-r,--recursive", line->recursive);
  app.add_flag("-q,--quiet", line->quiet);
  app.add_option("-j,--jobs", jobs);
  for (const ToolOption& option : tool.options) AddToolOption(app, option);
  app.add_option("FILE", files);
  std::string refused;
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
    app.parse(reversed);
  } catch (const RefusedOption& option) {
    refused = option.why;
  } catch (const CLI::ParseError& parseError) {
    refused = parseError.what();
  }
  // "--help --bogus" still helps.
  if (help) {
    platform::WriteText(stdout, tool.usage);
    return ParseOutcome::Exit;
  }
  if (version) {
    platform::WriteText(stdout, std::string(tool.name) + " " + tool.version + "\n");
    return ParseOutcome::Exit;
  }
  if (!refused.empty()) {
    *error = refused;
    return ParseOutcome::UsageError;
  }
  if (!jobs.empty() && !ParseJobs(jobs, &line->jobs)) {
    *error = "option -j/--jobs needs a number of files from 1 to " + std::to_string(kMaxJobs);
    return ParseOutcome::UsageError;
  }
  line->outputDir = platform::PathFromUtf8(output);
  for (const std::string& file : files) line->files.push_back(platform::PathFromUtf8(file));
  if (line->files.empty()) {
    *error = "no input files";
    return ParseOutcome::UsageError;
  }
  return ParseOutcome::Run;
}

}  // namespace

int RunTool(const Tool& tool, int argc, char** argv) {
  CatchInterrupts();
  CommandLine line;
  std::string error;
  switch (Parse(tool, platform::Utf8Arguments(argc, argv), &line, &error)) {
    case ParseOutcome::Exit: return 0;
    case ParseOutcome::UsageError:
      platform::WriteText(stderr, std::string(tool.name) + ": " + error + "\nTry '" + tool.name +
                            " --help' for more information.\n");
      return 2;
    case ParseOutcome::Run: break;
  }
  if (tool.prepare && !tool.prepare(&error)) {
    Say(tool, error);
    return 1;
  }
  return RunFiles(tool, line);
}

FileOutcome WriteOutput(const Path& output, const std::vector<platform::Chunk>& file, std::string* why) {
  std::error_code error;
  const Path folder = output.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) {
      *why = "cannot make the folder " + Display(folder) + ": " + error.message();
      return FileOutcome::Failed;
    }
  }
  std::string reason;
  unsigned long code = 0;
  if (platform::WriteFileAtomically(output, file, &reason, &code)) return FileOutcome::Converted;
  *why = "cannot write " + Display(output) + ": " + reason;
  return platform::IsNoSpace(code) ? FileOutcome::NoSpace : FileOutcome::Failed;
}

const char* ReadStatusText(platform::ReadStatus status) {
  switch (status) {
    case platform::ReadStatus::Ok: return "read";
    case platform::ReadStatus::CannotOpen: return "cannot open the file";
    case platform::ReadStatus::CannotRead: return "cannot read the file";
    case platform::ReadStatus::OutOfMemory: return "not enough memory to read the file";
  }
  return "cannot read the file";
}

}  // namespace tools
