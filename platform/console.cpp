// Messages on Linux and Windows consoles, pipes and files.
#include "platform/console.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32
HANDLE ConsoleOf(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

std::wstring Wide(const std::string& utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}
#endif

}  // namespace

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return ConsoleOf(stream) != nullptr;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void WriteText(std::FILE* stream, const std::string& utf8) {
#ifdef _WIN32
  if (const HANDLE console = ConsoleOf(stream)) {
    std::fflush(stream);
    const std::wstring wide = Wide(utf8);
    DWORD written = 0;
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
#endif
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

ProgressLine::ProgressLine(std::FILE* stream, bool enabled)
    : stream_(stream), enabled_(enabled && IsTerminal(stream)) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Show(const std::string& line) {
  if (!enabled_) return;
  std::string text = "\r" + line;
  if (line.size() < drawnWidth_) text += std::string(drawnWidth_ - line.size(), ' ');
  drawnWidth_ = line.size();
  WriteText(stream_, text);
}

void ProgressLine::Clear() {
  if (!enabled_ || drawnWidth_ == 0) return;
  WriteText(stream_, "\r" + std::string(drawnWidth_, ' ') + "\r");
  drawnWidth_ = 0;
}

}  // namespace platform
