// Files reported in the order they were given.
#include "tools/run_report.h"

namespace tools {

ReportOrder::ReportOrder(size_t files) : files_(files), finished_(new std::atomic<bool>[files]) {
  for (size_t i = 0; i < files; ++i) finished_[i].store(false, std::memory_order_relaxed);
}

void ReportOrder::Finish(size_t index) { finished_[index].store(true, std::memory_order_release); }

std::vector<size_t> ReportOrder::TakeReady() {
  std::vector<size_t> ready;
  for (; next_ < files_ && finished_[next_].load(std::memory_order_acquire); ++next_) ready.push_back(next_);
  return ready;
}

std::vector<size_t> ReportOrder::TakeRest() {
  std::vector<size_t> rest;
  for (; next_ < files_; ++next_)
    if (finished_[next_].load(std::memory_order_acquire)) rest.push_back(next_);
  return rest;
}

}  // namespace tools
