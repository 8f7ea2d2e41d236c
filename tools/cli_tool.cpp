// The command line and the per-file loop of the converter tools.
#include "cli_tool.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

namespace tools {

namespace {

enum class ParseOutcome { Run, Exit, UsageError };

struct CommandLine {
  Path outputDir = ".";
  std::vector<Path> files;
  unsigned jobs = 0;  // 0: one per processor core
};

constexpr unsigned kMaxJobs = 1024;

// "4" -> 4; false for anything but a whole number from 1 to kMaxJobs.
bool ParseJobs(const std::string& text, unsigned* jobs) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned value = static_cast<unsigned>(std::stoul(text));
  if (value == 0 || value > kMaxJobs) return false;
  *jobs = value;
  return true;
}

const ToolOption* FindOption(const Tool& tool, const std::string& name) {
  for (const ToolOption& option : tool.options)
    if (name == option.name) return &option;
  return nullptr;
}

ParseOutcome Parse(const Tool& tool, const std::vector<Path>& args, CommandLine* line, std::string* error) {
  bool onlyFiles = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = Display(args[i]);
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      line->files.push_back(args[i]);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(tool.usage, stdout);
      return ParseOutcome::Exit;
    } else if (arg == "--version") {
      std::printf("%s %s\n", tool.name, tool.version);
      return ParseOutcome::Exit;
    } else if (arg == "-o") {
      if (++i == args.size()) {
        *error = "option -o needs a folder";
        return ParseOutcome::UsageError;
      }
      line->outputDir = args[i];
    } else if (tool.parallel && (arg == "--jobs" || arg == "-j")) {
      if (++i == args.size() || !ParseJobs(Display(args[i]), &line->jobs)) {
        *error = "option " + arg + " needs a number of files from 1 to " + std::to_string(kMaxJobs);
        return ParseOutcome::UsageError;
      }
    } else if (const ToolOption* option = FindOption(tool, arg)) {
      Path value;
      if (option->valueName != nullptr) {
        if (++i == args.size()) {
          *error = "option " + arg + " needs " + option->valueName;
          return ParseOutcome::UsageError;
        }
        value = args[i];
      }
      if (!option->apply(value, error)) return ParseOutcome::UsageError;
    } else {
      *error = "unknown option " + arg;
      return ParseOutcome::UsageError;
    }
  }
  if (line->files.empty()) {
    *error = "no input files";
    return ParseOutcome::UsageError;
  }
  return ParseOutcome::Run;
}

// What became of one file: reported by the thread that converted it.
struct Outcome {
  bool done = false;
  bool converted = false;
  std::string why;
};

// The files in groups that must be converted one after the other, in their
// order: those whose output files could be the same one (names that differ
// only in their extension or, for case-insensitive file systems, in case),
// so that the last of them wins, as it does in a run without threads.
std::vector<std::vector<size_t>> SameOutputChains(const CommandLine& line) {
  std::map<std::string, size_t> chainOf;
  std::vector<std::vector<size_t>> chains;
  for (size_t i = 0; i < line.files.size(); ++i) {
    std::string key = Display(OutputPathFor(line.files[i], line.outputDir, ""));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto found = chainOf.emplace(key, chains.size());
    if (found.second) chains.emplace_back();
    chains[found.first->second].push_back(i);
  }
  return chains;
}

// Puts the chains with the most input first in the order they are handed
// out in, since a big file takes long to convert, so that the small ones
// fill the gaps at the end instead of one big file running on alone while
// the other workers have nothing left to do.
void SortLargestFirst(const CommandLine& line, const std::vector<std::vector<size_t>>& chains,
                      std::vector<size_t>* order) {
  std::vector<std::uintmax_t> bytes(chains.size(), 0);
  for (size_t c = 0; c < chains.size(); ++c)
    for (const size_t i : chains[c]) {
      std::error_code unknown;  // a file that cannot be read is quickly done with
      const std::uintmax_t size = std::filesystem::file_size(line.files[i], unknown);
      if (!unknown) bytes[c] += size;
    }
  std::stable_sort(order->begin(), order->end(), [&](size_t a, size_t b) { return bytes[a] > bytes[b]; });
}

// Converts every file, `workers` at a time, and reports each failure as
// soon as every file before it has been reported. Returns the exit status.
int ConvertAll(const Tool& tool, const CommandLine& line) {
  const size_t count = line.files.size();
  const std::vector<std::vector<size_t>> chains = SameOutputChains(line);
  unsigned workers = line.jobs != 0 ? line.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (!tool.parallel) workers = 1;
  workers = static_cast<unsigned>(std::min<size_t>(workers, chains.size()));
  // One worker takes the files as they come, so that its messages come
  // as soon as it has got to them.
  std::vector<size_t> order(chains.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (workers > 1) SortLargestFirst(line, chains, &order);

  std::vector<Outcome> outcomes(count);
  std::mutex mutex;
  std::condition_variable reported;
  std::condition_variable started;
  bool allStarted = false;
  std::atomic<size_t> next{0};
  auto work = [&] {
    // No worker begins before the last one has been started: starting a
    // thread maps its stack, which waits for the memory-map lock that the
    // first files of the workers already running keep taking, so the last
    // workers would otherwise begin several milliseconds late.
    {
      std::unique_lock<std::mutex> lock(mutex);
      started.wait(lock, [&] { return allStarted; });
    }
    for (size_t n; (n = next++) < order.size();)
      for (const size_t i : chains[order[n]]) {
        Outcome outcome;
        outcome.converted = tool.convert(line.files[i], line.outputDir, &outcome.why);
        outcome.done = true;
        const std::lock_guard<std::mutex> lock(mutex);
        outcomes[i] = std::move(outcome);
        reported.notify_all();
      }
  };
  // The calling thread is one of the workers when there is only one.
  std::vector<std::thread> threads;
  for (unsigned t = 0; workers > 1 && t < workers; ++t) threads.emplace_back(work);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    allStarted = true;
  }
  started.notify_all();
  if (threads.empty()) work();

  int status = 0;
  for (size_t i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    reported.wait(lock, [&] { return outcomes[i].done; });
    if (!outcomes[i].converted) {
      std::fprintf(stderr, "%s: %s: %s\n", tool.name, Display(line.files[i]).c_str(), outcomes[i].why.c_str());
      status = 1;
    } else if (!outcomes[i].why.empty()) {
      std::fprintf(stderr, "%s: %s: warning: %s\n", tool.name, Display(line.files[i]).c_str(), outcomes[i].why.c_str());
    }
  }
  for (std::thread& thread : threads) thread.join();
  return status;
}

}  // namespace

int RunTool(const Tool& tool, int argc, char** argv) {
  CommandLine line;
  std::string error;
  switch (Parse(tool, ProgramArguments(argc, argv), &line, &error)) {
    case ParseOutcome::Exit: return 0;
    case ParseOutcome::UsageError:
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", tool.name, error.c_str(), tool.name);
      return 2;
    case ParseOutcome::Run: break;
  }
  if (tool.prepare && !tool.prepare(&error)) {
    std::fprintf(stderr, "%s: %s\n", tool.name, error.c_str());
    return 1;
  }
  return ConvertAll(tool, line);
}

const char* ReadStatusText(ReadStatus status) {
  switch (status) {
    case ReadStatus::Ok: return "read";
    case ReadStatus::CannotOpen: return "cannot open the file";
    case ReadStatus::CannotRead: return "cannot read the file";
    case ReadStatus::OutOfMemory: return "not enough memory to read the file";
  }
  return "cannot read the file";
}

}  // namespace tools
