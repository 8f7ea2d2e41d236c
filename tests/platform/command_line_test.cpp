// The Windows command line as cmd hands it over: split as the usual
// runtimes split it, with the wildcards marked, in quotes or not, and a
// folder's closing backslash kept before its closing quote.
#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace {

struct Case {
  const wchar_t* line;
  std::vector<std::pair<std::wstring, bool>> words;  // text, has a wildcard to expand
};

TEST(WindowsArguments, SplitAsTheRuntimesDoWithWildcardsMarked) {
  const Case cases[] = {
      {L"prog", {}},
      {L"\"C:\\Program Files\\prog.exe\" a.cbf", {{L"a.cbf", false}}},
      {L"prog  a.cbf\tb.cbf  ", {{L"a.cbf", false}, {L"b.cbf", false}}},
      {L"prog *.cbf sub\\?.cbf", {{L"*.cbf", true}, {L"sub\\?.cbf", true}}},
      {L"prog \"*.cbf\" \"my pics\"\\*.cbf", {{L"*.cbf", true}, {L"my pics\\*.cbf", true}}},
      {L"prog \"a b\" c\"d e\"f", {{L"a b", false}, {L"cd ef", false}}},
      {L"prog a\\\\\\\"b \"x\"\"y\"", {{L"a\\\"b", false}, {L"x\"y", false}}},
      {L"prog a\\\\b \\\\server\\share", {{L"a\\\\b", false}, {L"\\\\server\\share", false}}},
      {L"prog -o \"C:\\out\\\" a.cbf", {{L"-o", false}, {L"C:\\out\\", false}, {L"a.cbf", false}}},
      {L"prog -o \"C:\\out\\\"", {{L"-o", false}, {L"C:\\out\\", false}}},
      {L"prog \"\" x", {{L"", false}, {L"x", false}}},
      {L"prog \u51fa\u529b\\*.cbf", {{L"\u51fa\u529b\\*.cbf", true}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::wstring, bool>> got;
    for (const platform::CommandLineWord& word : platform::SplitWindowsArguments(c.line))
      got.emplace_back(word.text, word.hasWildcard);
    EXPECT_EQ(got, c.words) << testing::PrintToString(std::wstring(c.line));
  }
}

// Each long name that FindFirstFileW gives is checked again: it matches
// short 8.3 names too, so `*.cbf` would take `b.cbfx` (B~1.CBF).
TEST(WindowsArguments, WildcardsMatchTheLongNameOnly) {
  const struct {
    const wchar_t* name;
    const wchar_t* pattern;
    bool matches;
  } cases[] = {
      {L"a.cbf", L"*.cbf", true},
      {L"A.CBF", L"*.cbf", true},
      {L"b.cbfx", L"*.cbf", false},
      {L"a.cbf_bak", L"*.cbf", false},
      {L"title.cbf~", L"*.cbf", false},
      {L"x.cbf.cbf", L"*.cbf", true},
      {L"p1.cbf", L"p?.cbf", true},
      {L"p12.cbf", L"p?.cbf", false},
      {L"noext", L"*.*", true},
      {L"noext", L"*.", true},
      {L"a.cbf", L"*.", false},
      {L"\u5199\u771f.cbf", L"\u5199*.cbf", true},
      {L"aaaaaaaaaaaaaaaaaaaaaaaab", L"*a*a*a*a*a*a*a*c", false},
      {L"", L"*", true},
#ifdef _WIN32
      {L"\u00C9a.cbf", L"\u00E9*.cbf", true},  // É, é
      {L"\uFF22b.cbf", L"\uFF42*.cbf", true},  // full-width B, b
#endif
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::MatchesWildcard(c.name, c.pattern), c.matches)
        << testing::PrintToString(std::wstring(c.name)) << " " << testing::PrintToString(std::wstring(c.pattern));
}

}  // namespace
