// The system's error codes and their texts.
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "platform/messages.h"
#include "platform/paths.h"
#endif

namespace platform {

#ifdef _WIN32
unsigned long LastSystemError() { return GetLastError(); }

void SetLastSystemError(unsigned long code) { SetLastError(code); }

namespace {

// The system's text of `code` in `language`, or null; LocalFree frees it.
wchar_t* SystemText(unsigned long code, LANGID language) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  return text;
}

}  // namespace

// In the language of the tools' other texts: English, or the catalogue's
// where the system has the text in it.
std::string SystemErrorText(unsigned long code) {
  wchar_t* text = CatalogueLanguage() != 0 ? SystemText(code, CatalogueLanguage()) : nullptr;
  if (text == nullptr) text = SystemText(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  std::string message = text ? Display(Path(text)) : "error " + std::to_string(code);
  LocalFree(text);
  // Without the closing full stop, a Japanese one too: the text goes on.
  for (;;) {
    if (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
      message.pop_back();
    else if (message.size() >= 3 && message.compare(message.size() - 3, 3, "\xE3\x80\x82") == 0)
      message.resize(message.size() - 3);
    else
      break;
  }
  return message;
}
#else
unsigned long LastSystemError() { return static_cast<unsigned long>(errno); }

void SetLastSystemError(unsigned long code) { errno = static_cast<int>(code); }

std::string SystemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }
#endif

}  // namespace platform
