// The progress line's words.
#include "tools/progress_line.h"

#include <cmath>
#include <cstdio>

namespace tools {

namespace {

// "0.4 pictures/s", "1 picture/s", "12 pictures/s".
std::string Rate(double perSecond) {
  if (perSecond < 0.95) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "%.1f", perSecond);
    return std::string(figure) + " pictures/s";
  }
  const long long figure = std::llround(perSecond);
  return std::to_string(figure) + (figure == 1 ? " picture/s" : " pictures/s");
}

// 12345 -> "12,345".
std::string WithThousands(size_t count) {
  std::string digits = std::to_string(count);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::string ProgressText(const RunProgress& progress) {
  std::string line = std::to_string(progress.filesDone) + "/" +
                     (progress.files == 1 ? std::string("1 file") : std::to_string(progress.files) + " files");
  if (progress.filesDone == 0 || progress.workDone == 0 || progress.seconds <= 0) return line;
  const double workPerSecond = static_cast<double>(progress.workDone) / progress.seconds;
  const double secondsLeft = static_cast<double>(progress.work - progress.workDone) / workPerSecond;
  line += ", " + Rate(static_cast<double>(progress.filesDone) / progress.seconds);
  line += ", " + std::to_string(static_cast<unsigned long long>(std::llround(secondsLeft))) + " s left";
  return line;
}

std::string ScanText(size_t filesSeen) {
  return "scanning: " + WithThousands(filesSeen) + (filesSeen == 1 ? " file" : " files");
}

}  // namespace tools
