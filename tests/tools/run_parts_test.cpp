// The parts of a tool's run, each alone: the worker pool, the order of the
// reports, the progress line's words and the walk's count of files seen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "tools/input_files.h"
#include "tools/progress_line.h"
#include "tools/run_report.h"
#include "tools/worker_pool.h"

namespace {

using namespace std::chrono_literals;

std::vector<size_t> Iota(size_t count) {
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = count - 1 - i;  // any order but the natural one
  return order;
}

TEST(WorkerPool, DoesEveryItemOnceWithAtMostItsWorkersAtATime) {
  for (const unsigned workers : {1u, 3u, 64u}) {
    std::mutex mutex;
    std::multiset<size_t> done;
    std::atomic<int> busy{0};
    std::atomic<int> mostBusy{0};
    {
      tools::WorkerPool pool(
          Iota(40), workers,
          [&](size_t item) {
            const int now = ++busy;
            for (int seen = mostBusy; now > seen && !mostBusy.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(1ms);
            --busy;
            const std::lock_guard<std::mutex> lock(mutex);
            done.insert(item);
          },
          [] { return false; });
      while (pool.WaitForProgress(10ms)) {
      }
    }
    EXPECT_EQ(done.size(), 40u) << workers;
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(done.count(i), 1u) << workers;
    EXPECT_LE(mostBusy, static_cast<int>(std::min(workers, 40u))) << workers;
    if (workers > 1) {
      EXPECT_GT(mostBusy, 1) << workers;
    }
  }
}

TEST(WorkerPool, AStopLetsTheItemsUnderWayFinishAndStartsNoOther) {
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  {
    tools::WorkerPool pool(
        Iota(100), 4,
        [&](size_t) {
          if (++started == 6) stop = true;
          std::this_thread::sleep_for(5ms);
          ++finished;
        },
        [&] { return stop.load(); });
    while (pool.WaitForProgress(10ms)) {
    }
  }
  EXPECT_GE(started, 6);
  EXPECT_LE(started, 6 + 3);  // those that asked before the stop was set
  EXPECT_EQ(finished, started);
}

TEST(ReportOrder, GivesFilesInTheirOrderAndTheStrandedOnesAtTheEnd) {
  tools::ReportOrder order(6);
  order.Finish(2);
  order.Finish(1);
  EXPECT_EQ(order.TakeReady(), std::vector<size_t>{});
  order.Finish(0);
  EXPECT_EQ(order.TakeReady(), (std::vector<size_t>{0, 1, 2}));
  order.Finish(5);
  EXPECT_EQ(order.TakeReady(), std::vector<size_t>{});
  // File 3 was never finished, nor 4: 5 still comes, once.
  EXPECT_EQ(order.TakeRest(), std::vector<size_t>{5});
  EXPECT_EQ(order.TakeRest(), std::vector<size_t>{});
}

TEST(ProgressText, EstimatesByWorkAndCountsInTheRightNumber) {
  struct Case {
    tools::RunProgress progress;
    const char* text;
  };
  const Case cases[] = {
      {{0, 300, 0, 9000, 2.0}, "0/300 files"},
      // The costliest file, half of all the work, took 10 s: 10 s more, not 2990.
      {{1, 300, 4500, 9000, 10.0}, "1/300 files, 0.1 pictures/s, 10 s left"},
      {{1, 300, 4500, 9000, 1.0}, "1/300 files, 1 picture/s, 1 s left"},
      {{12, 300, 3000, 9000, 0.5}, "12/300 files, 24 pictures/s, 1 s left"},
      {{0, 1, 0, 10, 1.0}, "0/1 file"},
      {{2, 2, 10, 10, 1.0}, "2/2 files, 2 pictures/s, 0 s left"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::ProgressText(c.progress), c.text);
}

TEST(ScanText, GroupsThousands) {
  EXPECT_EQ(tools::ScanText(1), "scanning: 1 file");
  EXPECT_EQ(tools::ScanText(999), "scanning: 999 files");
  EXPECT_EQ(tools::ScanText(12345), "scanning: 12,345 files");
  EXPECT_EQ(tools::ScanText(1234567), "scanning: 1,234,567 files");
}

TEST(ListInputs, TellsHowManyFilesItHasSeenAsItWalks) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() /
                        ("run-parts-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::remove_all(root);
  for (int i = 0; i < 2500; ++i) {
    const fs::path folder = root / ("f" + std::to_string(i / 1000));
    fs::create_directories(folder);
    std::ofstream(folder / (std::to_string(i) + (i % 2 ? ".cbf" : ".txt"))) << "x";
  }
  std::vector<size_t> seen;
  tools::InputRules rules;
  rules.recursive = true;
  rules.extensions = {".cbf"};
  rules.progress = [&](size_t files) { seen.push_back(files); };
  const tools::InputList list = tools::ListInputs({root}, "out", rules);
  fs::remove_all(root);
  EXPECT_EQ(list.files.size(), 1250u);
  EXPECT_EQ(list.ignored, 1250u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 2500u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.size(), 2500u / 1024);
}

}  // namespace
