// Files to convert, opened and read in parts, on Linux and Windows.
#include "platform/input_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/messages.h"
#include "platform/system_error.h"

namespace platform {

const char* ReadStatusText(ReadStatus status) {
  switch (status) {
    case ReadStatus::Ok: return N_("read");
    case ReadStatus::CannotOpen: return N_("cannot open the file");
    case ReadStatus::NotRegularFile: return N_("not a regular file");
    case ReadStatus::CannotRead: return N_("cannot read the file");
    case ReadStatus::OutOfMemory: return N_("not enough memory to read the file");
    case ReadStatus::Terminal: return N_("standard input is a terminal; give the picture through a pipe or with '<'");
  }
  return N_("cannot read the file");
}

std::string InputFile::FailureText() const {
  std::string text = _(ReadStatusText(status_));
  if (systemError_ != 0 && status_ != ReadStatus::NotRegularFile) text += ": " + SystemErrorText(systemError_);
  return text;
}

ReadStatus InputFile::Fail(ReadStatus status, unsigned long code) {
  status_ = status;
  systemError_ = code;
  return status;
}

#ifdef _WIN32
ReadStatus InputFile::Open(const Path& path) {
  Close();
  status_ = ReadStatus::Ok;
  systemError_ = 0;
  // Opening a named pipe connects to its server without waiting; a
  // device opens at once. Both are then refused by their type.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A folder does not open as a file at all.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return Fail(ReadStatus::NotRegularFile, 0);
    return Fail(ReadStatus::CannotOpen, code);
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
                    (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (!disk) {
    CloseHandle(handle);
    return Fail(ReadStatus::NotRegularFile, 0);
  }
  handle_ = handle;
  size_ = uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  return ReadStatus::Ok;
}

ReadStatus InputFile::OpenStandardInput() {
  Close();
  status_ = ReadStatus::Ok;
  systemError_ = 0;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return Fail(ReadStatus::CannotOpen, GetLastError());
  DWORD mode = 0;
  if (GetFileType(in) == FILE_TYPE_CHAR && GetConsoleMode(in, &mode)) return Fail(ReadStatus::Terminal, 0);
  // A handle of its own, so that Close leaves standard input open.
  HANDLE handle = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &handle, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return Fail(ReadStatus::CannotOpen, GetLastError());
  handle_ = handle;
  LARGE_INTEGER size = {};
  LARGE_INTEGER at = {};
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size) &&
      SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT)) {
    size_ = static_cast<uint64_t>(std::max<LONGLONG>(0, size.QuadPart - at.QuadPart));
  } else {
    stream_ = true;
    size_ = kUnknownSize;
  }
  return ReadStatus::Ok;
}

void InputFile::Close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
  size_ = 0;
  stream_ = false;
}

bool InputFile::IsOpen() const { return handle_ != nullptr; }

