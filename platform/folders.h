// folders.h — the entries of one folder, with what a walk needs of each,
// read in one pass: on Windows FindFirstFileExW gives names, kinds and
// sizes together, where asking the file system about each entry after
// listing costs a path lookup per file (slow under Wine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace platform {

struct FolderEntry {
  Path::string_type name;  // the entry's own name, without the folder
  bool isFolder = false;   // a folder, or a link to one
  bool isLink = false;     // a symbolic link (a reparse point on Windows)
  uint64_t bytes = 0;      // the file's size; 0 for folders and when unknown
};

// The entries of `folder` but "." and "..", in the order the system gives
// them. False with `*error` set when the folder cannot be read; `*entries`
// then holds those read before the failure.
bool ListFolder(const Path& folder, std::vector<FolderEntry>* entries, std::string* error);

}  // namespace platform
