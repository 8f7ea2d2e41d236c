// input_files.h — from the FILE arguments to the list of files to convert.
//
// A file argument is taken as it is, whatever its name or content (the
// conversion says what is wrong with it); a wildcard pattern that matched
// no file (Windows) is a problem. A folder is refused unless
// `recursive`; then every file below it whose extension is one of the
// tool's (in any case) and whose content the tool takes is listed, in
// name order, with the folder it goes to: the output folder plus the
// file's folder below the given one. Other files are skipped; whether the
// content of a listed one is the tool's is found when it is converted,
// which reads it anyway. Symbolic
// links to folders are followed, but never into a folder that contains
// them (a loop); such links and folders that cannot be read are problems.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tools {

struct InputFile {
  std::filesystem::path input;
  std::filesystem::path outputDir;
  bool foundInFolder = false;
};

struct InputList {
  std::vector<InputFile> files;
  std::vector<std::string> problems;  // one message each, naming the path
  size_t skipped = 0;                 // files in folders that are not the tool's
};

struct InputRules {
  bool recursive = false;
  std::vector<std::string> extensions;  // lower case, with the dot: ".cbf"
  const char* recursiveOption = "-r";  // named in the message for a folder
};

InputList ListInputs(const std::vector<std::filesystem::path>& arguments, const std::filesystem::path& outputDir,
                     const InputRules& rules);

}  // namespace tools
