// Whole-file reads and all-or-nothing writes, on Linux and Windows.
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

std::atomic<WriteStep> failingStep{WriteStep::None};

// True once for the step that FailNextWriteAt named.
bool FailsNow(WriteStep step) {
  WriteStep expected = step;
  return failingStep.compare_exchange_strong(expected, WriteStep::None);
}

#ifdef _WIN32
std::string LastError() {
  wchar_t* text = nullptr;
  const DWORD code = GetLastError();
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text ? Display(Path(text)) : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  SetLastError(code);  // left for the caller's code, as it came
  return message;
}

FILE* OpenForRead(const Path& path) { return _wfopen(path.c_str(), L"rb"); }

using NativeFile = HANDLE;
const NativeFile kNoFile = INVALID_HANDLE_VALUE;

// A new file that no other writer can share; kNoFile when it exists already.
NativeFile CreateNew(const Path& path, std::string* error) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) *error = LastError();
  return handle;
}

// The stream that writes `handle`, or null; either way the stream, not the
// caller, owns the handle afterwards.
FILE* StreamFor(NativeFile handle) {
  const int fd = FailsNow(WriteStep::OpenHandle) ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* const file = FailsNow(WriteStep::OpenStream) ? nullptr : _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);  // closes the handle as well
  return file;
}

bool ReplaceFile(const Path& from, const Path& to, std::string* error) {
  if (FailsNow(WriteStep::Rename)) {
    SetLastError(ERROR_ACCESS_DENIED);
  } else if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  *error = LastError();
  return false;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }
unsigned long SystemErrorCode() { return GetLastError(); }
#else
FILE* OpenForRead(const Path& path) { return std::fopen(path.c_str(), "rb"); }

using NativeFile = int;
constexpr NativeFile kNoFile = -1;

// A new file; kNoFile when it exists already.
NativeFile CreateNew(const Path& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) *error = std::strerror(errno);
  return fd;
}

// The stream that writes `fd`, or null; either way the stream, not the
// caller, owns the descriptor afterwards.
FILE* StreamFor(NativeFile fd) {
  FILE* const file = FailsNow(WriteStep::OpenStream) ? nullptr : fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool ReplaceFile(const Path& from, const Path& to, std::string* error) {
  if (FailsNow(WriteStep::Rename)) {
    errno = EACCES;
  } else if (std::rename(from.c_str(), to.c_str()) == 0) {
    return true;
  }
  *error = std::strerror(errno);
  return false;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
unsigned long SystemErrorCode() { return static_cast<unsigned long>(errno); }
#endif

void RemoveQuietly(const Path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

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
  size_t capacity() const { return bytes->size(); }
};

// Reads the whole file straight into `buffer`. The file's size sets the
// first room only: the reading goes on to the end of the file whatever it
// holds, since the file may be a pipe, or change while it is read.
template <class Buffer>
ReadStatus ReadInto(const Path& path, Buffer* buffer, size_t* length, std::string* reason) {
  *length = 0;
  std::error_code unknown;
  const std::uintmax_t size = std::filesystem::file_size(path, unknown);
  constexpr size_t kFirstRoomLimit = size_t{1} << 30;
  constexpr size_t kLeastGrowth = size_t{1} << 16;
  // One byte more than the file holds, so that the first read ends at the
  // end of the file without a second one to find it.
  size_t want = !unknown && size < kFirstRoomLimit ? static_cast<size_t>(size) + 1 : kLeastGrowth;
  FILE* file = OpenForRead(path);
  if (file == nullptr) {
    if (reason != nullptr) *reason = std::strerror(errno);
    return ReadStatus::CannotOpen;
  }
  ReadStatus status = ReadStatus::Ok;
  for (size_t got = 0;;) {
    if (want <= got || !buffer->Reserve(want, got)) {
      status = ReadStatus::OutOfMemory;
      break;
    }
    got += std::fread(buffer->data() + got, 1, buffer->capacity() - got, file);
    if (got < buffer->capacity()) {
      if (std::ferror(file) != 0) {
        status = ReadStatus::CannotRead;
        if (reason != nullptr) *reason = std::strerror(errno);
      }
      *length = got;
      break;
    }
    want = got + std::max(got, kLeastGrowth);  // wraps round only past any memory there is
  }
  std::fclose(file);
  return status;
}

bool WriteChunks(FILE* file, const std::vector<Chunk>& chunks) {
  if (FailsNow(WriteStep::Write)) {
    errno = EIO;
    return false;
  }
  for (const Chunk& chunk : chunks)
    if (chunk.size != 0 && std::fwrite(chunk.data, 1, chunk.size, file) != chunk.size) return false;
  return true;
}

}  // namespace

void FailNextWriteAt(WriteStep step) { failingStep.store(step); }

ReadStatus ReadWholeFile(const Path& path, std::vector<uint8_t>* bytes, std::string* reason) {
  VectorRoom room{bytes};
  size_t length = 0;
  const ReadStatus status = ReadInto(path, &room, &length, reason);
  bytes->resize(status == ReadStatus::Ok ? length : 0);
  return status;
}

ReadStatus ReadWholeFile(const Path& path, BigBuffer* buffer, size_t* length, std::string* reason) {
  return ReadInto(path, buffer, length, reason);
}

namespace {

// A name beside `target` that no other writer uses.
Path TemporaryNameFor(const Path& target) {
  static std::atomic<unsigned> counter{0};
  Path temporary = target;
  temporary += Path(".tmp-" + std::to_string(ProcessId()) + "-" + std::to_string(++counter));
  return temporary;
}

}  // namespace

bool CanWriteInto(const Path& folder, std::string* error) {
  const Path probe = TemporaryNameFor(folder / ".write-test");
  const NativeFile created = CreateNew(probe, error);
  if (created == kNoFile) {
    if (error->empty()) *error = "cannot create a file there";
    return false;
  }
  if (FILE* const file = StreamFor(created)) std::fclose(file);
  RemoveQuietly(probe);
  return true;
}

bool WriteFileAtomically(const Path& target, const std::vector<Chunk>& chunks, std::string* error,
                         unsigned long* systemError) {
  unsigned long ignoredCode = 0;
  unsigned long& code = systemError != nullptr ? *systemError : ignoredCode;
  code = 0;
  const Path temporary = TemporaryNameFor(target);
  const NativeFile created = CreateNew(temporary, error);
  FILE* const file = created == kNoFile ? nullptr : StreamFor(created);
  if (file == nullptr) {
    code = SystemErrorCode();
    if (created != kNoFile) RemoveQuietly(temporary);
    if (error->empty()) *error = "cannot create a file there";
    return false;
  }
  // The code of the first failure, before closing and removing change it.
  bool ok = WriteChunks(file, chunks);
  if (!ok) code = SystemErrorCode();
  if (std::fclose(file) != 0 && ok) {
    code = SystemErrorCode();
    ok = false;
  }
  if (!ok) {
    *error = std::strerror(errno);
    RemoveQuietly(temporary);
    return false;
  }
  if (!ReplaceFile(temporary, target, error)) {
    code = SystemErrorCode();
    RemoveQuietly(temporary);
    return false;
  }
  return true;
}

}  // namespace platform
