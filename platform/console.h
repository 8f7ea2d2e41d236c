// console.h — the tools' messages, readable wherever they go.
//
// Text is UTF-8 inside the tools. On Windows a console is written with the
// wide console API, so that file names in any language show whatever the
// console's code page; redirected output (a pipe or a file) is UTF-8, as on
// Linux. A progress line is drawn only on a terminal.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// True when `stream` is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// Writes `utf8` to `stream` as it is: no newline is added.
void WriteText(std::FILE* stream, const std::string& utf8);

// The columns a terminal gives `utf8`, of at most `columns`: two for a wide
// (CJK) character, one for any other. `*bytes`, when asked for, is how many
// of its bytes fit.
size_t TextColumns(const std::string& utf8, size_t columns, size_t* bytes = nullptr);

// One progress line on a terminal, redrawn in place (cut to the
// terminal's width). Nothing is drawn when
// the stream is not a terminal or the line is turned off.
class ProgressLine {
 public:
  ProgressLine(std::FILE* stream, bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws `line` (one line, no newline) in place of the one drawn before.
  void Show(const std::string& line);
  // Takes the line away, so that a message can be written in its place.
  void Clear();

 private:
  std::FILE* stream_;
  bool enabled_;
  size_t drawnWidth_ = 0;
};

}  // namespace platform
