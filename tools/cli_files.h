// cli_files.h — what the command-line tools share: their file access, the
// name of a converted file, and all-or-nothing writes.
//
// Paths are std::filesystem::path, so that on Windows they stay wide from
// the command line to the file system and any file name works.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "big_buffer.h"

namespace tools {

using Path = std::filesystem::path;

// The program's arguments, wide on Windows (from the wide command line).
std::vector<Path> ProgramArguments(int argc, char** argv);

// A path for messages, in UTF-8.
std::string Display(const Path& path);

enum class ReadStatus { Ok, CannotOpen, CannotRead, OutOfMemory };
// `*reason`, when given, gets the system's reason for CannotOpen and
// CannotRead.
ReadStatus ReadWholeFile(const Path& path, std::vector<uint8_t>* bytes, std::string* reason = nullptr);
// The same into a buffer kept from file to file: the file's bytes are the
// first `*length` bytes of `buffer`, which grows when the file needs it.
ReadStatus ReadWholeFile(const Path& path, BigBuffer* buffer, size_t* length, std::string* reason = nullptr);

// DIR/NAME, NAME being the input's file name with its extension replaced by
// `extension` (or `extension` appended when it has none).
Path OutputPathFor(const Path& input, const Path& dir, const char* extension);

// One piece of an output file.
struct Chunk {
  const void* data;
  size_t size;
};

// Writes the chunks to a new temporary file in the target's folder, then
// renames it over `target` (an existing file is replaced). On failure
// nothing is left behind and `*error` says why.
bool WriteFileAtomically(const Path& target, const std::vector<Chunk>& chunks, std::string* error);

// True when a new file can be made in `folder` (one is made and removed);
// otherwise `*error` says why.
bool CanWriteInto(const Path& folder, std::string* error);

}  // namespace tools
