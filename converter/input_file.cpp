// Reading a picture file in parts, on Linux and Windows.
#include "converter/input_file.h"

#include <cerrno>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <sys/stat.h>
#endif

bool InputFile::Open(const std::wstring& path) {
  Close();
#ifdef _WIN32
  file_ = _wfopen(path.c_str(), L"rb");
  // The runtime opens through CreateFileW and leaves its error in place.
  systemError_ = file_ == nullptr ? GetLastError() : 0;
#else
  file_ = std::fopen(std::filesystem::path(path).c_str(), "rb");
  systemError_ = file_ == nullptr ? static_cast<unsigned long>(errno) : 0;
#endif
  return file_ != nullptr;
}

void InputFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

size_t InputFile::Read(uint8_t* into, size_t count) { return count == 0 ? 0 : std::fread(into, 1, count, file_); }

int64_t InputFile::Size() const {
#ifdef _WIN32
  return _filelengthi64(_fileno(file_));
#else
  struct stat status;
  return fstat(fileno(file_), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
#endif
}
