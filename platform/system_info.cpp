// Processors, file identity and write failures on Linux and Windows.
#include "platform/system_info.h"

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace platform {

namespace {

unsigned MachineProcessors() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

#ifdef _WIN32
// The volume and file ID of an existing file or folder.
bool FileIdentity(const Path& path, BY_HANDLE_FILE_INFORMATION* info) {
  // No access rights asked for: the identity of a file that another
  // program holds open for writing can still be read.
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return known;
}
#endif

}  // namespace

#ifdef _WIN32
unsigned UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return MachineProcessors();
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

bool SameFile(const Path& a, const Path& b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return FileIdentity(a, &first) && FileIdentity(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool IsNoSpace(unsigned long systemError) {
  return systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL;
}

bool IsNameTooLong(unsigned long systemError) { return systemError == ERROR_FILENAME_EXCED_RANGE; }

// NTFS, FAT's long names, exFAT and ReFS all take 255; asking the volume
// (GetVolumeInformationW) makes Wine complain on stderr for Z:.
size_t LongestName(const Path&) { return 255; }
#else
unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return MachineProcessors();
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : MachineProcessors();
}

bool SameFile(const Path& a, const Path& b) {
  struct stat first;
  struct stat second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool IsNoSpace(unsigned long systemError) { return systemError == ENOSPC || systemError == EDQUOT; }

bool IsNameTooLong(unsigned long systemError) { return systemError == ENAMETOOLONG; }

size_t LongestName(const Path& folder) {
  const long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<size_t>(longest) : 0;
}
#endif

void ShareOneHeap() {
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace platform
