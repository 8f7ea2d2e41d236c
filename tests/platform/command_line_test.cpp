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

}  // namespace
