// cli_tool.h — the shape every converter tool shares: its command line
// (-o/--output DIR, -r/--recursive, -q/--quiet, -h/--help, --version, --,
// FILE... and options of its own, in the GNU forms: --output=DIR, -oDIR,
// --jobs=N, -jN), one conversion per file with one stderr line per failure,
// in the order of the files, and the exit status: 0 all converted, 1 some
// not, 2 usage error, InterruptedStatus() when interrupted.
//
// Before anything is converted the output folder is made (with its
// parents) and checked to be writable, and the inputs are listed
// (input_files.h). When two inputs would give the same output file, the
// first is converted and every later one is reported and left out. On a
// terminal a progress line is drawn on stderr; after more than one file a
// summary line goes to stdout.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "files.h"

namespace tools {

// An option of one tool, e.g. --cbf1 or --like FILE.
struct ToolOption {
  const char* name;
  const char* valueName;  // null for a flag; else what the value is, for "option --like needs a file"
  // Takes the option (and its value); false with `*error` set refuses it.
  std::function<bool(const platform::Path& value, std::string* error)> apply;
};

// What became of one file. NotTheToolsFormat is a failure for a file
// given by name, and skipped in silence for one found in a folder.
enum class FileOutcome { Converted, Failed, NotTheToolsFormat };

struct Tool {
  const char* name = "";     // "bmp2cbf"
  const char* usage = "";    // the --help text
  const char* version = "";  // "1.0.0"
  std::vector<ToolOption> options;
  // Called once after the command line has been read, before any file; a
  // false answer ends the run with status 1 after printing `*error`.
  std::function<bool(std::string* error)> prepare;
  // The output file of `input` in `outputDir`.
  std::function<platform::Path(const platform::Path& input, const platform::Path& outputDir)> outputFor;
  // Converts one input file into `output` (whose folder exists); `*why`
  // says why when it could not. When it could, a `*why` it sets is a
  // warning, printed in the file's turn.
  std::function<FileOutcome(const platform::Path& input, const platform::Path& output, std::string* why)>
      convert;
  // When true the tool also takes --jobs N (-j N): up to N files are
  // converted at once, by default as many as the machine has processor
  // cores. The messages still come in the order of the files. `convert` is
  // then called from several threads at a time.
  bool parallel = false;
  // The files that -r takes from folders: their extensions, lower case,
  // with the dot. Those whose content is not the tool's are skipped.
  std::vector<std::string> folderExtensions;
};

// Runs the tool over its command line and returns the exit status.
int RunTool(const Tool& tool, int argc, char** argv);

}  // namespace tools
