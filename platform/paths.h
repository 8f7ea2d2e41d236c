// paths.h — paths as the programs take them, show them and make them.
//
// Paths are std::filesystem::path, so that on Windows they stay wide from
// the command line to the file system and any file name works.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

using Path = std::filesystem::path;

// The FILE argument for standard input, and the output that goes to
// standard output.
inline const char* const kStandardStream = "-";
inline bool IsStandardStream(const Path& path) { return path.native().size() == 1 && path.native()[0] == '-'; }

// The program's arguments as paths: Utf8Arguments (command_line.h).
std::vector<Path> ProgramArguments(int argc, char** argv);

// A path for messages, in UTF-8. On Linux a name that is not UTF-8, holds
// control characters or characters that a shell gives a meaning (blanks,
// quotes, wildcards), is quoted as a shell takes it back:
// 'caf'$'\351''.cbf', 'it'\''s.cbf'.
std::string Display(const Path& path);

// What two paths of one file have in common as written: the normal form
// of the path, and on Windows, whose file systems ignore case, in lower
// case. Equal keys name one file; different ones may still (links).
Path::string_type SamePathKey(const Path& path);

// DIR/NAME, NAME being the input's file name with its extension replaced by
// `extension` (or `extension` appended when it has none).
Path OutputPathFor(const Path& input, const Path& dir, const char* extension);

}  // namespace platform
