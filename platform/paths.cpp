// Program arguments, paths for messages and output names, on Linux and Windows.
#include "paths.h"

#include "output_name.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace platform {

std::vector<Path> ProgramArguments(int argc, char** argv) {
  std::vector<Path> arguments;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) arguments.emplace_back(wide[i]);
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
#endif
  return arguments;
}

std::string Display(const Path& path) {
  const auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

Path OutputPathFor(const Path& input, const Path& dir, const char* extension) {
  using Char = Path::value_type;
  const Path ext(extension);
  const auto name = ConvertedFileName<Char>(input.native(), PathSeparators<Char>(), ext.native());
  return dir / Path(name);
}

}  // namespace platform
