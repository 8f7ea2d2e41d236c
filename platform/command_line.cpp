// Splitting, wildcard expansion and UTF-8 for the programs' arguments.
#include "platform/command_line.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Skips the program name: it ends at the first blank outside quotes, and
// holds no escapes.
size_t AfterProgramName(const std::wstring& line) {
  size_t i = 0;
  bool quoted = false;
  for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i)
    if (line[i] == L'"') quoted = !quoted;
  return i;
}

#ifdef _WIN32
std::string Utf8(const std::wstring& wide) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// The names that match `pattern` (wildcards in its last part only), with the
// pattern's folder in front; sorted, without "." and "..".
std::vector<std::wstring> Expand(const std::wstring& pattern) {
  const size_t cut = pattern.find_last_of(L"\\/:");
  const std::wstring folder = cut == std::wstring::npos ? L"" : pattern.substr(0, cut + 1);
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  const std::wstring wanted = pattern.substr(folder.size());
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L".." && MatchesWildcard(name, wanted)) names.push_back(folder + name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}
#endif

}  // namespace

namespace {

// The same letter, case aside: on Windows as the file system compares
// names (every letter, full-width ones among them), elsewhere, where only
// the tests call this, in ASCII.
bool SameIgnoringCase(wchar_t a, wchar_t b) {
#ifdef _WIN32
  return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
#else
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  return lower(a) == lower(b);
#endif
}

// The classic wildcard match: after a `*`, a mismatch goes back to it and
// lets it take one character more, so that no input makes it slow.
bool Matches(const std::wstring& name, const std::wstring& pattern) {
  size_t n = 0;
  size_t p = 0;
  size_t star = std::wstring::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || SameIgnoringCase(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesWildcard(const std::wstring& name, const std::wstring& pattern) {
  return Matches(name, pattern) || (name.find(L'.') == std::wstring::npos && Matches(name + L'.', pattern));
}

std::vector<CommandLineWord> SplitWindowsArguments(const std::wstring& line) {
  std::vector<CommandLineWord> words;
  size_t i = AfterProgramName(line);
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) return words;
    CommandLineWord word;
    bool quoted = false;
    for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
      const wchar_t c = line[i];
      if (c == L'\\') {
        size_t backslashes = 0;
        while (i < line.size() && line[i] == L'\\') ++backslashes, ++i;
        const bool beforeQuote = i < line.size() && line[i] == L'"';
        const bool endsWord = beforeQuote && (i + 1 == line.size() || IsBlank(line[i + 1]));
        if (!beforeQuote || (backslashes % 2 == 1 && quoted && endsWord)) {
          // Plain backslashes, or a folder's last one before the closing quote.
          word.text.append(backslashes, L'\\');
          if (beforeQuote)
            quoted = false;
          else
            --i;
          continue;
        }
        word.text.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1)
          word.text += L'"';
        else
          quoted = !quoted;
        continue;
      }
      if (c == L'"') {
        // Two quotes inside quotes stand for one.
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          word.text += L'"';
          ++i;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      if (c == L'*' || c == L'?') word.hasWildcard = true;
      word.text += c;
    }
    words.push_back(std::move(word));
  }
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  for (const CommandLineWord& word : SplitWindowsArguments(GetCommandLineW())) {
    const bool pattern = word.hasWildcard && word.text != L"/?";
    const std::vector<std::wstring> names = pattern ? Expand(word.text) : std::vector<std::wstring>{};
    if (names.empty()) arguments.push_back(Utf8(word.text));
    for (const std::wstring& name : names) arguments.push_back(Utf8(name));
  }
#else
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
#endif
  return arguments;
}

std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::u8path(utf8); }

#ifdef _WIN32
const char* const kWindowsHelpSwitch = "/?";

bool IsUnmatchedPattern(const std::filesystem::path& argument) {
  std::wstring text = argument.native();
  // A path in the long form, \\?\C:\..., holds a '?' of its own.
  if (text.rfind(L"\\\\?\\", 0) == 0) text.erase(0, 4);
  return text.find_first_of(L"*?") != std::wstring::npos;
}
#else
const char* const kWindowsHelpSwitch = nullptr;

bool IsUnmatchedPattern(const std::filesystem::path&) { return false; }
#endif

}  // namespace platform
