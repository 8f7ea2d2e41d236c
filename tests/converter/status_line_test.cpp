// The status text fitted into the label's width, one pixel a character.
#include <gtest/gtest.h>

#include "converter/status_line.h"

namespace {

TEST(FittedStatus, KeepsTheStartAndTheEndOfALongName) {
  const TextMeasure oneEach = [](const std::wstring& text) { return static_cast<int>(text.size()); };
  const std::wstring smile = L"\xD83D\xDE00";  // one character, two UTF-16 units
  struct Case {
    std::wstring prefix, name;
    int room;
    std::wstring shown;
  };
  const std::vector<Case> cases = {
      {L"P:", L"abcdef", 8, L"P:abcdef"},  // fits exactly
      {L"P:", L"abcdefghijklmnopqrstuvwxyz", 20, L"P:abcdefg…qrstuvwxyz"},
      {L"P:", L"abcdef", 7, L"P:…cdef"},  // too short for a start: less of the end
      {L"P:", L"abcdef", 2, L"P:…"},      // nothing fits: the least there is
      {L"P:", L"a", 1, L"P:a"},           // one character is not shortened
      // A cut never falls between the two halves of one character.
      {L"", L"ab" + smile + L"cdefghijklmnopq", 14, L"ab…hijklmnopq"},
      {L"", L"abcdefghijkl" + smile + L"rstuvwxyz", 15, L"abcde…rstuvwxyz"},
  };
  for (const Case& c : cases) EXPECT_EQ(FittedStatus(c.prefix, c.name, c.room, oneEach), c.shown) << c.room;
}

}  // namespace
