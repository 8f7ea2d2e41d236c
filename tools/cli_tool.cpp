// The command line and the per-file loop of the converter tools.
#include "cli_tool.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "command_line.h"
#include "console.h"
#include "input_files.h"
#include "interrupt.h"

namespace tools {

namespace {

using platform::Display;
using platform::Path;

enum class ParseOutcome { Run, Exit, UsageError };

struct CommandLine {
  Path outputDir = ".";
  std::vector<Path> files;
  unsigned jobs = 0;  // 0: one per processor core
  bool recursive = false;
  bool quiet = false;
};

constexpr unsigned kMaxJobs = 1024;
// A run shorter than this shows no progress line.
constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

void Say(const Tool& tool, const std::string& message) {
  platform::WriteText(stderr, std::string(tool.name) + ": " + message + "\n");
}

// "4" -> 4; false for anything but a whole number from 1 to kMaxJobs.
bool ParseJobs(const std::string& text, unsigned* jobs) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned value = static_cast<unsigned>(std::stoul(text));
  if (value == 0 || value > kMaxJobs) return false;
  *jobs = value;
  return true;
}

// A tool's own option refused by its `apply`.
struct RefusedOption {
  std::string why;
};

void AddToolOption(CLI::App& app, const ToolOption& option) {
  const auto take = [&option](const std::string& value) {
    std::string why;
    if (!option.apply(platform::PathFromUtf8(value), &why)) throw RefusedOption{why};
  };
  if (option.valueName == nullptr) app.add_flag_callback(option.name, [take] { take(""); });
  else app.add_option_function<std::string>(option.name, take);
}

ParseOutcome Parse(const Tool& tool, const std::vector<std::string>& args, CommandLine* line, std::string* error) {
  CLI::App app{"", tool.name};
  app.set_help_flag();
  app.allow_windows_style_options(false);  // "/path" is a file, not an option
  bool help = false;
  bool version = false;
  std::string output = ".";
  std::string jobs;
  std::vector<std::string> files;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_option("-o,--output", output);
  app.add_flag("-r,--recursive", line->recursive);
  app.add_flag("-q,--quiet", line->quiet);
  if (tool.parallel) app.add_option("-j,--jobs", jobs);
  for (const ToolOption& option : tool.options) AddToolOption(app, option);
  app.add_option("FILE", files);
  std::string refused;
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
    app.parse(reversed);
  } catch (const RefusedOption& option) {
    refused = option.why;
  } catch (const CLI::ParseError& parseError) {
    refused = parseError.what();
  }
  // "--help --bogus" still helps.
  if (help) {
    platform::WriteText(stdout, tool.usage);
    return ParseOutcome::Exit;
  }
  if (version) {
    platform::WriteText(stdout, std::string(tool.name) + " " + tool.version + "\n");
    return ParseOutcome::Exit;
  }
  if (!refused.empty()) {
    *error = refused;
    return ParseOutcome::UsageError;
  }
  if (!jobs.empty() && !ParseJobs(jobs, &line->jobs)) {
    *error = "option -j/--jobs needs a number of files from 1 to " + std::to_string(kMaxJobs);
    return ParseOutcome::UsageError;
  }
  line->outputDir = platform::PathFromUtf8(output);
  for (const std::string& file : files) line->files.push_back(platform::PathFromUtf8(file));
  if (line->files.empty()) {
    *error = "no input files";
    return ParseOutcome::UsageError;
  }
  return ParseOutcome::Run;
}

// One file of the run, and what became of it.
struct Job {
  InputFile file;
  Path output;
  const Job* sameOutputAs = nullptr;  // an earlier job that writes `output`
  bool done = false;
  FileOutcome outcome = FileOutcome::Failed;
  std::string why;
};

// Two outputs are the same file when their paths are; on Windows, whose
// file systems ignore case, when they differ only in case.
Path::string_type SameFileKey(const Path& output) {
  Path::string_type key = output.lexically_normal().native();
#ifdef _WIN32
  for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
#endif
  return key;
}

std::vector<Job> PlanJobs(const Tool& tool, const std::vector<InputFile>& files) {
  std::vector<Job> jobs(files.size());
  std::map<Path::string_type, size_t> firstWriter;
  for (size_t i = 0; i < files.size(); ++i) {
    jobs[i].file = files[i];
    jobs[i].output = tool.outputFor(files[i].input, files[i].outputDir);
    const auto found = firstWriter.emplace(SameFileKey(jobs[i].output), i);
    if (!found.second) jobs[i].sameOutputAs = &jobs[found.first->second];
  }
  return jobs;
}

// The order the workers take the jobs in: biggest input first, since a big
// file takes long to convert, so that the small ones fill the gaps at the
// end instead of one big file running on alone.
std::vector<size_t> LargestFirst(const std::vector<Job>& jobs) {
  std::vector<std::uintmax_t> bytes(jobs.size(), 0);
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::error_code unknown;  // a file that cannot be read is quickly done with
    const std::uintmax_t size = std::filesystem::file_size(jobs[i].file.input, unknown);
    if (!unknown) bytes[i] = size;
  }
  std::vector<size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return bytes[a] > bytes[b]; });
  return order;
}

FileOutcome ConvertJob(const Tool& tool, Job* job) {
  if (job->sameOutputAs != nullptr) {
    job->why = "not converted: " + Display(job->sameOutputAs->file.input) + " is converted into " +
               Display(job->output) + " in this run";
    return FileOutcome::Failed;
  }
  std::error_code error;
  const Path folder = job->output.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) {
      job->why = "cannot make the folder " + Display(folder) + ": " + error.message();
      return FileOutcome::Failed;
    }
  }
  return tool.convert(job->file.input, job->output, &job->why);
}

