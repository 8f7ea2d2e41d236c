// progress_line.h — the words of the progress line a run draws on a
// terminal (platform::ProgressLine draws them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

struct RunProgress {
  size_t filesDone = 0;
  size_t files = 0;
  uint64_t workDone = 0;  // the work of the files done (Tool::workOf: bytes of input, or of pixels)
  uint64_t work = 0;      // of all the files
  double seconds = 0;     // since the first file was started
};

// "12/300 files, 41 pictures/s, 6 s left". The time left is estimated from
// the work still to do at the rate of work so far: the workers take the
// costliest files first, so the files done are no measure of the work
// done. No rate and estimate before the first file is done.
std::string ProgressText(const RunProgress& progress);

// "scanning: 12,345 files", while -r lists the files below the folders.
std::string ScanText(size_t filesSeen);

}  // namespace tools
