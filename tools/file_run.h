// file_run.h — one run of a converter tool over its files, once the command
// line has been read.
//
// The inputs are listed (input_files.h), with a "scanning:" progress line
// while -r walks big trees; a folder with none of the tool's pictures below
// it is a problem. The output folder is checked to be writable; it and the
// folders below it are made only when a file is written into them. Before
// the first file goes into each output folder, the temporary files that
// runs killed while writing left there are removed; one stderr line after
// the files' lines says how many, and where. When two inputs would give the
// same output file, the first is converted and every later one is reported
// and left out, unless both are the same file (the same path, or two names
// of one file): then it is converted once, with a warning for each repeat.
// An input whose output would be the input itself (a link, or a name that
// differs in case where case is ignored) is refused. Standard input ("-")
// goes to standard output, and is refused when that is a terminal. The
// files are converted `jobs` at a time (worker_pool.h), the costliest first
// (Tool::workOf), and reported in the order they were given (run_report.h):
// one stderr line per failure, warning or skipped file. The first "no
// space" failure stops the starting of files. On a terminal a progress line
// is drawn on stderr (progress_line.h); after more than one file a summary
// goes to stdout (stderr when a picture goes there): converted (written
// whole), failed, skipped and not started, which add up to the files taken,
// then the files -r ignored and the problems with the arguments, apart.
#pragma once

#include <vector>

#include "tools/cli_tool.h"

namespace tools {

struct RunRequest {
  platform::Path outputDir = ".";
  std::vector<platform::Path> files;
  unsigned jobs = 0;  // 0: one per processor the process may use
  bool recursive = false;
  bool quiet = false;
};

// Converts the files and returns the exit status: 0 all converted, 1 some
// not, platform::InterruptedStatus() when interrupted.
int RunFiles(const Tool& tool, const RunRequest& request);

}  // namespace tools
