// Threads that take items from a shared order.
#include "tools/worker_pool.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace tools {

WorkerPool::WorkerPool(std::vector<size_t> order, unsigned workers, std::function<void(size_t)> work,
                       std::function<bool()> stop)
    : order_(std::move(order)), work_(std::move(work)), stop_(std::move(stop)) {
  workers = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(workers, order_.size())));
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = workers;
  }
  for (unsigned t = 0; t < workers; ++t) {
    if (StartThread()) continue;
    // The system gives no more threads (a cap on threads or on address
    // space): the ones started do all the work.
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = t;
    break;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    allStarted_ = true;
    if (running_ == 0) running_ = 1;  // this thread, just below
  }
  changed_.notify_all();
  if (threads_.empty()) Work();
}

bool WorkerPool::StartThread() {
  try {
    threads_.emplace_back([this] { Work(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

WorkerPool::~WorkerPool() {
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Work() {
  // No worker begins before the last one has been started: starting a
  // thread maps its stack, which waits for the memory-map lock that the
  // first items of the workers already running keep taking, so the last
  // workers would otherwise begin several milliseconds late.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return allStarted_; });
  }
  for (size_t n; !stop_() && (n = next_++) < order_.size();) {
    work_(order_[n]);
    const std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    changed_.notify_all();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  changed_.notify_all();
}

bool WorkerPool::WaitForProgress(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return finished_ != finishedSeen_ || running_ == 0; });
  finishedSeen_ = finished_;
  return running_ > 0;
}

}  // namespace tools
