// Whole-file reads and all-or-nothing writes on the real file system, with
// each step of a write made to fail in turn: a failed write leaves the
// target as it was, no temporary file, and no open handle or descriptor.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testsupport/test_folder.h"

#ifdef _WIN32
#include <windows.h>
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
    Bytes bytes;
    EXPECT_EQ(platform::ReadWholeFile(path, &bytes), ReadStatus::Ok) << path;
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

  // A buffer kept from file to file: a small file after a large one.
  platform::BigBuffer buffer;
  size_t length = 0;
  ASSERT_EQ(platform::ReadWholeFile(target, &buffer, &length), ReadStatus::Ok);
  ASSERT_EQ(length, expected.size());
  EXPECT_EQ(std::memcmp(buffer.data(), expected.data(), length), 0);
  ASSERT_TRUE(Write(folder_.path() / "small", "abc", &error)) << error;
  ASSERT_EQ(platform::ReadWholeFile(folder_.path() / "small", &buffer, &length), ReadStatus::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), length), "abc");
}

TEST_F(PlatformFiles, AFailureAtAnyStepLeavesTheTargetAndNothingElse) {
  const std::vector<std::pair<WriteStep, const char*>> steps = {
#ifdef _WIN32
      {WriteStep::OpenHandle, "handle to descriptor"},
#endif
      {WriteStep::OpenStream, "descriptor to stream"},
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
  Bytes bytes{1, 2, 3};
  EXPECT_EQ(platform::ReadWholeFile(folder_.path() / "absent.cbf", &bytes), ReadStatus::CannotOpen);
  EXPECT_TRUE(bytes.empty());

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
  EXPECT_FALSE(platform::WriteFileAtomically(folder_.path() / "picture.bmp", {{text.data(), text.size()}}, &error, &code));
  EXPECT_EQ(code, refused);

  ASSERT_TRUE(platform::WriteFileAtomically(folder_.path() / "picture.bmp", {{text.data(), text.size()}}, &error, &code));
  EXPECT_EQ(code, 0u);
}

}  // namespace
