// Walking the folders given to a tool.
#include "tools/input_files.h"

#include <algorithm>
#include <cctype>

#include "platform/command_line.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace tools {

namespace fs = std::filesystem;

namespace {

// How often a walk reports the files it has seen.
constexpr size_t kProgressEvery = 1024;

std::string LowerExtension(const fs::path::string_type& name) {
  std::string extension = platform::Display(fs::path(name).extension());
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

class FolderWalk {
 public:
  FolderWalk(const InputRules& rules, InputList* list) : rules_(rules), list_(list) {}

  // Lists what is below `folder` (a link when `isLink`), going to `outputDir`.
  void Walk(const fs::path& folder, const fs::path& outputDir, bool isLink) {
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error) return Problem(folder, platform::Fill(_("cannot read the folder: {1}"), {error.message()}));
    const auto open = std::find_if(open_.begin(), open_.end(), [&](const Open& o) { return o.real == real; });
    if (open != open_.end()) return Problem(LinkIntoLoop(open, folder), _(kLoop));
    open_.push_back({real, folder, isLink});
    std::vector<platform::FolderEntry> entries;
    std::string why;
    if (!platform::ListFolder(folder, &entries, &why))
      Problem(folder, platform::Fill(_("cannot read the folder: {1}"), {why}));
    std::sort(entries.begin(), entries.end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
    const uint32_t index = AddFolder(folder, outputDir);
    for (const platform::FolderEntry& entry : entries) {
      if (entry.isFolder)
        Walk(folder / entry.name, outputDir / entry.name, entry.isLink);
      else
        Consider(entry, index);
    }
    if (rules_.progress) rules_.progress(seen_);
    open_.pop_back();
  }

 private:
  static constexpr const char* kLoop = N_("a symbolic link to a folder that contains it; not followed");

  struct Open {
    fs::path real;
    fs::path path;
    bool isLink;
  };

  // The link that leads back into the open folder `open`: the first link
  // walked into after it, or `folder` itself.
  fs::path LinkIntoLoop(std::vector<Open>::const_iterator open, const fs::path& folder) const {
    const auto link = std::find_if(open + 1, open_.cend(), [](const Open& o) { return o.isLink; });
    return link != open_.cend() ? link->path : folder;
  }

  uint32_t AddFolder(const fs::path& folder, const fs::path& outputDir) {
    list_->folders.push_back({folder, outputDir});
    return static_cast<uint32_t>(list_->folders.size() - 1);
  }

  void Consider(const platform::FolderEntry& entry, uint32_t folder) {
    if (++seen_ % kProgressEvery == 0 && rules_.progress) rules_.progress(seen_);
    const std::string extension = LowerExtension(entry.name);
    const bool named =
        std::find(rules_.extensions.begin(), rules_.extensions.end(), extension) != rules_.extensions.end();
    if (named)
      list_->files.push_back({entry.name, folder, /*foundInFolder=*/true, entry.bytes});
    else
      ++list_->ignored;
  }

  void Problem(const fs::path& path, const std::string& what) {
    list_->problems.push_back(platform::Display(path) + ": " + what);
  }

  const InputRules& rules_;
  InputList* list_;
  std::vector<Open> open_;  // the folders being walked, from the given one down
  size_t seen_ = 0;
};

uint64_t SizeOf(const fs::path& file) {
  std::error_code unknown;  // a file that cannot be read is quickly done with
  const std::uintmax_t size = fs::file_size(file, unknown);
  return unknown ? 0 : size;
}

}  // namespace

InputList ListInputs(const std::vector<fs::path>& arguments, const fs::path& outputDir, const InputRules& rules) {
  InputList list;
  list.folders.push_back({fs::path(), outputDir});  // of the files given by name
  for (const fs::path& argument : arguments) {
    std::error_code unknown;
    if (platform::IsStandardStream(argument)) {
      list.files.push_back({argument.native(), 0, /*foundInFolder=*/false, 0});
    } else if (platform::IsUnmatchedPattern(argument)) {
      list.problems.push_back(platform::Fill(_("no file matches {1}"), {platform::Display(argument)}));
    } else if (!fs::is_directory(argument, unknown)) {
      list.files.push_back({argument.native(), 0, /*foundInFolder=*/false, SizeOf(argument)});
    } else if (!rules.recursive) {
      list.problems.push_back(platform::Fill(_("{1}: is a folder; give {2} to convert the pictures below it"),
                                             {platform::Display(argument), rules.recursiveOption}));
    } else {
      const size_t before = list.files.size();
      FolderWalk(rules, &list).Walk(argument, outputDir, fs::is_symlink(argument, unknown));
      if (list.files.size() == before)
        list.problems.push_back(platform::Fill(_(rules.noPictures), {platform::Display(argument)}));
    }
  }
  return list;
}

}  // namespace tools
