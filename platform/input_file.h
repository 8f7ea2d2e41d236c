// input_file.h — a file to convert, opened and read in parts: its first
// bytes, its size, then only the bytes its picture needs, so that neither a
// long tail after the picture nor a header's claim makes a reader take
// more memory or time than the picture itself.
//
// Only regular files are read. A folder, a FIFO, a device (/dev/zero, NUL,
// CON) or a pipe is refused with NotRegularFile at once, without waiting for
// a writer and without reading anything.
//
// The name "-" (kStandardStream) is standard input instead, whatever it is:
// a file (`< x.cbf`) is read as one, from where it stands; a pipe or a
// device as a stream whose size is unknown, Size() answering
// kUnknownSize, with room taken only as its bytes arrive; a terminal is
// refused with Terminal, since no picture is typed.
//
// Errors: Open and Read leave the status of the last failure in status(),
// with the system's code in SystemError() (GetLastError's on Windows,
// errno's elsewhere; 0 when it gave none) and FailureText() wording both
// ("cannot open the file: No such file or directory"). A short Read is the
// end of the file unless status() says CannotRead. Nothing throws.
// Ownership: the InputFile owns its open file and closes it when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/big_buffer.h"
#include "platform/paths.h"

namespace platform {

enum class ReadStatus { Ok, CannotOpen, NotRegularFile, CannotRead, OutOfMemory, Terminal };

// Size() of a stream.
constexpr uint64_t kUnknownSize = UINT64_MAX;

// A sentence fragment: "cannot open the file", "not a regular file".
const char* ReadStatusText(ReadStatus status);

class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { Close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  ReadStatus Open(const Path& path);
  // Standard input (Open takes every path as a file's, "-" too).
  ReadStatus OpenStandardInput();
  void Close();
  bool IsOpen() const;

  // The file's size in bytes when it was opened; kUnknownSize for a stream.
  uint64_t Size() const { return size_; }
  // Reads up to `count` bytes from where the last read ended; the number
  // read.
  size_t Read(uint8_t* into, size_t count);
  // Reads on until the buffer holds `want` bytes or the file ends, after
  // the `have` bytes it holds already; `*length` gets how many it holds
  // then. Room is asked for no more bytes than the file holds, whatever
  // `want` says: OutOfMemory when even that cannot be had, CannotRead on a
  // read error.
  ReadStatus ReadUpTo(BigBuffer* buffer, size_t have, uint64_t want, size_t* length);
  // The same into a vector, which holds `have` bytes when called (its size)
  // and what it holds on return.
  ReadStatus ReadUpTo(std::vector<uint8_t>* bytes, uint64_t want);

  ReadStatus status() const { return status_; }
  unsigned long SystemError() const { return systemError_; }
  std::string FailureText() const;

 private:
  ReadStatus Fail(ReadStatus status, unsigned long code);
  template <class Room>
  ReadStatus ReadInto(Room* room, size_t have, uint64_t want, size_t* length);
  template <class Room>
  ReadStatus ReadStreamInto(Room* room, size_t have, uint64_t want, size_t* length);

#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  uint64_t size_ = 0;
  bool stream_ = false;
  ReadStatus status_ = ReadStatus::Ok;
  unsigned long systemError_ = 0;
};

}  // namespace platform
