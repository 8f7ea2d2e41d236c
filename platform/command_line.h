// command_line.h — the program's arguments as a user of its shell means them.
//
// On Linux they are argv as the shell expanded it. On Windows, where cmd
// expands nothing, they are read from the wide command line and expanded as
// the usual Windows runtimes do: an argument with `*` or `?` outside quotes
// becomes the names that match it in its folder (sorted), and stays as it is
// when nothing matches. Two things differ from the runtimes' splitting, both
// for folder names: `\"` before a space or the end of the line closes the
// quotes after a backslash (`-o "C:\out\"` is the folder C:\out\), since a
// file name cannot hold a quote anyway.
//
// Arguments come back as UTF-8; PathFromUtf8 turns one into a path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

std::filesystem::path PathFromUtf8(const std::string& utf8);

// The splitting and expansion of a Windows command line without the program
// name, on any system; `expand` lists the names that match a pattern.
struct CommandLineWord {
  std::wstring text;
  bool hasWildcard = false;  // an unquoted * or ?
};
std::vector<CommandLineWord> SplitWindowsArguments(const std::wstring& line);

}  // namespace platform
