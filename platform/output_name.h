// output_name.h — the name a converted file gets.
//
// The name part of a path is everything after its last separator; its
// extension is the part from the last "." inside the name part. The
// extension is replaced by the new one, and a name without one gets the new
// extension appended: "a\photo.old.cbf" -> "photo.old.bmp", "noext" ->
// "noext.bmp". Header-only so that both narrow and wide callers share it.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

namespace platform {

// The characters after which a path's name part starts: the folder
// separators, and on Windows the colon of a drive ("c:photo.cbf").
#ifdef _WIN32
template <class Char>
inline constexpr Char kPathSeparators[] = {Char('\\'), Char('/'), Char(':')};
#else
template <class Char>
inline constexpr Char kPathSeparators[] = {Char('/')};
#endif

template <class Char>
constexpr std::basic_string_view<Char> PathSeparators() {
  return {kPathSeparators<Char>, std::size(kPathSeparators<Char>)};
}

template <class Char>
std::basic_string_view<Char> FileNamePart(std::basic_string_view<Char> path, std::basic_string_view<Char> separators) {
  const auto cut = path.find_last_of(separators);
  return cut == std::basic_string_view<Char>::npos ? path : path.substr(cut + 1);
}

template <class Char>
std::basic_string<Char> ConvertedFileName(std::basic_string_view<Char> path, std::basic_string_view<Char> separators,
                                          std::basic_string_view<Char> newExtension) {
  const std::basic_string_view<Char> name = FileNamePart(path, separators);
  const auto dot = name.find_last_of(Char('.'));
  std::basic_string<Char> result(dot == std::basic_string_view<Char>::npos ? name : name.substr(0, dot));
  result += newExtension;
  return result;
}

}  // namespace platform
