// A run over the tool's files: listing, planning, converting, reporting.
#include "tools/file_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/messages.h"
#include "platform/system_info.h"
#include "tools/input_files.h"
#include "tools/progress_line.h"
#include "tools/run_report.h"
#include "tools/worker_pool.h"

namespace tools {

namespace {

using platform::Display;
using platform::Fill;
using platform::Path;
using Clock = std::chrono::steady_clock;

// A run shorter than this shows no progress line.
constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);
constexpr size_t kNoJob = static_cast<size_t>(-1);

void Say(const Tool& tool, const std::string& message) {
  platform::WriteText(stderr, std::string(tool.name) + ": " + message + "\n");
}

// The progress line, drawn once the run has taken kProgressDelay, at most
// every kProgressPeriod.
class Progress {
 public:
  explicit Progress(bool enabled) : line_(stderr, enabled), start_(Clock::now()) {}

  // Starts the clock of the conversions, after the listing.
  void Restart() { start_ = Clock::now(); }
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  void Show(const std::string& text) {
    const auto now = Clock::now();
    if (now - start_ < kProgressDelay || now - drawn_ < kProgressPeriod) return;
    drawn_ = now;
    line_.Show(text);
  }
  void Clear() { line_.Clear(); }

 private:
  platform::ProgressLine line_;
  Clock::time_point start_;
  Clock::time_point drawn_;
};

// One file of the run, and what became of it.
struct Job {
  size_t sameOutputAs = kNoJob;  // an earlier job, of another file, that writes the same output
  size_t repeatOf = kNoJob;      // an earlier job of the same file
  bool done = false;
  FileOutcome outcome = FileOutcome::Failed;
  std::string why;
};

// The files being converted, and how each one went.
class Run {
 public:
  Run(const Tool& tool, const InputList& inputs)
      : tool_(tool),
        inputs_(inputs),
        jobs_(inputs.files.size()),
        work_(inputs.files.size()),
        terminalOut_(platform::IsTerminal(stdout)),
        outputFolderExisted_(inputs.folders.size()),
        outputFolderCleared_(inputs.folders.size()),
        staleRemoved_(inputs.folders.size()) {
    for (size_t f = 0; f < inputs.folders.size(); ++f) {
      std::error_code unknown;
      outputFolderExisted_[f] = std::filesystem::exists(inputs.folders[f].output, unknown);
    }
    for (size_t i = 0; i < work_.size(); ++i) work_[i] = inputs.files[i].bytes;
  }

  // Asks the tool what each file costs (Tool::workOf), `workers` files at
  // a time, since each answer may open its file: under Wine, reading the
  // headers of 3,000 files one after the other took 2 s, on 15 threads
  // 0.75 s. The pool's end waits for every answer.
  // Repeats are not converted, so they are not weighed; a Ctrl-C stops
  // the weighing as it stops the run.
  void WeighFiles(unsigned workers) {
    if (!tool_.workOf) return;
    std::vector<size_t> converted;
    for (size_t i = 0; i < jobs_.size(); ++i)
      if (jobs_[i].repeatOf == kNoJob) converted.push_back(i);
    const WorkerPool pool(
        std::move(converted), workers, [this](size_t i) { work_[i] = tool_.workOf(Input(i), work_[i]); },
        platform::Interrupted);
  }

  Path Input(size_t i) const { return inputs_.Input(inputs_.files[i]); }
  // Standard input's picture goes to standard output.
  Path Output(size_t i) const {
    if (IsStandardInput(i)) return platform::kStandardStream;
    return tool_.outputFor(Input(i), inputs_.OutputDir(inputs_.files[i]));
  }
  size_t size() const { return jobs_.size(); }
  bool IsStandardInput(size_t i) const {
    return inputs_.files[i].folder == 0 && platform::IsStandardStream(inputs_.files[i].name);
  }
  bool WritesStandardOutput() const {
    for (size_t i = 0; i < size(); ++i)
      if (IsStandardInput(i)) return true;
    return false;
  }
  // Whether any job writes a file (not standard output) into an output folder.
  bool WritesFiles() const {
    for (size_t i = 0; i < size(); ++i)
      if (!IsStandardInput(i)) return true;
    return false;
  }

  // Marks every job whose output an earlier one writes: a repeat when both
  // are the same file, given twice (the same path, or two names of one
  // file), else a clash. Only a hash of each output is kept, and the paths
  // of two jobs whose hashes are the same are compared.
  void FindSameOutputs() {
    std::unordered_multimap<size_t, size_t> byHash;
    byHash.reserve(jobs_.size());
    const std::hash<Path::string_type> hash;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const Path::string_type key = platform::SamePathKey(Output(i));
      const size_t keyHash = hash(key);
      const auto candidates = byHash.equal_range(keyHash);
      for (auto it = candidates.first; it != candidates.second && !Marked(i); ++it) {
        if (platform::SamePathKey(Output(it->second)) != key) continue;
        (SameInput(i, it->second) ? jobs_[i].repeatOf : jobs_[i].sameOutputAs) = it->second;
      }
      if (!Marked(i)) byHash.emplace(keyHash, i);
    }
  }

