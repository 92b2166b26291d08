#include "cli/judge_command.h"

#include <sys/types.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "classify/classify.h"
#include "classify/level_tally.h"
#include "cli/cli_common.h"
#include "cli/json_report.h"
#include "explain/sample_marks.h"
#include "run/descriptor_budget.h"
#include "run/load_and_judge.h"

namespace vesk {
namespace {

// Loads and judges with the grid held, for --explain: the same samples, so
// the same verdict, and the points to draw. `grid` is set once loaded.
PictureOutcome LoadAndJudgeHeld(const std::string& file,
                                const ClassifySettings& settings,
                                const LoadLimits& limits, LevelCounts& counts,
                                std::optional<SampleGrid>& grid) {
  PictureOutcome out;
  try {
    const LoadedPicture picture =
        LoadPicture(file, settings.accuracy_level, limits);
    out.loaded = true;
    out.width = picture.width;
    out.height = picture.height;
    out.embedded_preview = picture.embedded_preview;
    LevelTally tally;
    tally.Add(picture.samples);
    counts = tally.SkinCounts();
    grid = GridOf(picture, true);
    out.classification = ClassifyPicture(
        settings, picture.width, picture.height, tally.samples(), counts);
  } catch (...) {
    out.error = CurrentFailure();
  }
  return out;
}

// The longest side of an --explain picture, and the largest cell a grid
// point takes in it: small enough to look through many, large enough that
// each point's dot can be seen.
constexpr int kExplainSide = 512;
constexpr int kExplainLargestCell = 12;

// A line for standard error.
std::string Said(const std::string& message) {
  return "vesk-cli: " + message + "\n";
}

// Makes `folder` where missing; false, once said why, when it cannot be.
bool MadeFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec) return true;
  std::fputs(Said(FillText(Tr("vesk-cli", "cannot make the folder %1: %2"),
                           {folder, ErrnoText(ec.value())}))
                 .c_str(),
             stderr);
  return false;
}

// The --explain picture of the `ordinal`th file named, in `folder`: its
// number first, so that two files of one name keep apart. Returns its path,
// or "" with why it could not be written added to `said`.
std::string WriteExplanation(const std::string& folder, size_t ordinal,
                             const std::string& file, const SampleGrid& grid,
                             int permit_level, std::string& said) {
  char number[24];
  std::snprintf(number, sizeof number, "%04zu-", ordinal);
  const std::filesystem::path path =
      std::filesystem::path(folder) /
      (number + std::filesystem::path(file).filename().native() + ".png");
  try {
    WritePng(
        DrawSampleMarks(grid, permit_level,
                        CellSideFor(grid, kExplainSide, kExplainLargestCell)),
        path);
    return path.native();
  } catch (const std::exception& e) {
    said += Said(e.what());
    return {};
  }
}

std::string WithLevelCounts(std::string line, const LevelCounts& counts) {
  std::string array;
  for (const int64_t count : counts) {
    array += (array.empty() ? "[" : ", ") + std::to_string(count);
  }
  line.pop_back();  // the closing brace
  return line + ", \"skin_samples_by_permit_level\": " + array + "]}";
}

// What every worker judges with.
struct JudgeSetup {
  const CliOptions& options;
  ClassifySettings classify;
  LoadLimits limits;
};

// What judging one file came to: what it prints, in the order named.
struct Judged {
  std::string said;  // for standard error, before the line
  std::string line;  // the report line with its newline; "" for a folder
  bool failed = false;
};

