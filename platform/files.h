// files.h — all-or-nothing writes of output files, on Linux and Windows,
// and the clearing of what writes killed halfway left behind.
//
// A file is written under a temporary name of its own in the target's
// folder and renamed over the target once whole, so that the target is
// either the old file or the whole new one. The temporary name is short and
// the same for every target (".cbfconv-PID-N.tmp"), so that every target
// name the file system takes can be written. On Linux the file has no name
// at all until it is whole (O_TMPFILE, where the file system has it), so
// that a process killed while writing leaves nothing; elsewhere a killed
// process leaves its temporary file, which RemoveStaleTemporaries clears.
//
// Results: true or false with the reason in `*error`; nothing throws.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace platform {

// One piece of an output file.
struct Chunk {
  const void* data;
  size_t size;
};

// Writes the chunks to a new temporary file in the target's folder, then
// renames it over `target` (an existing file is replaced). On failure
// nothing is left behind, `*error` says why and `*systemError`, when given,
// holds the system's code for it (GetLastError's on Windows, errno's
// elsewhere; 0 when it gave none).
bool WriteFileAtomically(const Path& target, const std::vector<Chunk>& chunks, std::string* error,
                         unsigned long* systemError = nullptr);

// Writes the chunks to standard output, as they are (binary on Windows too).
// False with `*error` (and `*systemError`) set as WriteFileAtomically
// sets them; what was written by then stays written.
bool WriteStandardOutput(const std::vector<Chunk>& chunks, std::string* error, unsigned long* systemError = nullptr);

// True when a new file can be made in `folder` (one is made and removed);
// otherwise `*error` says why.
bool CanWriteInto(const Path& folder, std::string* error);

// Removes from `folder` the temporary files of WriteFileAtomically whose
// process no longer runs, and answers how many it removed. Files of other
// programs, and of processes still running, are left alone.
size_t RemoveStaleTemporaries(const Path& folder);

// A seam for tests: the steps of WriteFileAtomically that can be made to
// fail.
enum class WriteStep { None, Create, Write, Rename };

// Makes the next WriteFileAtomically in this process fail at `step`, once.
void FailNextWriteAt(WriteStep step);

}  // namespace platform
