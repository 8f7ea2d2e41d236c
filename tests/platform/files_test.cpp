// Input files read in parts and all-or-nothing writes on the real file
// system, with each step of a write made to fail in turn: a failed write
// leaves the target as it was, no temporary file, and no open handle or
// descriptor. Only regular files are read, and nothing waits for a writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/input_file.h"
#include "testsupport/test_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using platform::ReadStatus;
using platform::WriteStep;
using Bytes = std::vector<uint8_t>;

// What the process has open: handles on Windows, descriptors elsewhere.
// (Wine's count does not move; there a handle left open shows all the
// same, as the temporary file it keeps from being removed.)
size_t OpenFileCount() {
#ifdef _WIN32
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
#else
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
#endif
}

class PlatformFiles : public ::testing::Test {
 protected:
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) names.push_back(entry.path().filename().string());
    return names;
  }

  static Bytes Read(const fs::path& path) {
    platform::InputFile file;
    Bytes bytes;
    EXPECT_EQ(file.Open(path), ReadStatus::Ok) << path;
    EXPECT_EQ(file.ReadUpTo(&bytes, UINT64_MAX), ReadStatus::Ok) << path;
    return bytes;
  }

  static bool Write(const fs::path& path, const std::string& text, std::string* error) {
    return platform::WriteFileAtomically(path, {{text.data(), text.size()}}, error);
  }

  testsupport::TestFolder folder_{"cbf-platform"};
};

TEST_F(PlatformFiles, WrittenChunksReadBackWholeAndReplaceTheTarget) {
  const fs::path target = folder_.path() / "picture.bmp";
  std::string error;
  ASSERT_TRUE(Write(target, "older", &error)) << error;

  Bytes big(300000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const char head[] = "BM";
  ASSERT_TRUE(platform::WriteFileAtomically(target, {{head, 2}, {nullptr, 0}, {big.data(), big.size()}}, &error))
      << error;
  Bytes expected(head, head + 2);
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_EQ(Read(target), expected);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"picture.bmp"});
}

// The head first, then only what is asked for, never more than the file
// holds whatever is asked; a buffer kept from file to file.
TEST_F(PlatformFiles, AnInputFileIsReadInParts) {
  std::string error;
  const fs::path path = folder_.path() / "picture.cbf";
  ASSERT_TRUE(Write(path, "CBF3 head, picture, and a tail", &error)) << error;
  platform::InputFile file;
  ASSERT_EQ(file.Open(path), ReadStatus::Ok);
  EXPECT_EQ(file.Size(), 30u);
  platform::BigBuffer buffer;
  size_t length = 0;
  ASSERT_EQ(file.ReadUpTo(&buffer, 0, 4, &length), ReadStatus::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), length), "CBF3");
  ASSERT_EQ(file.ReadUpTo(&buffer, length, 19, &length), ReadStatus::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), length), "CBF3 head, picture,");
  // A header that claims far more than the file holds gets the file.
  ASSERT_EQ(file.ReadUpTo(&buffer, length, uint64_t{1} << 62, &length), ReadStatus::Ok);
  EXPECT_EQ(length, 30u);

  ASSERT_TRUE(Write(folder_.path() / "small", "abc", &error)) << error;
  ASSERT_EQ(file.Open(folder_.path() / "small"), ReadStatus::Ok);
  ASSERT_EQ(file.ReadUpTo(&buffer, 0, 100, &length), ReadStatus::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), length), "abc");
}

// "-" is a file's name here (picconv opens what it is given); the tools
// take it for standard input themselves.
TEST_F(PlatformFiles, AFileNamedDashIsAFile) {
  std::string error;
  ASSERT_TRUE(Write(folder_.path() / "-", "a file named -", &error)) << error;
  const fs::path before = fs::current_path();
  fs::current_path(folder_.path());
  platform::InputFile file;
  const ReadStatus opened = file.Open("-");
  const uint64_t size = file.Size();
  file.Close();
  fs::current_path(before);
  EXPECT_EQ(opened, ReadStatus::Ok);
  EXPECT_EQ(size, 14u);
}

// Anything but a regular file is refused at once, without blocking and
// without reading: a folder; on Linux a FIFO that no writer opens and an
// endless device; on Windows a device and a pipe.
TEST_F(PlatformFiles, OnlyRegularFilesAreRead) {
  std::vector<fs::path> others = {folder_.path()};
#ifdef _WIN32
  others.push_back("NUL");
  const std::wstring pipeName = L"\\\\.\\pipe\\cbf-input-test-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe =
      CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  others.push_back(pipeName);
#else
  const fs::path fifo = folder_.path() / "x.cbf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  others.push_back(fifo);
  others.push_back("/dev/zero");
#endif
  for (const fs::path& other : others) {
    SCOPED_TRACE(other.string());
    platform::InputFile file;
    EXPECT_EQ(file.Open(other), ReadStatus::NotRegularFile);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.FailureText(), "not a regular file");
  }