  size_t Repeats() const {
    return static_cast<size_t>(
        std::count_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.repeatOf != kNoJob; }));
  }

  // The order the workers take the jobs in: the costliest first, since such
  // a file takes long to convert, so that the cheap ones fill the gaps at
  // the end instead of one costly file running on alone. One worker takes
  // them as they come, so that its messages come as soon as it has got to
  // them. A repeated file is not converted again: it is done at once.
  std::vector<size_t> Order(unsigned workers) {
    std::vector<size_t> order;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      if (jobs_[i].repeatOf == kNoJob)
        order.push_back(i);
      else
        jobs_[i].done = true;
    }
    if (workers > 1)
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return work_[a] > work_[b]; });
    return order;
  }

  // What converting job `i` costs: its size in bytes unless the tool
  // weighs its files (Tool::workOf).
  uint64_t Work(size_t i) const { return work_[i]; }

  // Converts job `i`; called by the workers.
  void Convert(size_t i, unsigned processors) {
    Job& job = jobs_[i];
    if (Refused(i, &job.why)) {
      job.outcome = FileOutcome::Failed;
    } else {
      if (!IsStandardInput(i)) ClearOutputFolder(inputs_.files[i].folder);
      job.outcome = tool_.convert(Input(i), Output(i), processors, &job.why);
    }
    job.done = true;
  }

  // "removed 3 temporary files left in out/a, out/b by runs that ended
  // before they were done", or empty when none were. One line for the run,
  // however many folders: a tree that killed runs left debris all over
  // would otherwise bury the lines about the files.
  std::string StaleTemporariesLine() const {
    constexpr size_t kNamed = 3;
    size_t removed = 0;
    size_t folders = 0;
    std::string where;
    for (size_t f = 0; f < staleRemoved_.size(); ++f) {
      if (staleRemoved_[f] == 0) continue;
      removed += staleRemoved_[f];
      if (folders++ < kNamed) where += (folders == 1 ? "" : _(", ")) + Display(inputs_.folders[f].output);
    }
    if (removed == 0) return "";
    if (folders > kNamed)
      where = Fill(P_("{1} and {2} more folder", "{1} and {2} more folders", folders - kNamed),
                   {where, std::to_string(folders - kNamed)});
    return Fill(P_("removed {1} temporary file left in {2} by runs that ended before they were done",
                   "removed {1} temporary files left in {2} by runs that ended before they were done", removed),
                {std::to_string(removed), where});
  }

  const Job& operator[](size_t i) const { return jobs_[i]; }
  bool FoundInFolder(size_t i) const { return inputs_.files[i].foundInFolder; }

 private:
  bool Marked(size_t i) const { return jobs_[i].sameOutputAs != kNoJob || jobs_[i].repeatOf != kNoJob; }

  bool SameInput(size_t a, size_t b) const {
    if (platform::SamePathKey(Input(a)) == platform::SamePathKey(Input(b))) return true;
    return !IsStandardInput(a) && !IsStandardInput(b) && platform::SameFile(Input(a), Input(b));
  }

  // True, with `*why` set, for a job that is not to be converted at all.
  bool Refused(size_t i, std::string* why) const {
    const Job& job = jobs_[i];
    if (job.sameOutputAs != kNoJob) {
      // Said of the name alone: the other file may yet fail.
      *why = Fill(_("not converted: {1} takes the name {2} in this run"),
                  {Display(Input(job.sameOutputAs)), Display(Output(i))});
      return true;
    }
    if (IsStandardInput(i)) {
      if (!terminalOut_) return false;
      *why =
          _("not converted: standard output is a terminal, and a picture is not written to one; "
            "redirect it (> FILE or | PROGRAM)");
      return true;
    }
    if (outputFolderExisted_[inputs_.files[i].folder] && platform::SameFile(Output(i), Input(i))) {
      *why = Fill(_("not converted: its output {1} is this file itself"), {Display(Output(i))});
      return true;
    }
    return false;
  }

  // Removes what runs killed while writing left in output folder `f`, once
  // per run, before the first file goes into it. The run's own temporary
  // files carry its process id and are left alone, so the other workers
  // need not wait.
  void ClearOutputFolder(uint32_t f) {
    if (outputFolderCleared_[f].exchange(true)) return;
    staleRemoved_[f] = platform::RemoveStaleTemporaries(inputs_.folders[f].output);
  }

  const Tool& tool_;
  const InputList& inputs_;
  std::vector<Job> jobs_;
  std::vector<uint64_t> work_;
  const bool terminalOut_;
  // Whether each folder's output folder was there before the run. A file in
  // one that the run makes can only be one the run wrote, never an input,
  // so only outputs in folders that were there are compared with their
  // inputs: under Wine the look-up of a missing output took a fifth of the
  // time of a run of small pictures.
  std::vector<char> outputFolderExisted_;
  std::vector<std::atomic<bool>> outputFolderCleared_;
  std::vector<size_t> staleRemoved_;  // each written by the worker that cleared its folder
};

