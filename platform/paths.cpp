// Program arguments, paths for messages and output names, on Linux and Windows.
#include "platform/paths.h"

#include "platform/command_line.h"
#include "platform/output_name.h"

namespace platform {

std::vector<Path> ProgramArguments(int argc, char** argv) {
  std::vector<Path> arguments;
  for (const std::string& argument : Utf8Arguments(argc, argv)) arguments.push_back(PathFromUtf8(argument));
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
