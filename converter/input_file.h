// input_file.h — a picture file read in parts: its first bytes, its size,
// then the bytes a decode needs, so that nothing larger than the file is
// ever asked for on the word of its header.
//
// Paths are wide, so that on Windows any file name opens.
// Errors: Open answers false and SystemError() then gives the system's code
// for the failure (GetLastError's on Windows, errno's elsewhere; 0 when it
// gave none). A short Read is the end of the file or a read error.
// Ownership: the InputFile owns its open file and closes it when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { Close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::wstring& path);
  void Close();
  // Reads up to `count` bytes from where the last read ended; the number read.
  size_t Read(uint8_t* into, size_t count);
  // The file's size in bytes, or -1 when the system cannot tell it.
  int64_t Size() const;
  unsigned long SystemError() const { return systemError_; }

 private:
  std::FILE* file_ = nullptr;
  unsigned long systemError_ = 0;
};
