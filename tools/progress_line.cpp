// The progress line's words.
#include "progress_line.h"

#include <cmath>

namespace tools {

namespace {

// "1 picture", "2 pictures".
std::string Counted(double count, const char* one, const char* many) {
  const std::string figure = std::to_string(static_cast<unsigned long long>(std::llround(count)));
  return figure + " " + (figure == "1" ? one : many);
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
  if (progress.filesDone == 0 || progress.bytesDone == 0 || progress.seconds <= 0) return line;
  const double bytesPerSecond = static_cast<double>(progress.bytesDone) / progress.seconds;
  const double secondsLeft = static_cast<double>(progress.bytes - progress.bytesDone) / bytesPerSecond;
  line += ", " + Counted(static_cast<double>(progress.filesDone) / progress.seconds, "picture/s", "pictures/s");
  line += ", " + std::to_string(static_cast<unsigned long long>(std::llround(secondsLeft))) + " s left";
  return line;
}

std::string ScanText(size_t filesSeen) {
  return "scanning: " + WithThousands(filesSeen) + (filesSeen == 1 ? " file" : " files");
}

}  // namespace tools