struct Tally {
  size_t converted = 0;
  size_t failed = 0;
  size_t skipped = 0;
  size_t finished = 0;  // repeated files among them
  bool outOfSpace = false;
};

// "warning: given more than once", for a repeated file.
std::string RepeatWarning(const Run& run, size_t i) {
  const Path first = run.Input(run[i].repeatOf);
  if (Display(first) == Display(run.Input(i))) return _("warning: given more than once");
  return Fill(_("warning: the same file as {1}, given more than once"), {Display(first)});
}

// Says what became of job `i`, in its turn.
void Report(const Tool& tool, const Run& run, size_t i, Progress* progress, Tally* tally) {
  ++tally->finished;
  const Job& job = run[i];
  std::string line = Display(run.Input(i)) + ": " + job.why;
  if (job.repeatOf != kNoJob) {
    progress->Clear();
    Say(tool, Display(run.Input(i)) + ": " + RepeatWarning(run, i));
    return;
  }
  switch (job.outcome) {
    case FileOutcome::Converted:
      ++tally->converted;
      if (job.why.empty()) return;
      line = Display(run.Input(i)) + ": " + Fill(_("warning: {1}"), {job.why});
      break;
    case FileOutcome::NotTheToolsFormat:
      if (!run.FoundInFolder(i)) {
        ++tally->failed;
        break;
      }
      ++tally->skipped;
      line = Display(run.Input(i)) + ": " + Fill(_("{1}; skipped"), {job.why});
      break;
    case FileOutcome::NoSpace:
      // The files this stops from starting, if any, are named once the
      // run has ended (NotStartedLine).
      ++tally->failed;
      tally->outOfSpace = true;
      break;
    case FileOutcome::Failed: ++tally->failed; break;
  }
  progress->Clear();
  Say(tool, line);
}

// Converts every job, `workers` at a time, and reports each in file order
// as soon as every job before it has been reported; jobs that finished
// after one that never did (the run was stopped) are reported at the end.
Tally ConvertAll(const Tool& tool, Run& run, unsigned workers, Progress* progress) {
  const unsigned processors = platform::UsableProcessors();
  const unsigned processorsPerFile = std::max(1u, processors / std::max(1u, workers));
  uint64_t totalWork = 0;
  for (size_t i = 0; i < run.size(); ++i)
    if (run[i].repeatOf == kNoJob) totalWork += run.Work(i);

  ReportOrder order(run.size());
  std::vector<size_t> jobOrder = run.Order(workers);
  for (size_t i = 0; i < run.size(); ++i)
    if (run[i].repeatOf != kNoJob) order.Finish(i);
  const size_t toConvert = jobOrder.size();
  std::atomic<bool> outOfSpace{false};
  std::atomic<size_t> finished{0};
  std::atomic<uint64_t> workDone{0};
  progress->Restart();
  WorkerPool pool(
      std::move(jobOrder), workers,
      [&](size_t i) {
        run.Convert(i, processorsPerFile);
        if (run[i].outcome == FileOutcome::NoSpace) outOfSpace = true;
        workDone += run.Work(i);
        ++finished;
        order.Finish(i);
      },
      [&] { return outOfSpace || platform::Interrupted(); });

  Tally tally;
  const auto report = [&](const std::vector<size_t>& ready) {
    for (const size_t i : ready) Report(tool, run, i, progress, &tally);
  };
  while (pool.WaitForProgress(kProgressPeriod)) {
    report(order.TakeReady());
    progress->Show(ProgressText({finished, toConvert, workDone, totalWork, progress->Seconds()}));
  }
  report(order.TakeRest());
  progress->Clear();
  return tally;
}

