// run_report.h — the order in which a run reports its files: the order they
// were given in, whatever order they finish in.
//
// Workers call Finish with a file's index once its result is stored; the
// reporting thread takes the indices whose turn has come. A file that is
// never finished (the run was stopped) holds back those after it until
// TakeRest, which gives every finished file not yet given, in order, so
// that no result is lost. Finish may be called from any thread, without a
// lock (a lock taken per file costs a round trip to the server under Wine
// when the workers meet on it); the Take calls from one reporting thread.
// What a worker stored before Finish is seen by the thread that takes the
// index. Finish of an index twice is a bug.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace tools {

class ReportOrder {
 public:
  explicit ReportOrder(size_t files);

  void Finish(size_t index);
  // The finished files from the first one not yet taken up to the first
  // one not finished.
  std::vector<size_t> TakeReady();
  // Every finished file not yet taken, in order.
  std::vector<size_t> TakeRest();

 private:
  const size_t files_;
  std::unique_ptr<std::atomic<bool>[]> finished_;
  size_t next_ = 0;  // the first file not yet taken
};

}  // namespace tools
