// files.h — whole-file reads and all-or-nothing writes, on Linux and
// Windows, for the programs that convert files.
//
// Results: reads return a ReadStatus, writes true or false with the reason
// in `*error`; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/big_buffer.h"
#include "platform/paths.h"

namespace platform {

enum class ReadStatus { Ok, CannotOpen, CannotRead, OutOfMemory };
// `*reason`, when given, gets the system's reason for CannotOpen and
// CannotRead.
ReadStatus ReadWholeFile(const Path& path, std::vector<uint8_t>* bytes, std::string* reason = nullptr);
// The same into a buffer kept from file to file: the file's bytes are the
// first `*length` bytes of `buffer`, which grows when the file needs it.
ReadStatus ReadWholeFile(const Path& path, BigBuffer* buffer, size_t* length, std::string* reason = nullptr);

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

// True when a new file can be made in `folder` (one is made and removed);
// otherwise `*error` says why.
bool CanWriteInto(const Path& folder, std::string* error);

// A seam for tests: the steps of WriteFileAtomically that can be made to
// fail. OpenHandle is the wrapping of the Windows handle in a descriptor and
// exists on Windows only; OpenStream is the stream made from the descriptor.
enum class WriteStep { None, OpenHandle, OpenStream, Write, Rename };

// Makes the next WriteFileAtomically in this process fail at `step`, once.
void FailNextWriteAt(WriteStep step);

}  // namespace platform
