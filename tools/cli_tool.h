// cli_tool.h — the shape every converter tool shares: its command line
// (-o/--output DIR, -r/--recursive, -q/--quiet, -h/--help, --version, --,
// FILE... and options of its own, read as GNU tools read theirs: see
// options.h; FILE "-" is standard input, whose output goes to standard
// output), one conversion per file with one stderr line per failure,
// in the order of the files, and the exit status: 0 all converted, 1 some
// not, 2 usage error, platform::InterruptedStatus() when interrupted.
//
// The run itself (file_run.h) lists the inputs, checks the output folder
// and converts the files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/input_file.h"

namespace tools {

// An option of one tool, e.g. --cbf1 or --like FILE.
struct ToolOption {
  const char* name;
  const char* valueName;  // null for a flag; else what the value is: "a CBF file"
  // Takes the option (and its value); false refuses it, with `*error` set
  // or, for a value, left empty for "invalid argument 'V' for '--like'; it
  // takes a CBF file".
  std::function<bool(const platform::Path& value, std::string* error)> apply;
};

// What became of one file. NotTheToolsFormat is a failure for a file
// given by name, and for one found in a folder a skip that is named. NoSpace
// is a failure for want of room on the disk, after which no further file is
// started.
enum class FileOutcome { Converted, Failed, NotTheToolsFormat, NoSpace };

struct Tool {
  const char* name = "";        // "bmp2cbf"
  const char* usage = "";       // the --help text
  const char* version = "";     // "1.0.0"
  const char* noPictures = "";  // what -r says of a folder without them: N_("no CBF pictures below {1}")
  std::vector<ToolOption> options;
  // Called once after the command line has been read, before any file; a
  // false answer ends the run with status 1 after printing `*error`.
  std::function<bool(std::string* error)> prepare;
  // The output file of `input` in `outputDir`.
  std::function<platform::Path(const platform::Path& input, const platform::Path& outputDir)> outputFor;
  // Converts one input file into `output` (WriteOutput writes it); `*why`
  // says why when it could not. When it could, a `*why` it sets is a
  // warning, printed in the file's turn. Up to --jobs N files (-j N) are
  // converted at once, by default one per processor the process may use, so
  // `convert` is called from several threads at a time; `processors` is how
  // many threads one file may keep busy without taking another's processor.
  // The messages still come in the order of the files.
  std::function<FileOutcome(const platform::Path& input, const platform::Path& output, unsigned processors,
                            std::string* why)>
      convert;
  // The files that -r takes from folders: their extensions, lower case,
  // with the dot. Those whose content is not the tool's are named and
  // skipped.
  std::vector<std::string> folderExtensions;
  // What converting `input` (of `bytes` bytes) costs, in any unit common to
  // the run's files; asked once per file before the first is converted,
  // from as many threads as convert, it orders the files (the costliest
  // first) and estimates the time left. Unset: the file's size.
  std::function<uint64_t(const platform::Path& input, uint64_t bytes)> workOf;
};

// Writes a converted file (with the folders it needs) all or nothing:
// Converted, else Failed or NoSpace with `*why` set.
FileOutcome WriteOutput(const platform::Path& output, const std::vector<platform::Chunk>& file, std::string* why);

// Opens `input` for `convert`, FILE "-" being standard input; the tools'
// convention, not the platform's, which opens a file of that name.
platform::ReadStatus OpenInput(const platform::Path& input, platform::InputFile* file);

// `reason` for a picture that memory could not be had for, with what the
// picture itself takes: "not enough memory to ... (the picture alone takes
// 24.9 MB)".
std::string OutOfMemoryText(const char* reason, uint64_t pictureBytes);

// Runs the tool over its command line and returns the exit status.
int RunTool(const Tool& tool, int argc, char** argv);

}  // namespace tools
