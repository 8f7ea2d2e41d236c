// The converter tools' options through getopt_long, with GNU tools' words.
#include "tools/options.h"

#include <getopt.h>

#include <algorithm>

#include "platform/command_line.h"
#include "platform/interrupts.h"
#include "platform/messages.h"

namespace tools {

namespace {

constexpr unsigned kMaxJobs = 1024;
// Ids of options without a short letter: above every letter.
constexpr int kVersionId = 256;
constexpr int kFirstToolOptionId = 257;

struct KnownOption {
  std::string name;  // the long name, without its dashes
  int id;            // the short letter, or an id above 255
  bool takesValue;
  const ToolOption* own;  // a tool's own option, else null
};

std::vector<KnownOption> OptionsOf(const Tool& tool) {
  std::vector<KnownOption> knownOptions = {{"help", 'h', false, nullptr},
                                           {"version", kVersionId, false, nullptr},
                                           {"output", 'o', true, nullptr},
                                           {"recursive", 'r', false, nullptr},
                                           {"quiet", 'q', false, nullptr}};
  knownOptions.push_back({"jobs", 'j', true, nullptr});
  for (size_t i = 0; i < tool.options.size(); ++i) {
    const ToolOption& own = tool.options[i];
    const std::string name = own.name;
    knownOptions.push_back({name.substr(name.find_first_not_of('-')), kFirstToolOptionId + static_cast<int>(i),
                            own.valueName != nullptr, &own});
  }
  return knownOptions;
}

// getopt's short options; the leading ':' makes a missing value ':' rather
// than '?'.
std::string ShortOptions(const std::vector<KnownOption>& knownOptions) {
  std::string letters = ":";
  for (const KnownOption& entry : knownOptions) {
    if (entry.id >= kVersionId) continue;
    letters += static_cast<char>(entry.id);
    if (entry.takesValue) letters += ':';
  }
  return letters;
}

std::vector<option> LongOptions(const std::vector<KnownOption>& knownOptions) {
  std::vector<option> longs;
  for (const KnownOption& entry : knownOptions)
    longs.push_back({entry.name.c_str(), entry.takesValue ? required_argument : no_argument, nullptr, entry.id});
  longs.push_back({nullptr, 0, nullptr, 0});
  return longs;
}

const KnownOption* Find(const std::vector<KnownOption>& knownOptions, int id) {
  const auto found =
      std::find_if(knownOptions.begin(), knownOptions.end(), [id](const KnownOption& entry) { return entry.id == id; });
  return found == knownOptions.end() ? nullptr : &*found;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// What getopt refused, from the option it names (`optopt`: a letter, an
// option's id, or 0 for a long option it does not know) and the word it
// stopped at. The word is right for every refusal but an unknown letter,
// whose word may still hold further letters to read.
std::string Refusal(const std::vector<KnownOption>& knownOptions, int named, const std::string& word) {
  const KnownOption* known = Find(knownOptions, named);
  using platform::Fill;
  if (named != 0 && known == nullptr)
    return Fill(_("invalid option -- {1}"), {Quoted(std::string(1, static_cast<char>(named)))});
  if (word.rfind("--", 0) != 0)
    return Fill(_("option {1} requires an argument"), {Quoted(std::string("-") + static_cast<char>(named))});
  const size_t equals = word.find('=');
  if (known != nullptr) {
    // mingw-w64 answers ':' and glibc '?' for a value given to a flag: the
    // '=' tells them apart from a missing value.
    return Fill(
        equals != std::string::npos ? _("option {1} doesn't allow an argument") : _("option {1} requires an argument"),
        {Quoted("--" + known->name)});
  }
  const std::string typed = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  // getopt takes an abbreviation that fits one option: one that it refused
  // fits several, or none.
  std::string possibilities;
  for (const KnownOption& entry : knownOptions)
    if (entry.name.rfind(typed, 0) == 0) possibilities += " " + Quoted("--" + entry.name);
  if (!typed.empty() && !possibilities.empty())
    return Fill(_("option {1} is ambiguous; possibilities:{2}"), {Quoted("--" + typed), possibilities});
  return Fill(_("unrecognized option {1}"), {Quoted(word)});
}

std::string InvalidValue(const std::string& value, const std::string& option, const char* wanted) {
  return platform::Fill(_("invalid argument {1} for {2}; it takes {3}"), {Quoted(value), Quoted(option), _(wanted)});
}

// "4" -> 4; false for anything but a whole number from 1 to kMaxJobs.
bool ParseJobs(const std::string& text, unsigned* jobs) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned value = static_cast<unsigned>(std::stoul(text));
  if (value == 0 || value > kMaxJobs) return false;
  *jobs = value;
  return true;
}

// Takes one option and its value; false with `*error` set refuses it.
// `typed` is the option as the user wrote it: "-j" or "--jobs".
bool Apply(const KnownOption& entry, const std::string& typed, const std::string& value, RunRequest* line,
           std::string* error) {
  switch (entry.id) {
    case 'o':
      if (value.empty()) *error = InvalidValue(value, typed, N_("a folder name"));
      // A folder named "-" is never what was meant: a picture goes to
      // standard output when it comes from standard input.
      else if (value == "-")
        *error = InvalidValue(value, typed,
                              N_("a folder name (a picture read from standard input, FILE '-', goes to standard "
                                 "output; for a folder named '-' give ./-)"));
      else
        line->outputDir = platform::PathFromUtf8(value);
      break;
    case 'r': line->recursive = true; break;
    case 'q': line->quiet = true; break;
    case 'j':
      if (!ParseJobs(value, &line->jobs))
        *error = InvalidValue(value, typed,
                              platform::Fill(_("a number of files from 1 to {1}"), {std::to_string(kMaxJobs)}).c_str());
      break;
    default:
      if (!entry.own->apply(platform::PathFromUtf8(value), error) && error->empty())
        *error = InvalidValue(value, typed, entry.own->valueName);
  }
  return error->empty();
}

}  // namespace

ParseOutcome ParseCommandLine(const Tool& tool, const std::vector<std::string>& args, RunRequest* line,
                              std::string* error) {
  if (platform::kWindowsHelpSwitch != nullptr &&
      std::find(args.begin(), args.end(), platform::kWindowsHelpSwitch) != args.end())
    return ParseOutcome::Help;
  const std::vector<KnownOption> knownOptions = OptionsOf(tool);
  const std::vector<option> longs = LongOptions(knownOptions);
  const std::string shorts = ShortOptions(knownOptions);
  // getopt reorders argv, moving the files behind the options.
  std::vector<std::string> words = {tool.name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  opterr = 0;
  optind = 0;  // both getopts start afresh
  for (;;) {
    int longIndex = -1;
    const int id = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &longIndex);
    if (id == -1) break;
    if (id == '?' || id == ':') {
      *error = Refusal(knownOptions, optopt, argv[optind - 1]);
      return ParseOutcome::UsageError;
    }
    if (id == 'h') return ParseOutcome::Help;
    if (id == kVersionId) return ParseOutcome::Version;
    const KnownOption& entry = *Find(knownOptions, id);
    const std::string typed = longIndex >= 0 ? "--" + entry.name : std::string("-") + static_cast<char>(id);
    if (!Apply(entry, typed, optarg != nullptr ? optarg : "", line, error)) return ParseOutcome::UsageError;
  }
  for (int i = optind; i < argc; ++i) line->files.push_back(platform::PathFromUtf8(argv[i]));
  if (line->files.empty()) {
    *error = _("missing file operand");
    return ParseOutcome::UsageError;
  }
  return ParseOutcome::Run;
}

std::string HelpText(const Tool& tool) {
  return std::string(_(tool.usage)) + "\n" +
         _("Exit status: 0 when every FILE was converted, 1 when any was not, 2 for a\n"
           "usage error.\n") +
         platform::InterruptsHelp();
}

}  // namespace tools
