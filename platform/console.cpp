// Messages on Linux and Windows consoles, pipes and files.
#include "platform/console.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32
// Null for a pipe or a file: GetConsoleMode succeeds only on a console handle, so the mode it
// fetches is not used.
HANDLE ConsoleOf(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

std::wstring Wide(const std::string& utf8) {
  // This first call only measures. With the length passed explicitly, no terminating null is
  // counted or written.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}
#endif

// The columns of a terminal line, or 0 when it cannot be told.
size_t TerminalColumns(std::FILE* stream) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE console = ConsoleOf(stream);
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) return 0;
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  winsize size{};
  return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
#endif
}

// True for a character that terminals draw two columns wide: CJK
// ideographs, kana, hangul, full-width forms.
bool IsWide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

size_t TextColumns(const std::string& utf8, size_t columns, size_t* bytes) {
  size_t used = 0;
  size_t at = 0;
  while (at < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[at]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length && at + i < utf8.size(); ++i) c = c << 6 | (utf8[at + i] & 0x3F);
    const size_t width = IsWide(c) ? 2 : 1;
    if (used + width > columns) break;
    used += width;
    at = std::min(utf8.size(), at + length);
  }
  if (bytes != nullptr) *bytes = at;
  return used;
}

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
    // WriteConsoleW bypasses the stream, so text still in its buffer must go out first to keep the
    // order.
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
  // One column short of the terminal's width, so that the cursor stays on
  // the line.
  const size_t terminal = TerminalColumns(stream_);
  size_t bytes = 0;
  const size_t width = TextColumns(line, terminal > 1 ? terminal - 1 : line.size(), &bytes);
  std::string text = "\r" + line.substr(0, bytes);
  if (width < drawnWidth_) text += std::string(drawnWidth_ - width, ' ');
  drawnWidth_ = width;
  WriteText(stream_, text);
}

void ProgressLine::Clear() {
  if (!enabled_ || drawnWidth_ == 0) return;
  // The second return leaves the cursor at the line's start for the next message.
  WriteText(stream_, "\r" + std::string(drawnWidth_, ' ') + "\r");
  drawnWidth_ = 0;
}

}  // namespace platform
