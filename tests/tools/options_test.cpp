// The tools' command line through the C library's getopt_long: natively
// glibc's, under Wine mingw-w64's, with the same results and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/options.h"

namespace {

using tools::ParseOutcome;

// A tool like cbf2bmp; what its own options were given is noted in `*seen`.
tools::Tool TestTool(std::string* seen) {
  tools::Tool tool;
  tool.name = "conv";
  tool.options = {
      {"--png", nullptr,
       [seen](const platform::Path&, std::string*) {
         *seen += " png";
         return true;
       }},
      {"--png-level", "a level from 0 to 9",
       [seen](const platform::Path& value, std::string*) {
         const std::string level = platform::Display(value);
         if (level.size() != 1 || level[0] < '0' || level[0] > '9') return false;
         *seen += " level=" + level;
         return true;
       }},
  };
  return tool;
}

struct Parsed {
  ParseOutcome outcome;
  std::string what;  // the error, or what the command line holds
};

Parsed Parse(const std::vector<std::string>& args) {
  std::string seen;
  tools::Tool tool = TestTool(&seen);
  tools::RunRequest line;
  std::string error;
  const ParseOutcome outcome = tools::ParseCommandLine(tool, args, &line, &error);
  if (outcome == ParseOutcome::UsageError) return {outcome, error};
  std::string what = "out=" + platform::Display(line.outputDir) + " jobs=" + std::to_string(line.jobs);
  if (line.recursive) what += " r";
  if (line.quiet) what += " q";
  what += seen + " files:";
  for (const platform::Path& file : line.files) what += " " + platform::Display(file);
  return {outcome, what};
}

struct Case {
  std::vector<std::string> args;
  ParseOutcome outcome;
  std::string what;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(static_cast<int>(parsed.outcome), static_cast<int>(c.outcome)) << testing::PrintToString(c.args);
    if (c.outcome != ParseOutcome::Help && c.outcome != ParseOutcome::Version) {
      EXPECT_EQ(parsed.what, c.what) << testing::PrintToString(c.args);
    }
  }
}

TEST(Options, EveryGnuFormAndTheLastOfARepeatedOptionWins) {
  const ParseOutcome run = ParseOutcome::Run;
  Check({
      {{"a.cbf"}, run, "out=. jobs=0 files: a.cbf"},
      {{"-oDIR", "-j4", "a"}, run, "out=DIR jobs=4 files: a"},
      {{"--output=DIR", "--jobs=2", "a"}, run, "out=DIR jobs=2 files: a"},
      {{"--out", "DIR", "--jo", "3", "a"}, run, "out=DIR jobs=3 files: a"},
      {{"a", "-rq", "b", "-o", "x"}, run, "out=x jobs=0 r q files: a b"},
      {{"-o", "x", "-o", "y", "-j", "3", "-j", "5", "a"}, run, "out=y jobs=5 files: a"},
      {{"--png-level", "3", "a", "--png-level=5", "--png"}, run, "out=. jobs=0 level=3 level=5 png files: a"},
      {{"-o", "-r", "a"}, run, "out=-r jobs=0 files: a"},
      {{"-q", "--", "-r", "--png"}, run, "out=. jobs=0 q files: -r --png"},
      {{"-", "写真.cbf"}, run, "out=. jobs=0 files: - 写真.cbf"},
      {{"--help", "--bogus"}, ParseOutcome::Help, ""},
      {{"a", "-qh"}, ParseOutcome::Help, ""},
      {{"--vers", "a"}, ParseOutcome::Version, ""},
  });
}

TEST(Options, UsageErrorsAreWordedAsGnuToolsWordThem) {
  const ParseOutcome error = ParseOutcome::UsageError;
  Check({
      {{"-o"}, error, "option '-o' requires an argument"},
      {{"a", "-rqj"}, error, "option '-j' requires an argument"},
      {{"a", "--output"}, error, "option '--output' requires an argument"},
      {{"a", "--out"}, error, "option '--output' requires an argument"},
      {{"--help=x"}, error, "option '--help' doesn't allow an argument"},
      {{"--png=3", "a"}, error, "option '--png' doesn't allow an argument"},
      {{"--bogus=1", "a"}, error, "unrecognized option '--bogus=1'"},
      {{"--bogus", "--help"}, error, "unrecognized option '--bogus'"},
      {{"--pn", "a"}, error, "option '--pn' is ambiguous; possibilities: '--png' '--png-level'"},
      {{"-x", "a"}, error, "invalid option -- 'x'"},
      // getopt is still inside "-qx" when it refuses the x.
      {{"--recursive", "-qx", "a"}, error, "invalid option -- 'x'"},
      {{"-o", "", "a"}, error, "invalid argument '' for '-o'; it takes a folder name"},
      {{"--output=", "a"}, error, "invalid argument '' for '--output'; it takes a folder name"},
      {{"-j0", "a"}, error, "invalid argument '0' for '-j'; it takes a number of files from 1 to 1024"},
      {{"--jobs", "1025", "a"},
       error,
       "invalid argument '1025' for '--jobs'; it takes a number of files from 1 to 1024"},
      {{"-j", "3", "-j", "two", "a"},
       error,
       "invalid argument 'two' for '-j'; it takes a number of files from 1 to 1024"},
      {{"--png-level", "10", "a"}, error, "invalid argument '10' for '--png-level'; it takes a level from 0 to 9"},
      {{}, error, "missing file operand"},
      {{"-r", "--"}, error, "missing file operand"},
  });
}

TEST(Options, SlashQuestionMarkHelpsOnWindowsOnly) {
#ifdef _WIN32
  EXPECT_EQ(static_cast<int>(Parse({"/?"}).outcome), static_cast<int>(ParseOutcome::Help));
  EXPECT_EQ(static_cast<int>(Parse({"a.cbf", "/?", "--bogus"}).outcome), static_cast<int>(ParseOutcome::Help));
#else
  EXPECT_EQ(Parse({"/?"}).what, "out=. jobs=0 files: '/?'");  // a file, shown as the shell reads it back
#endif
}

}  // namespace
