// cli_tool.h — the shape every converter tool shares: its command line
// (-o DIR, -h/--help, --version, --, FILE... and options of its own), one
// conversion per file with one stderr line per failure, in the order of the
// files, and the exit status: 0 all converted, 1 some not, 2 usage error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli_files.h"

namespace tools {

// An option of one tool, e.g. --cbf1 or --like FILE.
struct ToolOption {
  const char* name;
  const char* valueName;  // null for a flag; else what the value is, for "option --like needs a file"
  // Takes the option (and its value); false with `*error` set refuses it.
  std::function<bool(const Path& value, std::string* error)> apply;
};

struct Tool {
  const char* name;     // "bmp2cbf"
  const char* usage;    // the --help text
  const char* version;  // "1.0.0"
  std::vector<ToolOption> options;
  // Called once after the command line has been read, before any file; a
  // false answer ends the run with status 1 after printing `*error`.
  std::function<bool(std::string* error)> prepare;
  // Converts one input file into outputDir; false with `*why` set when it
  // could not. When it could, a `*why` it sets is a warning, printed in the
  // file's turn.
  std::function<bool(const Path& input, const Path& outputDir, std::string* why)> convert;
  // When true the tool also takes --jobs N (-j N): up to N files are
  // converted at once, by default as many as the machine has processor
  // cores. The messages still come in the order of the files. `convert` is
  // then called from several threads at a time.
  bool parallel = false;
};

// Runs the tool over its command line and returns the exit status.
int RunTool(const Tool& tool, int argc, char** argv);

// The message for a failed ReadWholeFile.
const char* ReadStatusText(ReadStatus status);

}  // namespace tools
