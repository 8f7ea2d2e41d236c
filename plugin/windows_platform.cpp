// The Win32 calls behind Platform.
#include "plugin/windows_platform.h"

#include <windows.h>

namespace picfilter {

namespace {

HANDLE Win32Handle(FileHandle file) { return static_cast<HANDLE>(file); }
// CreateFile signals failure with INVALID_HANDLE_VALUE, which is not null, so it is turned into
// the nullptr that callers test for.
FileHandle Opened(HANDLE file) { return file == INVALID_HANDLE_VALUE ? nullptr : file; }

class Win32Platform final : public Platform {
 public:
  FileHandle OpenForReading(const char* path) override {
    return Opened(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  FileHandle OpenForReading(const wchar_t* path) override {
    return Opened(
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  bool FileSize(FileHandle file, uint64_t* size) override {
    DWORD high = 0;
    // A low word of all ones is a valid size; only the error code tells.
    SetLastError(NO_ERROR);
    const DWORD low = GetFileSize(Win32Handle(file), &high);
    // On failure *size is left as it was.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    *size = uint64_t{high} << 32 | low;
    return true;
  }

  bool SeekTo(FileHandle file, uint64_t offset) override {
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(Win32Handle(file), static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
  }

  bool Read(FileHandle file, void* into, uint32_t size, uint32_t* got) override {
    DWORD read = 0;
    // Reaching the end of the file is a success with fewer bytes, possibly 0, so callers must look
    // at *got as well.
    const BOOL ok = ReadFile(Win32Handle(file), into, size, &read, nullptr);
    *got = read;
    return ok != FALSE;
  }

  void Close(FileHandle file) override { CloseHandle(Win32Handle(file)); }

  // For LMEM_FIXED the handle is the address itself, so no lock is needed. The bytes are not
  // zeroed.
  void* AllocFixed(size_t size) override { return LocalAlloc(LMEM_FIXED, size); }
  void FreeFixed(void* block) override { LocalFree(block); }

  // This returns a handle, not an address; the bytes are reached through Lock and are not zeroed.
  LocalBlock AllocMovable(size_t size) override { return LocalAlloc(LMEM_MOVEABLE, size); }
  void* Lock(LocalBlock block) override { return LocalLock(block); }
  void Unlock(LocalBlock block) override { LocalUnlock(block); }
  void FreeMovable(LocalBlock block) override { LocalFree(block); }

  int CopyString(char* into, const char* text, int capacity) override {
    // The capacity counts the terminating zero: "abcde" with capacity 4 becomes "abc", and 3 is
    // returned.
    lstrcpynA(into, text, capacity);
    return lstrlenA(into);
  }

  int CopyString(wchar_t* into, const wchar_t* text, int capacity) override {
    lstrcpynW(into, text, capacity);
    return lstrlenW(into);
  }
};

// At namespace scope, made when the DLL loads: a function-local static
// would need the runtime's locked first-time initialisation, which keeps a
// lock object per load.
Win32Platform platform;

}  // namespace

Platform& WindowsPlatform() { return platform; }

}  // namespace picfilter