struct Tally {
  size_t converted = 0;
  size_t failed = 0;
  size_t skipped = 0;
};

// Converts every job, `workers` at a time, and reports each failure as soon
// as every job before it has been reported.
Tally ConvertAll(const Tool& tool, const CommandLine& line, std::vector<Job>& jobs) {
  unsigned workers = line.jobs != 0 ? line.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (!tool.parallel) workers = 1;
  workers = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(workers, jobs.size())));
  // One worker takes the files as they come, so that its messages come as
  // soon as it has got to them.
  std::vector<size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (workers > 1) order = LargestFirst(jobs);

  std::mutex mutex;
  std::condition_variable reported;
  std::condition_variable started;
  bool allStarted = false;
  unsigned running = workers;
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
    for (size_t n; !Interrupted() && (n = next++) < order.size();) {
      Job& job = jobs[order[n]];
      const FileOutcome outcome = ConvertJob(tool, &job);
      const std::lock_guard<std::mutex> lock(mutex);
      job.outcome = outcome;
      job.done = true;
      reported.notify_all();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    --running;
    reported.notify_all();
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < workers; ++t) threads.emplace_back(work);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    allStarted = true;
  }
  started.notify_all();

  Tally tally;
  platform::ProgressLine progress(stderr, !line.quiet);
  const auto start = std::chrono::steady_clock::now();
  size_t finished = 0;  // jobs done, in any order
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!jobs[i].done && running > 0) {
      reported.wait_for(lock, kProgressPeriod);
      const auto elapsed = std::chrono::steady_clock::now() - start;
      finished = static_cast<size_t>(std::count_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.done; }));
      if (elapsed > kProgressDelay)
        progress.Show(finished, jobs.size(), std::chrono::duration<double>(elapsed).count());
    }
    if (!jobs[i].done) break;  // interrupted before this one was started
    if (jobs[i].outcome == FileOutcome::Converted) {
      ++tally.converted;
      if (!jobs[i].why.empty()) {
        progress.Clear();
        Say(tool, Display(jobs[i].file.input) + ": warning: " + jobs[i].why);
      }
      continue;
    }
    if (jobs[i].outcome == FileOutcome::NotTheToolsFormat && jobs[i].file.foundInFolder) {
      ++tally.skipped;
      continue;
    }
    ++tally.failed;
    progress.Clear();
    Say(tool, Display(jobs[i].file.input) + ": " + jobs[i].why);
  }
  progress.Clear();
  for (std::thread& thread : threads) thread.join();
  return tally;
}

// Makes the output folder with its parents and checks that a file can be
// written there.
bool PrepareOutputFolder(const Path& folder, std::string* error) {
  std::error_code made;
  if (!std::filesystem::is_directory(folder, made)) {
    std::filesystem::create_directories(folder, made);
    if (made) {
      *error = "cannot make the output folder " + Display(folder) + ": " + made.message();
      return false;
    }
  }
  std::string why;
  if (!platform::CanWriteInto(folder, &why)) {
    *error = "cannot write into the output folder " + Display(folder) + ": " + why;
    return false;
  }
  return true;
}

// Clears what earlier runs that were killed while writing left in `folder`.
void RemoveStaleTemporaries(const Tool& tool, const Path& folder) {
  const size_t removed = platform::RemoveStaleTemporaries(folder);
  if (removed != 0)
    Say(tool, "removed " + std::to_string(removed) + " temporary file" + (removed == 1 ? "" : "s") + " left in " +
                  Display(folder) + " by runs that ended before they were done");
}

}  // namespace

int RunTool(const Tool& tool, int argc, char** argv) {
  CatchInterrupts();
  CommandLine line;
  std::string error;
  switch (Parse(tool, platform::Utf8Arguments(argc, argv), &line, &error)) {
    case ParseOutcome::Exit: return 0;
    case ParseOutcome::UsageError:
      platform::WriteText(stderr, std::string(tool.name) + ": " + error + "\nTry '" + tool.name +
                            " --help' for more information.\n");
      return 2;
    case ParseOutcome::Run: break;
  }
  if ((tool.prepare && !tool.prepare(&error)) || !PrepareOutputFolder(line.outputDir, &error)) {
    Say(tool, error);
    return 1;
  }
  RemoveStaleTemporaries(tool, line.outputDir);
  InputRules rules;
  rules.recursive = line.recursive;
  rules.extensions = tool.folderExtensions;
  const InputList inputs = ListInputs(line.files, line.outputDir, rules);
  for (const std::string& problem : inputs.problems) Say(tool, problem);
  std::vector<Job> jobs = PlanJobs(tool, inputs.files);
  const Tally tally = ConvertAll(tool, line, jobs);

  const size_t failed = tally.failed + inputs.problems.size();
  if (!line.quiet && jobs.size() + inputs.problems.size() > 1)
    platform::WriteText(stdout, std::string(tool.name) + ": " + std::to_string(tally.converted) + " converted, " +
                          std::to_string(failed) + " failed, " + std::to_string(inputs.skipped + tally.skipped) +
                          " skipped\n");
  if (Interrupted()) {
    Say(tool, "interrupted; " + std::to_string(tally.converted) + " of " + std::to_string(jobs.size()) +
                  " files converted, each of them whole");
    RunFinished();
    return InterruptedStatus();
  }
  RunFinished();
  return failed == 0 ? 0 : 1;
}

}  // namespace tools
