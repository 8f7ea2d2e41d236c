// The processors a process may use and the identity of files, as the
// system answers them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/system_info.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

namespace fs = std::filesystem;

TEST(UsableProcessors, FollowsTheProcessAffinity) {
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  const DWORD_PTR lowest = process & (~process + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  const unsigned one = platform::UsableProcessors();
  SetProcessAffinityMask(GetCurrentProcess(), process);
#else
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t lowest;
  CPU_ZERO(&lowest);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &lowest);
    break;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof lowest, &lowest), 0);
  const unsigned one = platform::UsableProcessors();
  sched_setaffinity(0, sizeof all, &all);
#endif
  EXPECT_EQ(one, 1u);
  EXPECT_GE(platform::UsableProcessors(), 1u);
}

class SameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("same-file-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(root_);
    std::ofstream(root_ / "a.cbf") << "a";
    std::ofstream(root_ / "b.cbf") << "a";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(SameFileTest, TellsOneFileUnderTwoNamesFromTwoFiles) {
  fs::create_hard_link(root_ / "a.cbf", root_ / "link.bmp");
  EXPECT_TRUE(platform::SameFile(root_ / "a.cbf", root_ / "a.cbf"));
  EXPECT_TRUE(platform::SameFile(root_ / "link.bmp", root_ / "a.cbf"));
  EXPECT_TRUE(platform::SameFile(root_ / "." / "a.cbf", root_ / "a.cbf"));
  EXPECT_FALSE(platform::SameFile(root_ / "a.cbf", root_ / "b.cbf"));  // same content, other file
  EXPECT_FALSE(platform::SameFile(root_ / "missing.bmp", root_ / "a.cbf"));
  EXPECT_FALSE(platform::SameFile(root_ / "missing.bmp", root_ / "missing.bmp"));
#ifdef _WIN32
  EXPECT_TRUE(platform::SameFile(root_ / "A.CBF", root_ / "a.cbf"));
#endif
}

}  // namespace