// Checks that files can be written into `folder`, or, when it is missing,
// into the folder it would be made in.
bool CheckOutputFolder(const Path& folder, std::string* error) {
  Path existing = folder;
  std::error_code unknown;
  while (!std::filesystem::exists(existing, unknown) && existing.has_relative_path()) existing = existing.parent_path();
  if (existing.empty()) existing = ".";
  std::string why;
  if (existing == folder) {
    if (std::filesystem::is_directory(folder, unknown) && platform::CanWriteInto(folder, &why)) return true;
    *error = Fill(_("cannot write into the output folder {1}: {2}"),
                  {Display(folder), why.empty() ? std::string(_("not a folder")) : why});
    return false;
  }
  if (!std::filesystem::is_directory(existing, unknown)) why = Fill(_("{1} is not a folder"), {Display(existing)});
  // The system's words alone can mislead: /proc answers "No such file or
  // directory" for a folder that is there.
  else if (!platform::CanWriteInto(existing, &why))
    why = Fill(_("no file can be made in {1} ({2})"), {Display(existing), why});
  else
    return true;
  *error = Fill(_("cannot make the output folder {1}: {2}"), {Display(folder), why});
  return false;
}

// "3 files not started for want of space: a.cbf, b.cbf, c.cbf", the
// first few named.
std::string NotStartedLine(const Run& run, size_t notStarted) {
  constexpr size_t kNamed = 5;
  std::string names;
  size_t named = 0;
  for (size_t i = 0; i < run.size() && named < kNamed; ++i) {
    if (run[i].done) continue;
    names += (named++ == 0 ? "" : _(", ")) + Display(run.Input(i));
  }
  if (notStarted > named) names = Fill(_("{1} and {2} more"), {names, std::to_string(notStarted - named)});
  return Fill(
      P_("{1} file not started for want of space: {2}", "{1} files not started for want of space: {2}", notStarted),
      {std::to_string(notStarted), names});
}

// "3 converted, 1 failed, 1 skipped, 40 not started; 2 other files ignored;
// 1 problem named above": the first four add up to the files the run took,
// each of which a line named unless it was converted or not started; the
// files that -r found without the tool's extensions are counted apart, and
// so are the arguments that gave no file to convert.
std::string SummaryText(const Tally& tally, size_t notStarted, const InputList& inputs) {
  std::string text =
      Fill(_("{1} converted, {2} failed, {3} skipped"),
           {std::to_string(tally.converted), std::to_string(tally.failed), std::to_string(tally.skipped)});
  if (notStarted > 0) text = Fill(_("{1}, {2} not started"), {text, std::to_string(notStarted)});
  if (inputs.ignored > 0)
    text = Fill(P_("{1}; {2} other file ignored", "{1}; {2} other files ignored", inputs.ignored),
                {text, std::to_string(inputs.ignored)});
  if (!inputs.problems.empty())
    text = Fill(P_("{1}; {2} problem named above", "{1}; {2} problems named above", inputs.problems.size()),
                {text, std::to_string(inputs.problems.size())});
  return text;
}

unsigned WorkersFor(const RunRequest& request, size_t files) {
  const unsigned wanted = request.jobs != 0 ? request.jobs : platform::UsableProcessors();
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(wanted, files)));
}

}  // namespace

int RunFiles(const Tool& tool, const RunRequest& request) {
  Progress progress(!request.quiet);
  InputRules rules;
  rules.recursive = request.recursive;
  rules.extensions = tool.folderExtensions;
  rules.noPictures = tool.noPictures;
  rules.progress = [&progress](size_t seen) { progress.Show(ScanText(seen)); };
  const InputList inputs = ListInputs(request.files, request.outputDir, rules);
  progress.Clear();
  for (const std::string& problem : inputs.problems) Say(tool, problem);
  Run run(tool, inputs);
  std::string error;
  if (run.WritesFiles() && !CheckOutputFolder(request.outputDir, &error)) {
    Say(tool, error);
    platform::RunFinished();
    return 1;
  }
  run.FindSameOutputs();
  const unsigned workers = WorkersFor(request, run.size());
  run.WeighFiles(workers);
  const Tally tally = ConvertAll(tool, run, workers, &progress);
  const std::string stale = run.StaleTemporariesLine();
  if (!stale.empty()) Say(tool, stale);

  const size_t files = run.size() - run.Repeats();
  const size_t notStarted = run.size() - tally.finished;
  if (!request.quiet && files + inputs.problems.size() + inputs.ignored > 1) {
    // A picture on standard output leaves only standard error for words.
    std::FILE* const words = run.WritesStandardOutput() ? stderr : stdout;
    platform::WriteText(words, std::string(tool.name) + ": " + SummaryText(tally, notStarted, inputs) + "\n");
  }
  if (platform::Interrupted()) {
    Say(tool, Fill(_("interrupted; {1} of {2} files converted, each of them whole"),
                   {std::to_string(tally.converted), std::to_string(files)}));
    platform::RunFinished();
    return platform::InterruptedStatus();
  }
  if (tally.outOfSpace && notStarted > 0) Say(tool, NotStartedLine(run, notStarted));
  platform::RunFinished();
  return tally.failed + inputs.problems.size() == 0 ? 0 : 1;
}

}  // namespace tools
