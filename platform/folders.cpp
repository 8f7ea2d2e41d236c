// Listing a folder on Linux and Windows.
#include "platform/folders.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#endif

namespace platform {

namespace {

bool IsDotOrDotDot(const Path::string_type& name) {
  return name.size() <= 2 && !name.empty() && name[0] == '.' && (name.size() == 1 || name[1] == '.');
}

}  // namespace

#ifdef _WIN32
bool ListFolder(const Path& folder, std::vector<FolderEntry>* entries, std::string* error) {
  WIN32_FIND_DATAW found;
  const Path pattern = folder / L"*";
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;  // an empty folder
    *error = std::system_category().message(static_cast<int>(code));
    return false;
  }
  do {
    FolderEntry entry;
    entry.name = found.cFileName;
    if (IsDotOrDotDot(entry.name)) continue;
    entry.isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A link's attributes are the target's as far as being a folder goes.
    entry.isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!entry.isFolder) entry.bytes = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entries->push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    *error = std::system_category().message(static_cast<int>(code));
    return false;
  }
  return true;
}
#else
bool ListFolder(const Path& folder, std::vector<FolderEntry>* entries, std::string* error) {
  DIR* const dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  const int dirFd = dirfd(dir);
  errno = 0;
  while (const dirent* found = readdir(dir)) {
    FolderEntry entry;
    entry.name = found->d_name;
    if (IsDotOrDotDot(entry.name)) continue;
    entry.isLink = found->d_type == DT_LNK;
    // A link, or a file system that gives no kinds, needs the target's
    // kind; every file needs its size.
    struct stat status;
    if (found->d_type == DT_DIR) {
      entry.isFolder = true;
    } else if (fstatat(dirFd, found->d_name, &status, 0) == 0) {
      entry.isFolder = S_ISDIR(status.st_mode);
      if (!entry.isFolder) entry.bytes = static_cast<uint64_t>(status.st_size);
    }
    entries->push_back(std::move(entry));
    errno = 0;
  }
  const int code = errno;
  closedir(dir);
  if (code != 0) {
    *error = std::strerror(code);
    return false;
  }
  return true;
}
#endif

}  // namespace platform