// Judges `file`, the `ordinal`th file named that is not a folder (which
// only --explain uses), exactly as the run judges it.
Judged JudgeFile(const JudgeSetup& setup, const std::string& file,
                 size_t ordinal) {
  Judged judged;
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    // A tree is judged by a run that changes nothing.
    judged.said =
        Said(FillText(Tr("vesk-cli",
                         "%1: is a folder; --judge takes picture files. To "
                         "judge a folder tree: vesk-cli --dry-run --report - "
                         "%1 DESTINATION"),
                      {ForTerminal(file)}));
    judged.failed = true;
    return judged;
  }
  const CliOptions& options = setup.options;
  EntryReport report;
  report.path = file;
  LevelCounts counts{};
  std::optional<SampleGrid> grid;
  const PictureOutcome outcome =
      options.explain
          ? LoadAndJudgeHeld(file, setup.classify, setup.limits, counts, grid)
          : LoadAndJudge(file, setup.classify, {}, setup.limits,
                         options.all_permit_levels ? &counts : nullptr);
  ReportPicture(outcome, report);
  if (outcome.error) {
    ReportFailure(*outcome.error, report);
    judged.failed = true;
  } else {
    ReportVerdict(*outcome.classification, report);
  }
  std::string line = ReportLine(report);
  if (options.all_permit_levels && report.skin_samples) {
    line = WithLevelCounts(std::move(line), counts);
  }
  if (grid && report.skin_samples) {
    const std::string written =
        WriteExplanation(*options.explain, ordinal, file, *grid,
                         setup.classify.permit_level, judged.said);
    if (written.empty()) judged.failed = true;
    std::vector<std::pair<std::string, std::string>> fields = {
        {"threshold_permille",
         std::to_string(int64_t{setup.classify.determine_level} * 10)}};
    if (!written.empty()) fields.emplace_back("explain", JsonString(written));
    line = WithFields(std::move(line), fields);
  }
  judged.line = std::move(line) + "\n";
  return judged;
}

// The files to judge, one at a time: the operands, then the names of the
// list --files-from names, so that a list of any length is read as it is
// judged and never held whole.
class FileList {
 public:
  explicit FileList(const CliOptions& options) : options_(options) {}
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;
  ~FileList() {
    std::free(buffer_);  // getdelim's
    if (list_ != nullptr && list_ != stdin) std::fclose(list_);
  }

  // Opens the list; false, once said why, when it cannot be read.
  bool Open() {
    if (!options_.files_from) return true;
    const std::string& name = *options_.files_from;
    list_ = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (list_ != nullptr) return true;
    SayUnreadable(errno);
    return false;
  }

  // The next file's name into `file`; false at the end of the names, or
  // when the list could not be read on (failed() then says so).
  bool Next(std::string& file) {
    if (next_operand_ < options_.operands.size()) {
      file = options_.operands[next_operand_++];
      return true;
    }
    const char end = options_.null_separated ? '\0' : '\n';
    while (list_ != nullptr) {
      const ssize_t got = getdelim(&buffer_, &capacity_, end, list_);
      if (got < 0) break;
      size_t size = static_cast<size_t>(got);
      if (size > 0 && buffer_[size - 1] == end) --size;
      // An empty name names no file: a blank line, or the list's last end.
      if (size == 0) continue;
      file.assign(buffer_, size);
      return true;
    }
    if (list_ != nullptr && std::ferror(list_) != 0 && !failed_) {
      failed_ = true;
      SayUnreadable(errno);
    }
    return false;
  }

  bool failed() const { return failed_; }

 private:
  void SayUnreadable(int error) const {
    const std::string& name = *options_.files_from;
    std::fputs(
        Said(FillText(Tr("vesk-cli", "cannot read the list %1: %2"),
                      {name == "-" ? Tr("vesk-cli", "standard input") : name,
                       ErrnoText(error)}))
            .c_str(),
        stderr);
  }

  const CliOptions& options_;
  size_t next_operand_ = 0;
  std::FILE* list_ = nullptr;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  bool failed_ = false;
};

// The files on their way: named, judged by a worker or waiting for one,
// printed in the order named. At most `window` wait at once, so a list of
// any length holds a bounded number of lines.
class JudgeWindow {
 public:
  explicit JudgeWindow(size_t window) : window_(window) {}

