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

#include "platform/system_error.h"

namespace platform {

const char* ReadStatusText(ReadStatus status) {
  switch (status) {
    case ReadStatus::Ok: return "read";
    case ReadStatus::CannotOpen: return "cannot open the file";
    case ReadStatus::NotRegularFile: return "not a regular file";
    case ReadStatus::CannotRead: return "cannot read the file";
    case ReadStatus::OutOfMemory: return "not enough memory to read the file";
  }
  return "cannot read the file";
}

std::string InputFile::FailureText() const {
  std::string text = ReadStatusText(status_);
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

void InputFile::Close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
  size_ = 0;
}

bool InputFile::IsOpen() const { return handle_ != nullptr; }

size_t InputFile::Read(uint8_t* into, size_t count) {
  size_t got = 0;
  while (got < count) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(count - got, DWORD{1} << 30));
    DWORD read = 0;
    if (!ReadFile(handle_, into + got, piece, &read, nullptr)) {
      Fail(ReadStatus::CannotRead, GetLastError());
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

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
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
  // The file may have grown since it was opened: its size then is all
  // that is read.
  const uint64_t most = std::max<uint64_t>(have, std::min<uint64_t>(want, size_));
  if (most > SIZE_MAX || !room->Reserve(static_cast<size_t>(most), have)) return Fail(ReadStatus::OutOfMemory, 0);
  *length = have + Read(room->data() + have, static_cast<size_t>(most) - have);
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
