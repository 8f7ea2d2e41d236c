// All-or-nothing writes, on Linux and Windows.
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "platform/messages.h"
#include "platform/system_error.h"

namespace platform {

namespace {

std::atomic<WriteStep> failingStep{WriteStep::None};

// True once for the step that FailNextWriteAt named.
bool FailsNow(WriteStep step) {
  WriteStep expected = step;
  return failingStep.compare_exchange_strong(expected, WriteStep::None);
}

constexpr std::string_view kTemporaryPrefix = ".cbfconv-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// Each write's piece of the system call: a gigabyte, so that no count
// overflows the 32-bit sizes of Windows.
constexpr size_t kMaxWritePiece = size_t{1} << 30;

#ifdef _WIN32
constexpr unsigned long kAccessDenied = ERROR_ACCESS_DENIED;
constexpr unsigned long kIoError = ERROR_WRITE_FAULT;

unsigned long ProcessId() { return GetCurrentProcessId(); }

constexpr unsigned long long kMaxProcessId = MAXDWORD;

bool ProcessRuns(unsigned long id) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  // A process that cannot be asked about may well run.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD status = 0;
  const bool runs = !GetExitCodeProcess(process, &status) || status == STILL_ACTIVE;
  CloseHandle(process);
  return runs;
}

// A file being written, and under which name, if any.
struct OpenOutput {
  HANDLE handle = INVALID_HANDLE_VALUE;
  Path name;
  bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
};

OpenOutput CreateTemporary(const Path& /*folder*/, const Path& name) {
  // No sharing: no other writer can open it while it is written.
  return {CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr), name};
}