size_t InputFile::Read(uint8_t* into, size_t count) {
  size_t got = 0;
  while (got < count) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(count - got, DWORD{1} << 30));
    DWORD read = 0;
    if (!ReadFile(handle_, into + got, piece, &read, nullptr)) {
      // A pipe whose writer is done ends so.
      const DWORD code = GetLastError();
      if (code != ERROR_BROKEN_PIPE) Fail(ReadStatus::CannotRead, code);
      break;
    }
    if (read == 0) break;
    got += read;
  }
  return got;
}
#else
ReadStatus InputFile::Open(const Path& path) {
  Close();
  status_ = ReadStatus::Ok;
  systemError_ = 0;
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and
  // is then refused by its type like every other file that is not regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status;
  if (fd < 0) {
    const int code = errno;
    // A socket cannot be opened at all (ENXIO): its type is the answer.
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return Fail(ReadStatus::NotRegularFile, 0);
    return Fail(ReadStatus::CannotOpen, static_cast<unsigned long>(code));
  }
  if (fstat(fd, &status) != 0) {
    const int code = errno;
    ::close(fd);
    return Fail(ReadStatus::CannotOpen, static_cast<unsigned long>(code));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return Fail(ReadStatus::NotRegularFile, 0);
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(status.st_size);
  return ReadStatus::Ok;
}

ReadStatus InputFile::OpenStandardInput() {
  Close();
  status_ = ReadStatus::Ok;
  systemError_ = 0;
  if (isatty(STDIN_FILENO)) return Fail(ReadStatus::Terminal, 0);
  // A descriptor of its own, so that Close leaves standard input open.
  const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Fail(ReadStatus::CannotOpen, static_cast<unsigned long>(errno));
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int code = errno;
    ::close(fd);
    return Fail(ReadStatus::CannotOpen, static_cast<unsigned long>(code));
  }
  if (S_ISDIR(status.st_mode)) {
    ::close(fd);
    return Fail(ReadStatus::NotRegularFile, 0);
  }
  fd_ = fd;
  const off_t at = S_ISREG(status.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1;
  if (at >= 0) {
    size_ = static_cast<uint64_t>(std::max<off_t>(0, status.st_size - at));
  } else {
    stream_ = true;
    size_ = kUnknownSize;
  }
  return ReadStatus::Ok;
}

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  stream_ = false;
}

bool InputFile::IsOpen() const { return fd_ >= 0; }

size_t InputFile::Read(uint8_t* into, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t read = ::read(fd_, into + got, std::min<size_t>(count - got, size_t{1} << 30));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      Fail(ReadStatus::CannotRead, static_cast<unsigned long>(errno));
      break;
    }
    if (read == 0) break;
    got += static_cast<size_t>(read);
  }
  return got;
}
#endif

namespace {

// A vector seen as a BigBuffer: its size is the room there is.
struct VectorRoom {
  std::vector<uint8_t>* bytes;
  bool Reserve(size_t size, size_t) try {
    if (size > bytes->size()) bytes->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* data() const { return bytes->data(); }
};

}  // namespace

template <class Room>
ReadStatus InputFile::ReadInto(Room* room, size_t have, uint64_t want, size_t* length) {
  *length = have;
  if (stream_) return ReadStreamInto(room, have, want, length);
  // The file may have grown since it was opened: its size then is all
  // that is read.
  const uint64_t most = std::max<uint64_t>(have, std::min<uint64_t>(want, size_));
  if (most > SIZE_MAX || !room->Reserve(static_cast<size_t>(most), have)) return Fail(ReadStatus::OutOfMemory, 0);
  *length = have + Read(room->data() + have, static_cast<size_t>(most) - have);
  return status_;
}

// A stream tells no size, so its room doubles as its bytes arrive: a
// header that claims more than comes takes no memory that no byte fills.
template <class Room>
ReadStatus InputFile::ReadStreamInto(Room* room, size_t have, uint64_t want, size_t* length) {
  constexpr uint64_t kFirstRoom = 64 * 1024;
  for (uint64_t at = have; at < want;) {
    const uint64_t most = std::min<uint64_t>(want, std::max<uint64_t>(kFirstRoom, 2 * at));
    if (most > SIZE_MAX || !room->Reserve(static_cast<size_t>(most), static_cast<size_t>(at)))
      return Fail(ReadStatus::OutOfMemory, 0);
    at += Read(room->data() + at, static_cast<size_t>(most - at));
    *length = static_cast<size_t>(at);
    if (at < most) break;  // the stream ended, or a read failed
  }
  return status_;
}

ReadStatus InputFile::ReadUpTo(BigBuffer* buffer, size_t have, uint64_t want, size_t* length) {
  return ReadInto(buffer, have, want, length);
}

ReadStatus InputFile::ReadUpTo(std::vector<uint8_t>* bytes, uint64_t want) {
  VectorRoom room{bytes};
  size_t length = 0;
  const ReadStatus status = ReadInto(&room, bytes->size(), want, &length);
  bytes->resize(length);
  return status;
}

}  // namespace platform
