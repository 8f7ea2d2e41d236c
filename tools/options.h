// options.h — the converter tools' command line, read as GNU tools read
// theirs, and their --help text.
//
// getopt_long reads the options (glibc's on Linux, mingw-w64's on
// Windows): short ones alone or together (-rq), with their values joined or
// apart (-oDIR, -o DIR, -j4), long ones with `=` or apart (--output=DIR,
// --output DIR) or shortened while unambiguous (--out DIR), before and
// after the files, `--` ending them. An option given twice takes its last
// value. On Windows `/?` asks for the help as well.
//
// getopt's own messages are off: ours are worded as GNU tools word theirs,
// the same on both systems ("option '-o' requires an argument",
// "unrecognized option '--bogus'"); RunTool adds the "Try ... --help" line
// and exit status 2.
#pragma once

#include <string>
#include <vector>

#include "tools/cli_tool.h"
#include "tools/file_run.h"

namespace tools {

enum class ParseOutcome { Run, Help, Version, UsageError };

// Reads `args` (without the program name). Help and Version are answered
// as soon as they are met, as GNU tools do: `--help --bogus` helps,
// `--bogus --help` is a usage error. A tool's own options are applied as
// they are met. On UsageError `*error` says why, without the tool's name.
ParseOutcome ParseCommandLine(const Tool& tool, const std::vector<std::string>& args, RunRequest* line,
                              std::string* error);

// The tool's usage, then its exit statuses and how a run is interrupted on
// this system.
std::string HelpText(const Tool& tool);

}  // namespace tools
