// Files reported in the order they were given.
#include "run_report.h"

namespace tools {

ReportOrder::ReportOrder(size_t files) : finished_(files, false) {}

void ReportOrder::Finish(size_t index) {
  const std::lock_guard<std::mutex> lock(mutex_);
  finished_[index] = true;
}

std::vector<size_t> ReportOrder::TakeReady() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<size_t> ready;
  for (; next_ < finished_.size() && finished_[next_]; ++next_) ready.push_back(next_);
  return ready;
}

std::vector<size_t> ReportOrder::TakeRest() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<size_t> rest;
  for (; next_ < finished_.size(); ++next_)
    if (finished_[next_]) rest.push_back(next_);
  return rest;
}

}  // namespace tools
