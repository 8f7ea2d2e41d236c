// input_files.h — from the FILE arguments to the list of files to convert.
//
// A file argument is taken as it is, whatever its name or content (the
// conversion says what is wrong with it), "-" standing for standard input; a wildcard pattern that matched
// no file (Windows) is a problem. A folder is refused unless
// `recursive`; then every file below it whose extension is one of the
// tool's (in any case) is listed, in name order, with the folder it goes
// to: the output folder plus the file's folder below the given one. Other
// files are counted as ignored; whether the content of a listed one is the
// tool's is found when it is converted, which reads it anyway. Symbolic
// links to folders are followed, but never into a folder that contains
// them (a loop): such a link, a folder that cannot be read and a given
// folder with none of the tool's files below it are problems, named by
// their paths.
//
// A listed file costs its name and a small record: folders are kept once,
// in a table the files point into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace tools {

struct InputFolder {
  std::filesystem::path input;   // empty for the files given by name
  std::filesystem::path output;  // where its files' outputs go
};

struct InputFile {
  std::filesystem::path::string_type name;  // below its folder; for a file given by name, the argument
  uint32_t folder = 0;                      // in InputList::folders
  bool foundInFolder = false;
  uint64_t bytes = 0;  // its size when listed; 0 when unknown
};

struct InputList {
  std::vector<InputFolder> folders;
  std::vector<InputFile> files;
  std::vector<std::string> problems;  // one message each, naming the path
  size_t ignored = 0;                 // files in folders without the tool's extensions
  std::filesystem::path Input(const InputFile& file) const { return folders[file.folder].input / file.name; }
  const std::filesystem::path& OutputDir(const InputFile& file) const { return folders[file.folder].output; }
};

struct InputRules {
  bool recursive = false;
  std::vector<std::string> extensions;  // lower case, with the dot: ".cbf"
  const char* recursiveOption = "-r";   // named in the message for a folder
  // The English message for a folder with none of them, translated when
  // shown: "no CBF pictures below {1}", {1} being the folder.
  const char* noPictures = N_("no pictures below {1}");
  // Called now and then during a walk with the number of files seen so far.
  std::function<void(size_t filesSeen)> progress;
};

InputList ListInputs(const std::vector<std::filesystem::path>& arguments, const std::filesystem::path& outputDir,
                     const InputRules& rules);

}  // namespace tools
