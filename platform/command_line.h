// command_line.h — the program's arguments as a user of its shell means them.
//
// On Linux they are argv as the shell expanded it. On Windows, where cmd
// expands nothing, they are read from the wide command line, split as the
// usual Windows runtimes split it, and expanded: an argument with `*` or
// `?` becomes the long names that match it (wildcards in its last part
// only; never through a short 8.3 name), sorted, and stays as it is when
// nothing matches. Unlike the runtimes,
// a pattern in quotes is expanded too (`"C:\My Pictures\*.cbf"`): no
// Windows file name holds `*` or `?`, so it cannot mean a file. `/?`, the
// help switch of Windows programs, is never expanded. One more thing
// differs from the runtimes' splitting, for folder names: `\"` before a
// space or the end of the line closes the quotes after a backslash
// (`-o "C:\out\"` is the folder C:\out\), since a file name cannot hold
// a quote anyway.
//
// Arguments come back as UTF-8; PathFromUtf8 turns one into a path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

std::filesystem::path PathFromUtf8(const std::string& utf8);

// "/?" on Windows, null elsewhere.
extern const char* const kWindowsHelpSwitch;

// True for an argument that is a pattern no file matched: on Windows one
// that still holds `*` or `?` (after a `\\?\` prefix); never on Linux,
// where the shell has expanded the patterns already.
bool IsUnmatchedPattern(const std::filesystem::path& argument);

// The splitting and expansion of a Windows command line without the program
// name, on any system; `expand` lists the names that match a pattern.
struct CommandLineWord {
  std::wstring text;
  bool hasWildcard = false;  // a * or ?, in quotes or not
};
std::vector<CommandLineWord> SplitWindowsArguments(const std::wstring& line);

// True when the long name `name` matches the wildcard pattern `pattern`
// (`*` any run of characters, `?` any one), ignoring case as Windows does
// (on other systems, where only the tests call it, ASCII case); a name without a dot also matches as if it ended in one, so that
// `*.*` takes every name and `*.` the names without an extension.
// FindFirstFileW matches the short 8.3 names as well (`*.cbf` finds
// `b.cbfx` through `B~1.CBF`), so each name it finds is checked again here.
bool MatchesWildcard(const std::wstring& name, const std::wstring& pattern);

}  // namespace platform