// A write that took only part of the piece is followed by one for the rest,
// which fails with the system's code (a full disk) or goes on.
bool WritePiece(OpenOutput& output, const uint8_t* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(output.handle, data, static_cast<DWORD>(size), &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool CloseOutput(OpenOutput& output) {
  const bool closed = CloseHandle(output.handle);
  output.handle = INVALID_HANDLE_VALUE;
  return closed;
}

// Nothing to do: the file has had its name since it was made.
bool GiveName(OpenOutput&, const Path&) { return true; }

// A named file cannot take the target's name without a rename.
bool LinkAsNewTarget(OpenOutput&, const Path&) { return false; }

bool ReplaceTarget(const Path& from, const Path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The process's standard output, written with the system's own calls, in
// binary whatever mode the C runtime keeps for it.
OpenOutput StandardOutput() { return {GetStdHandle(STD_OUTPUT_HANDLE), Path()}; }
#else
constexpr unsigned long kAccessDenied = EACCES;
constexpr unsigned long kIoError = EIO;

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

// Process ids are positive ints.
constexpr unsigned long long kMaxProcessId = INT_MAX;

bool ProcessRuns(unsigned long id) { return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH; }

struct OpenOutput {
  int fd = -1;
  Path name;  // empty while the file has none
  bool IsOpen() const { return fd >= 0; }
};

bool LinkUnnamed(const OpenOutput& output, const Path& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(output.fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// An unnamed file in `folder` where the file system has them, else a new
// file named `name`.
OpenOutput CreateTemporary(const Path& folder, const Path& name) {
  const Path where = folder.empty() ? Path(".") : folder;
  const int unnamed = ::open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) return {unnamed, Path()};
  return {::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666), name};
}

bool WritePiece(OpenOutput& output, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(output.fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// An unnamed file gets `name` once it is whole.
bool GiveName(OpenOutput& output, const Path& name) {
  if (!output.name.empty()) return true;
  if (!LinkUnnamed(output, name)) return false;
  output.name = name;
  return true;
}

// An unnamed, whole file takes the target's name at once when no file has
// it yet, so that no moment leaves a temporary name behind; a target that
// exists is replaced through a temporary name and a rename.
bool LinkAsNewTarget(OpenOutput& output, const Path& target) {
  if (!output.name.empty() || !LinkUnnamed(output, target)) return false;
  output.name = target;
  return true;
}

bool CloseOutput(OpenOutput& output) {
  const bool closed = ::close(output.fd) == 0;
  output.fd = -1;
  return closed;
}

bool ReplaceTarget(const Path& from, const Path& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

OpenOutput StandardOutput() { return {STDOUT_FILENO, Path()}; }
#endif

void RemoveQuietly(const Path& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove(path, ignored);
}

// A name in `folder` that no other writer uses: the process's id and a
// count, short whatever the target's name.
Path TemporaryNameIn(const Path& folder) {
  static std::atomic<unsigned> counter{0};
  const std::string name = std::string(kTemporaryPrefix) + std::to_string(ProcessId()) + "-" +
                           std::to_string(++counter) + std::string(kTemporarySuffix);
  return folder / name;
}

// The process id in a temporary name of ours, or 0 for any other name.
unsigned long TemporaryNameProcess(const std::string& name) {
  const std::string_view text(name);
  if (text.size() <= kTemporaryPrefix.size() + kTemporarySuffix.size() ||
      text.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix ||
      text.substr(text.size() - kTemporarySuffix.size()) != kTemporarySuffix)
    return 0;
  const std::string_view middle =
      text.substr(kTemporaryPrefix.size(), text.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  const size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 10 ||
      middle.find_first_not_of("0123456789-") != std::string_view::npos)
    return 0;
  const unsigned long long id = std::strtoull(std::string(middle.substr(0, dash)).c_str(), nullptr, 10);
  return id <= kMaxProcessId ? static_cast<unsigned long>(id) : 0;
}

bool WriteChunks(OpenOutput& output, const std::vector<Chunk>& chunks) {
  if (FailsNow(WriteStep::Write)) {
    SetLastSystemError(kIoError);
    return false;
  }
  for (const Chunk& chunk : chunks) {
    const uint8_t* data = static_cast<const uint8_t*>(chunk.data);
    for (size_t done = 0; done < chunk.size;) {
      const size_t piece = std::min(chunk.size - done, kMaxWritePiece);
      if (!WritePiece(output, data + done, piece)) return false;
      done += piece;
    }
  }
  return true;
}

// Makes the temporary file; false with the code in `*code` when it cannot.
bool Create(const Path& folder, OpenOutput* output, unsigned long* code) {
  if (FailsNow(WriteStep::Create)) {
    SetLastSystemError(kAccessDenied);
  } else {
    *output = CreateTemporary(folder, TemporaryNameIn(folder));
    if (output->IsOpen()) return true;
  }
  *code = LastSystemError();
  return false;
}

// Gives the whole file the target's name where it can take it at once
// (`*placed`), else its temporary name, if it has none yet.
bool Name(OpenOutput& output, const Path& folder, const Path& target, bool* placed) {
  if (FailsNow(WriteStep::Rename)) {
    SetLastSystemError(kAccessDenied);
    return false;
  }
  *placed = LinkAsNewTarget(output, target);
  return *placed || GiveName(output, TemporaryNameIn(folder));
}

}  // namespace

void FailNextWriteAt(WriteStep step) { failingStep.store(step); }

bool CanWriteInto(const Path& folder, std::string* error) {
  OpenOutput output;
  unsigned long code = 0;
  if (!Create(folder, &output, &code)) {
    *error = code != 0 ? SystemErrorText(code) : _("cannot create a file there");
    return false;
  }
  CloseOutput(output);
  RemoveQuietly(output.name);
  return true;
}

bool WriteFileAtomically(const Path& target, const std::vector<Chunk>& chunks, std::string* error,
                         unsigned long* systemError) {
  unsigned long ignoredCode = 0;
  unsigned long& code = systemError != nullptr ? *systemError : ignoredCode;
  code = 0;
  const Path folder = target.parent_path();
  OpenOutput output;
  if (!Create(folder, &output, &code)) {
    *error = code != 0 ? SystemErrorText(code) : _("cannot create a file there");
    return false;
  }
  // The code of the first failure, taken before closing and removing can
  // change it. The file is closed before it takes the place of an older
  // file, so that no error of closing comes after that file has been
  // replaced; a file placed as a new target is removed again on that error.
  bool placed = false;
  bool ok = WriteChunks(output, chunks) && Name(output, folder, target, &placed);
  if (!ok) code = LastSystemError();
  if (!CloseOutput(output) && ok) {
    code = LastSystemError();
    ok = false;
  }
  if (ok && !placed && !ReplaceTarget(output.name, target)) {
    code = LastSystemError();
    ok = false;
  }
  if (!ok) {
    *error = code != 0 ? SystemErrorText(code) : _("cannot write the file");
    RemoveQuietly(output.name);
  }
  return ok;
}

bool WriteStandardOutput(const std::vector<Chunk>& chunks, std::string* error, unsigned long* systemError) {
  std::fflush(stdout);
  OpenOutput output = StandardOutput();
  if (WriteChunks(output, chunks)) return true;
  const unsigned long code = LastSystemError();
  if (systemError != nullptr) *systemError = code;
  *error = code != 0 ? SystemErrorText(code) : _("cannot write to standard output");
  return false;
}

size_t RemoveStaleTemporaries(const Path& folder) {
  size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder.empty() ? Path(".") : folder, error), end; !error && it != end;
       it.increment(error)) {
    const unsigned long process = TemporaryNameProcess(Display(it->path().filename()));
    if (process == 0 || process == ProcessId() || ProcessRuns(process)) continue;
    std::error_code failed;
    if (std::filesystem::remove(it->path(), failed)) ++removed;
  }
  return removed;
}

}  // namespace platform