  // For the workers: judges the waiting files until Close().
  void Work(const JudgeSetup& setup) {
    std::unique_lock lock(mutex_);
    for (;;) {
      to_work_.wait(lock, [&] { return closed_ || next_ < first_ + size(); });
      if (next_ == first_ + size()) return;
      const size_t number = next_++;
      const std::string file = files_[number - first_].file;
      const size_t ordinal = files_[number - first_].ordinal;
      lock.unlock();
      Judged judged = JudgeFile(setup, file, ordinal);
      lock.lock();
      files_[number - first_].judged = std::move(judged);
      if (number == first_) to_print_.notify_one();
    }
  }

  // For the one thread that names the files: whether another fits.
  bool Room() {
    const std::lock_guard lock(mutex_);
    return size() < window_;
  }
  void Add(std::string file, size_t ordinal) {
    const std::lock_guard lock(mutex_);
    files_.push_back({std::move(file), ordinal, std::nullopt});
    to_work_.notify_one();
  }
  // The first file's result once judged, or none when nothing waits; with
  // `wait`, waits for it to be judged.
  std::optional<Judged> TakeFirst(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) {
      to_print_.wait(lock, [&] { return !files_.empty() && files_[0].judged; });
    }
    if (files_.empty() || !files_[0].judged) return std::nullopt;
    std::optional<Judged> judged = std::move(files_[0].judged);
    files_.pop_front();
    ++first_;
    return judged;
  }
  bool Empty() {
    const std::lock_guard lock(mutex_);
    return files_.empty();
  }
  void Close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    to_work_.notify_all();
  }

 private:
  struct Named {
    std::string file;
    size_t ordinal;
    std::optional<Judged> judged;
  };
  size_t size() const { return files_.size(); }

  const size_t window_;
  std::mutex mutex_;
  std::condition_variable to_work_, to_print_;
  std::deque<Named> files_;  // from the `first_`th named on
  size_t first_ = 0;
  size_t next_ = 0;  // the next to judge
  bool closed_ = false;
};

// Writes `judged` where it goes; whether it was a file error.
bool Print(const Judged& judged, std::FILE* out) {
  if (!judged.said.empty()) {
    // The lines before it reach their reader before what is said of it.
    std::fflush(out);
    std::fputs(judged.said.c_str(), stderr);
  }
  std::fwrite(judged.line.data(), 1, judged.line.size(), out);
  return judged.failed;
}

}  // namespace

int JudgeCommand(const CliOptions& options, const RunSettings& settings,
                 std::FILE* out) {
  const JudgeSetup setup{
      options, settings.Classify(), {.kinds = options.formats.Kinds()}};
  if (options.explain && !MadeFolder(*options.explain)) return kExitFolders;
  FileList list(options);
  if (!list.Open()) return kExitUsage;
  // As many workers, and as far ahead of the printing, as a run takes.
  RaiseDescriptorLimit();
  const RunBudget budget = BudgetFor(SpareDescriptors(), options.jobs);
  JudgeWindow window(budget.ahead);
  std::vector<std::jthread> workers;
  workers.reserve(static_cast<size_t>(budget.jobs));
  for (int i = 0; i < budget.jobs; ++i) {
    workers.emplace_back([&] { window.Work(setup); });
  }
  bool failed = false;
  size_t ordinal = 0;  // of the files named that are not folders
  std::string file;
  bool more = list.Next(file);
  while (more || !window.Empty()) {
    while (std::optional<Judged> judged = window.TakeFirst(false)) {
      failed = Print(*judged, out) || failed;
    }
    if (more && window.Room()) {
      std::error_code ec;
      // Only --explain numbers the files, and a folder takes no number.
      if (options.explain && !std::filesystem::is_directory(file, ec)) {
        ++ordinal;
      }
      window.Add(std::move(file), ordinal);
      more = list.Next(file);
    } else if (!window.Empty()) {
      failed = Print(*window.TakeFirst(true), out) || failed;
    }
  }
  window.Close();
  workers.clear();
  std::fflush(out);
  return failed || list.failed() ? kExitFileErrors : kExitDone;
}

}  // namespace vesk
