// File access for the command-line tools, on Linux and Windows.
#include "cli_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "output_name.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tools {

namespace {

#ifdef _WIN32
// Wide characters here and narrow ones below match Path::value_type on each system, which
// OutputPathFor uses as the character type of ConvertedFileName.
constexpr std::wstring_view kSeparators = L"\\/:";

std::string LastError() {
  wchar_t* text = nullptr;
  // The code is fetched before any other system call can replace it, so LastError must run right
  // after the call that failed.
  const DWORD code = GetLastError();
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text ? Display(Path(text)) : "error " + std::to_string(code);
  LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", fit for the middle of a sentence.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

FILE* OpenForRead(const Path& path) { return _wfopen(path.c_str(), L"rb"); }

// A new file that no other writer can share; null when it exists already.
FILE* CreateNew(const Path& path, std::string* error) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = LastError();
    return nullptr;
  }
  // The descriptor takes over the handle and the FILE takes over the descriptor, so one fclose
  // closes all of them. A failure here leaves *error untouched; the callers then fill in a text of
  // their own.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
  return fd < 0 ? nullptr : _fdopen(fd, "wb");
}

bool ReplaceFile(const Path& from, const Path& to, std::string* error) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *error = LastError();
  return false;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }
#else
constexpr std::string_view kSeparators = "/";

FILE* OpenForRead(const Path& path) { return std::fopen(path.c_str(), "rb"); }

FILE* CreateNew(const Path& path, std::string* error) {
  // O_EXCL makes the call fail on an existing name instead of emptying that file; the umask
  // narrows the 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  return fdopen(fd, "wb");
}

bool ReplaceFile(const Path& from, const Path& to, std::string* error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
#endif

// Used for cleaning up, where a failed removal must neither throw nor replace the error already
// being reported.
void RemoveQuietly(const Path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A vector seen as a BigBuffer: its size is the room there is.
struct VectorRoom {
  std::vector<uint8_t>* bytes;
  // The second argument, the bytes already read, is not needed: resize keeps them.
  bool Reserve(size_t size, size_t) try {
    if (size > bytes->size()) bytes->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* data() const { return bytes->data(); }
  // The size, not the vector's own capacity: bytes past size() must not be written.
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
  // A reported size of 1 GiB or more is not reserved in advance; such a file starts with 64 KiB
  // and grows as data really arrives.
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
  // At the top of each round the first `got` bytes of the buffer hold file data, and `want` is the
  // room needed to go on.
  for (size_t got = 0;;) {
    if (want <= got || !buffer->Reserve(want, got)) {
      status = ReadStatus::OutOfMemory;
      break;
    }
    got += std::fread(buffer->data() + got, 1, buffer->capacity() - got, file);
    // fread stops short only at the end of the file or on an error, and ferror tells which. A
    // buffer filled exactly proves neither, so the loop grows it and reads again.
    if (got < buffer->capacity()) {
      if (std::ferror(file) != 0) {
        status = ReadStatus::CannotRead;
        if (reason != nullptr) *reason = std::strerror(errno);
      }
      *length = got;
      break;
    }
    // At least doubling keeps the number of rounds small: 64 KiB read asks for 128 KiB, then 256
    // KiB. After a wrap `want` is no longer above `got`, which the check at the loop's top reports
    // as OutOfMemory.
    want = got + std::max(got, kLeastGrowth);  // wraps round only past any memory there is
  }
  std::fclose(file);
  return status;
}

}  // namespace

std::vector<Path> ProgramArguments(int argc, char** argv) {
  std::vector<Path> arguments;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  // The wide command line is split again because argv on Windows is in the process's code page,
  // which cannot hold every file name.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) arguments.emplace_back(wide[i]);
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
#endif
  return arguments;
}

std::string Display(const Path& path) {
  const auto utf8 = path.u8string();
  // Copying by iterators works whether u8string gives a std::string (C++17) or a std::u8string
  // (C++20).
  return std::string(utf8.begin(), utf8.end());
}

ReadStatus ReadWholeFile(const Path& path, std::vector<uint8_t>* bytes, std::string* reason) {
  VectorRoom room{bytes};
  size_t length = 0;
  const ReadStatus status = ReadInto(path, &room, &length, reason);
  // Cuts off the spare room that ReadInto worked in; after a failure no partial data stays.
  bytes->resize(status == ReadStatus::Ok ? length : 0);
  return status;
}

// The buffer is not cut to the file's size: only the first *length bytes belong to this file, and
// a reused buffer may hold older data after them.
ReadStatus ReadWholeFile(const Path& path, BigBuffer* buffer, size_t* length, std::string* reason) {
  return ReadInto(path, buffer, length, reason);
}

Path OutputPathFor(const Path& input, const Path& dir, const char* extension) {
  const auto& native = input.native();
  using Char = Path::value_type;
  const Path ext(extension);
  const auto name = cbf::ConvertedFileName<Char>(native, kSeparators, ext.native());
  return dir / Path(name);
}

namespace {

// A name beside `target` that no other writer uses.
Path TemporaryNameFor(const Path& target) {
  // The process id keeps processes apart and the atomic counter the threads of one: a.bmp in
  // process 4711 gives a.bmp.tmp-4711-1, then -2. Appending to the full path keeps the file in the
  // target's folder, so the later rename stays on one file system.
  static std::atomic<unsigned> counter{0};
  Path temporary = target;
  temporary += Path(".tmp-" + std::to_string(ProcessId()) + "-" + std::to_string(++counter));
  return temporary;
}

}  // namespace

// Finds out by really creating a file and removing it again. *error should be empty on entry,
// since an old text would hide the fallback message.
bool CanWriteInto(const Path& folder, std::string* error) {
  const Path probe = TemporaryNameFor(folder / ".write-test");
  FILE* file = CreateNew(probe, error);
  if (file == nullptr) {
    if (error->empty()) *error = "cannot create a file there";
    return false;
  }
  std::fclose(file);
  RemoveQuietly(probe);
  return true;
}

// The data goes into a temporary file that takes the target's name only once it is written and
// closed, so a failed write leaves an existing target as it was.
bool WriteFileAtomically(const Path& target, const std::vector<Chunk>& chunks, std::string* error) {
  const Path temporary = TemporaryNameFor(target);
  FILE* file = CreateNew(temporary, error);
  if (file == nullptr) {
    if (error->empty()) *error = "cannot create a file there";
    return false;
  }
  bool ok = true;
  for (const Chunk& chunk : chunks)
    if (chunk.size != 0 && std::fwrite(chunk.data, 1, chunk.size, file) != chunk.size) ok = false;
  // Closing writes out what stdio still buffers, so a full disk may show only here. It also has to
  // come before the rename: Windows does not move a file held open without sharing.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    *error = std::strerror(errno);
    RemoveQuietly(temporary);
    return false;
  }
  if (!ReplaceFile(temporary, target, error)) {
    RemoveQuietly(temporary);
    return false;
  }
  return true;
}

}  // namespace tools