#ifdef _WIN32
  CloseHandle(pipe);
#endif
}

TEST_F(PlatformFiles, AFailureAtAnyStepLeavesTheTargetAndNothingElse) {
  const std::vector<std::pair<WriteStep, const char*>> steps = {
      {WriteStep::Create, "create"},
      {WriteStep::Write, "write"},
      {WriteStep::Rename, "rename"},
  };
  const fs::path target = folder_.path() / "picture.bmp";
  std::string error;
  ASSERT_TRUE(Write(target, "older", &error)) << error;
  const size_t openBefore = OpenFileCount();
  for (const auto& [step, name] : steps) {
    SCOPED_TRACE(name);
    error.clear();
    platform::FailNextWriteAt(step);
    EXPECT_FALSE(Write(target, "newer", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(OpenFileCount(), openBefore);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"picture.bmp"});
    EXPECT_EQ(Read(target), Bytes({'o', 'l', 'd', 'e', 'r'}));
  }
  // Each failure was one write's only.
  ASSERT_TRUE(Write(target, "newer", &error)) << error;
  EXPECT_EQ(Read(target), Bytes({'n', 'e', 'w', 'e', 'r'}));
}

TEST_F(PlatformFiles, MissingFilesAndFolders) {
  platform::InputFile file;
  EXPECT_EQ(file.Open(folder_.path() / "absent.cbf"), ReadStatus::CannotOpen);
#ifdef _WIN32
  EXPECT_EQ(file.SystemError(), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
#else
  EXPECT_EQ(file.SystemError(), static_cast<unsigned long>(ENOENT));
#endif
  // The system's words follow (Wine's are not Windows's).
  EXPECT_EQ(file.FailureText().rfind("cannot open the file: ", 0), 0u) << file.FailureText();
  EXPECT_GT(file.FailureText().size(), sizeof "cannot open the file: ");

  std::string error;
  EXPECT_FALSE(Write(folder_.path() / "absent" / "picture.bmp", "newer", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(FolderNames().empty());
}

// The system's own code for a failed write, for messages in its words: it
// survives the words made of it and the removal of the temporary file.
TEST_F(PlatformFiles, AFailedWriteGivesTheSystemsCode) {
#ifdef _WIN32
  const unsigned long missingFolder = ERROR_PATH_NOT_FOUND, refused = ERROR_ACCESS_DENIED;
#else
  const unsigned long missingFolder = ENOENT, refused = EACCES;
#endif
  const std::string text = "newer";
  std::string error;
  unsigned long code = 0;
  EXPECT_FALSE(platform::WriteFileAtomically(folder_.path() / "absent" / "picture.bmp", {{text.data(), text.size()}},
                                             &error, &code));
  EXPECT_EQ(code, missingFolder);

  platform::FailNextWriteAt(WriteStep::Rename);
  EXPECT_FALSE(
      platform::WriteFileAtomically(folder_.path() / "picture.bmp", {{text.data(), text.size()}}, &error, &code));
  EXPECT_EQ(code, refused);

  ASSERT_TRUE(
      platform::WriteFileAtomically(folder_.path() / "picture.bmp", {{text.data(), text.size()}}, &error, &code));
  EXPECT_EQ(code, 0u);
}

// Every name the file system takes can be written: the temporary file's
// name does not grow with the target's.
TEST_F(PlatformFiles, NamesOfTheLongestLengthAreWritten) {
  std::string error;
  for (const size_t length : {244, 250, 255}) {
    const fs::path target = folder_.path() / (std::string(length - 4, 'n') + ".bmp");
    EXPECT_TRUE(Write(target, "whole", &error)) << length << ": " << error;
    EXPECT_EQ(Read(target), Bytes({'w', 'h', 'o', 'l', 'e'}));
    fs::remove(target);
  }
  EXPECT_TRUE(FolderNames().empty());
}

// What a killed writer left is removed by the next one into its folder:
// only names of ours, of processes that no longer run.
TEST_F(PlatformFiles, StaleTemporariesOfEndedProcessesAreRemoved) {
  // Above Linux's largest process id, and not a multiple of 4 as Windows's are.
  const std::string ended = std::to_string(4194305);
#ifdef _WIN32
  const std::string running = std::to_string(GetCurrentProcessId());
#else
  const std::string running = std::to_string(getppid());
#endif
  const std::vector<std::string> names = {".cbfconv-" + ended + "-1.tmp",
                                          ".cbfconv-" + ended + "-27.tmp",
                                          ".cbfconv-" + running + "-1.tmp",
                                          "photo.bmp.tmp-" + ended + "-1",
                                          ".cbfconv-x-1.tmp",
                                          "photo.bmp"};
  std::string error;
  for (const std::string& name : names) ASSERT_TRUE(Write(folder_.path() / name, "part", &error)) << error;
  EXPECT_EQ(platform::RemoveStaleTemporaries(folder_.path()), 2u);
  std::vector<std::string> left = FolderNames();
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected(names.begin() + 2, names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

}  // namespace
