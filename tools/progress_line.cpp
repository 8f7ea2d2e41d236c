// The progress line's words.
#include "tools/progress_line.h"

#include <cmath>
#include <cstdio>

#include "platform/messages.h"

namespace tools {

namespace {

// "0.4 pictures/s", "1 picture/s", "12 pictures/s".
std::string Rate(double perSecond) {
  if (perSecond < 0.95) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "%.1f", perSecond);
    return platform::Fill(_("{1} pictures/s"), {figure});
  }
  const long long figure = std::llround(perSecond);
  return platform::Fill(P_("{1} picture/s", "{1} pictures/s", static_cast<uint64_t>(figure)), {std::to_string(figure)});
}

// 12345 -> "12,345".
std::string WithThousands(size_t count) {
  std::string digits = std::to_string(count);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::string ProgressText(const RunProgress& progress) {
  std::string line = platform::Fill(P_("{1}/{2} file", "{1}/{2} files", progress.files),
                                    {std::to_string(progress.filesDone), std::to_string(progress.files)});
  if (progress.filesDone == 0 || progress.workDone == 0 || progress.seconds <= 0) return line;
  const double workPerSecond = static_cast<double>(progress.workDone) / progress.seconds;
  const double secondsLeft = static_cast<double>(progress.work - progress.workDone) / workPerSecond;
  return platform::Fill(_("{1}, {2}, {3} s left"),
                        {line, Rate(static_cast<double>(progress.filesDone) / progress.seconds),
                         std::to_string(static_cast<unsigned long long>(std::llround(secondsLeft)))});
}

std::string ScanText(size_t filesSeen) {
  return platform::Fill(P_("scanning: {1} file", "scanning: {1} files", filesSeen), {WithThousands(filesSeen)});
}

}  // namespace tools
