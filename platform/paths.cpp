// Program arguments, paths for messages and output names, on Linux and Windows.
#include "platform/paths.h"

#include <cstdio>
#include <cstring>
#include <cwctype>

#include "platform/command_line.h"
#include "platform/output_name.h"

namespace platform {

std::vector<Path> ProgramArguments(int argc, char** argv) {
  std::vector<Path> arguments;
  for (const std::string& argument : Utf8Arguments(argc, argv)) arguments.push_back(PathFromUtf8(argument));
  return arguments;
}

#ifndef _WIN32
namespace {

// The length of the character at `text[at]` when it is valid UTF-8 and no
// control character; 0 otherwise.
size_t PrintableUtf8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7f ? 1 : 0;
  const size_t length = lead >= 0xf8 ? 0 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  unsigned code = lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3f);
  }
  static const unsigned kFewest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = code >= kFewest[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
  return valid && (code < 0x80 || code > 0x9f) ? length : 0;
}

// `name` as a shell reads it back: printable stretches in '...', every
// other byte as $'\ooo', e.g. 'caf'$'\351''.cbf'.
std::string ShellQuoted(const std::string& name) {
  std::string quoted;
  bool inQuotes = false;
  bool inEscapes = false;
  for (size_t at = 0; at < name.size();) {
    const size_t length = PrintableUtf8Length(name, at);
    if (length == 0) {
      if (inQuotes) quoted += '\'';
      if (!inEscapes) quoted += "$'";
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(name[at]));
      quoted += octal;
      inQuotes = false;
      inEscapes = true;
      ++at;
      continue;
    }
    if (inEscapes) quoted += '\'';
    inEscapes = false;
    if (name[at] == '\'') {
      quoted += inQuotes ? "'\\''" : "\\'";
    } else {
      if (!inQuotes) quoted += '\'';
      inQuotes = true;
      quoted.append(name, at, length);
    }
    at += length;
  }
  if (inQuotes || inEscapes) quoted += '\'';
  return quoted;
}

// True when `text` is printable UTF-8 that a shell reads back as it
// stands: no blank, quote, wildcard or other character that the shell
// gives a meaning, and no '~' or '#' at its start.
bool PastesBackBare(const std::string& text) {
  if (!text.empty() && (text[0] == '~' || text[0] == '#')) return false;
  for (size_t at = 0, length; at < text.size(); at += length) {
    if ((length = PrintableUtf8Length(text, at)) == 0) return false;
    if (length == 1 && std::strchr(" !\"$&'()*;<>?[\\]^`{|}", text[at]) != nullptr) return false;
  }
  return true;
}

}  // namespace
#endif

std::string Display(const Path& path) {
#ifdef _WIN32
  const auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
#else
  // The bytes of a Linux name need not be UTF-8 (names from Windows
  // archives are often Shift-JIS), and may hold what a shell takes as
  // quotes, blanks or wildcards: such a name is shown as the shell would
  // take it back, so that it can be told apart and pasted.
  const std::string& bytes = path.native();
  return PastesBackBare(bytes) ? bytes : ShellQuoted(bytes);
#endif
}

Path::string_type SamePathKey(const Path& path) {
  Path::string_type key = path.lexically_normal().native();
#ifdef _WIN32
  for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
#endif
  return key;
}

Path OutputPathFor(const Path& input, const Path& dir, const char* extension) {
  using Char = Path::value_type;
  const Path ext(extension);
  // `extension` brings its own dot: "in/a.old.cbf" with "out" and ".bmp" gives "out/a.old.bmp".
  // Native strings stay wide on Windows.
  const auto name = ConvertedFileName<Char>(input.native(), PathSeparators<Char>(), ext.native());
  return dir / Path(name);
}

}  // namespace platform
