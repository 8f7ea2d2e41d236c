// The command line of the converter tools.
#include "tools/cli_tool.h"

#include <cstdio>
#include <filesystem>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/messages.h"
#include "platform/system_info.h"
#include "tools/file_run.h"
#include "tools/options.h"

namespace tools {

namespace {

using platform::Display;
using platform::Path;

void Say(const Tool& tool, const std::string& message) {
  platform::WriteText(stderr, std::string(tool.name) + ": " + message + "\n");
}

}  // namespace

platform::ReadStatus OpenInput(const Path& input, platform::InputFile* file) {
  return platform::IsStandardStream(input) ? file->OpenStandardInput() : file->Open(input);
}

std::string OutOfMemoryText(const char* reason, uint64_t pictureBytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(pictureBytes) / 1e6);
  return platform::Fill(_("{1} (the picture alone takes {2})"), {reason, size});
}

int RunTool(const Tool& tool, int argc, char** argv) {
  platform::ShareOneHeap();
  platform::StartMessages();
  platform::CatchInterrupts();
  RunRequest line;
  std::string error;
  switch (ParseCommandLine(tool, platform::Utf8Arguments(argc, argv), &line, &error)) {
    case ParseOutcome::Help: platform::WriteText(stdout, HelpText(tool)); return 0;
    case ParseOutcome::Version:
      platform::WriteText(stdout, std::string(tool.name) + " " + tool.version + "\n");
      return 0;
    case ParseOutcome::UsageError:
      platform::WriteText(stderr, std::string(tool.name) + ": " + error + "\n" +
                                      platform::Fill(_("Try '{1} --help' for more information."), {tool.name}) + "\n");
      return 2;
    case ParseOutcome::Run: break;
  }
  if (tool.prepare && !tool.prepare(&error)) {
    Say(tool, error);
    return 1;
  }
  return RunFiles(tool, line);
}

namespace {

// "its name is 259 bytes long, and the file system takes at most 255",
// for a file that could not be written because of its name's length;
// empty when that was not why. The system's own words need not say it:
// Wine answers "File not found".
std::string NameTooLongText(const Path& output, unsigned long code) {
  const Path folder = output.has_parent_path() ? output.parent_path() : Path(".");
  const size_t longest = platform::LongestName(folder);
  const size_t length = output.filename().native().size();
  if (!platform::IsNameTooLong(code) && (longest == 0 || length <= longest)) return "";
  const std::string count = std::to_string(length);
#ifdef _WIN32
  const std::string name =
      platform::Fill(P_("its name is {1} character long", "its name is {1} characters long", length), {count});
#else
  const std::string name =
      platform::Fill(P_("its name is {1} byte long", "its name is {1} bytes long", length), {count});
#endif
  if (longest == 0) return platform::Fill(_("{1}, and the file system takes fewer"), {name});
  return platform::Fill(_("{1}, and the file system takes at most {2}"), {name, std::to_string(longest)});
}

}  // namespace

FileOutcome WriteOutput(const Path& output, const std::vector<platform::Chunk>& file, std::string* why) {
  std::string reason;
  unsigned long code = 0;
  if (platform::IsStandardStream(output)) {
    if (platform::WriteStandardOutput(file, &reason, &code)) return FileOutcome::Converted;
    *why = platform::Fill(_("cannot write to standard output: {1}"), {reason});
    return platform::IsNoSpace(code) ? FileOutcome::NoSpace : FileOutcome::Failed;
  }
  std::error_code error;
  const Path folder = output.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) {
      *why = platform::Fill(_("cannot make the folder {1}: {2}"), {Display(folder), error.message()});
      return FileOutcome::Failed;
    }
  }
  if (platform::WriteFileAtomically(output, file, &reason, &code)) return FileOutcome::Converted;
  const std::string tooLong = NameTooLongText(output, code);
  if (!tooLong.empty()) reason = tooLong;
  *why = platform::Fill(_("cannot write {1}: {2}"), {Display(output), reason});
  return platform::IsNoSpace(code) ? FileOutcome::NoSpace : FileOutcome::Failed;
}

}  // namespace tools
