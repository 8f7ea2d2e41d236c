// Filling in a translated text's fields, and the columns a terminal gives
// a line of mixed Japanese and ASCII text.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/messages.h"

namespace {

TEST(Fill, PutsEachValueWhereItsNumberStandsAndKeepsOtherBraces) {
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"invalid argument {1} for {2}", "invalid argument x for -j"},
      {"{2} の引数 {1} は無効です", "-j の引数 x は無効です"},  // in another order
      {"{1}{1}", "xx"},
      {"{3} {0} {x} {1", "{3} {0} {x} {1"},  // no such value: kept as written
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Fill(c.pattern, {"x", "-j"}), c.text) << c.pattern;
}

TEST(TextColumns, CountsWideCharactersAsTwoAndNeverCutsOneInHalf) {
  size_t bytes = 0;
  EXPECT_EQ(platform::TextColumns("3/10 ファイル、2 枚/秒", 100, &bytes), 22u);
  EXPECT_EQ(bytes, std::string("3/10 ファイル、2 枚/秒").size());
  // 6 columns hold "3/10 " and not half of "フ".
  EXPECT_EQ(platform::TextColumns("3/10 ファイル", 6, &bytes), 5u);
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(platform::TextColumns("3/10 ファイル", 7, &bytes), 7u);
  EXPECT_EQ(std::string("3/10 ファイル").substr(0, bytes), "3/10 フ");
  EXPECT_EQ(platform::TextColumns("café", 10), 4u);  // a two-byte letter is one column
}

}  // namespace
