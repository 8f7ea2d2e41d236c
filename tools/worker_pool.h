// worker_pool.h — items of work done by a few threads at once.
//
// The pool starts its threads at construction; each takes the next item of
// `order` and calls `work` with it, until the order is used up or `stop`
// answers true (asked before each item, so that a stop lets the items under
// way finish and starts no others). `work` runs on the pool's threads and
// must not throw. When the system gives fewer threads than asked for, the
// ones it gave do the work; when it gives none, the constructor does it all
// on the calling thread before it returns. The destructor waits for the
// threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tools {

class WorkerPool {
 public:
  WorkerPool(std::vector<size_t> order, unsigned workers, std::function<void(size_t)> work, std::function<bool()> stop);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Waits until an item has been finished since the last call, every
  // thread has ended, or `timeout` has passed. False once every thread has
  // ended: nothing more will be finished.
  bool WaitForProgress(std::chrono::milliseconds timeout);

 private:
  bool StartThread();
  void Work();

  const std::vector<size_t> order_;
  const std::function<void(size_t)> work_;
  const std::function<bool()> stop_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool allStarted_ = false;
  unsigned running_ = 0;
  size_t finished_ = 0;
  size_t finishedSeen_ = 0;  // by WaitForProgress
  std::vector<std::thread> threads_;
};

}  // namespace tools
