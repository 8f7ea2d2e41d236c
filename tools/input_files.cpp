// Walking the folders given to a tool.
#include "tools/input_files.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/paths.h"

namespace tools {

namespace fs = std::filesystem;

namespace {

std::string LowerExtension(const fs::path& path) {
  std::string extension = platform::Display(path.extension());
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

class FolderWalk {
 public:
  FolderWalk(const InputRules& rules, InputList* list) : rules_(rules), list_(list) {}

  // Lists what is below `folder`, going to `outputDir`; `open` holds the
  // folders being walked, from the given one down to `folder`.
  void Walk(const fs::path& folder, const fs::path& outputDir) {
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error) return Problem(folder, "cannot read the folder: " + error.message());
    if (!open_.insert(real).second)
      return Problem(folder, "a symbolic link to a folder that contains it; not followed");
    std::vector<fs::path> entries;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(it->path());
    if (error) Problem(folder, "cannot read the folder: " + error.message());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      std::error_code unknown;
      if (fs::is_directory(entry, unknown)) Walk(entry, outputDir / entry.filename());
      else Consider(entry, outputDir);
    }
    open_.erase(real);
  }

 private:
  void Consider(const fs::path& file, const fs::path& outputDir) {
    const std::string extension = LowerExtension(file);
    const bool named = std::find(rules_.extensions.begin(), rules_.extensions.end(), extension) !=
                       rules_.extensions.end();
    if (named) list_->files.push_back({file, outputDir, /*foundInFolder=*/true});
    else ++list_->skipped;
  }

  void Problem(const fs::path& path, const std::string& what) {
    list_->problems.push_back(platform::Display(path) + ": " + what);
  }

  const InputRules& rules_;
  InputList* list_;
  std::set<fs::path> open_;
};

}  // namespace

InputList ListInputs(const std::vector<fs::path>& arguments, const fs::path& outputDir, const InputRules& rules) {
  InputList list;
  for (const fs::path& argument : arguments) {
    std::error_code unknown;
    if (!fs::is_directory(argument, unknown)) {
      list.files.push_back({argument, outputDir, /*foundInFolder=*/false});
    } else if (!rules.recursive) {
      list.problems.push_back(platform::Display(argument) + ": is a folder; give " + rules.recursiveOption +
                              " to convert the pictures below it");
    } else {
      FolderWalk(rules, &list).Walk(argument, outputDir);
    }
  }
  return list;
}

}  // namespace tools
