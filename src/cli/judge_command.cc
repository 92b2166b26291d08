#include "cli/judge_command.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "cache/shard_report.h"
#include "cache/tally_store.h"
#include "classify/classify.h"
#include "classify/level_tally.h"
#include "cli/cli_common.h"
#include "cli/json_report.h"
#include "explain/sample_marks.h"
#include "run/descriptor_budget.h"
#include "run/load_and_judge.h"
#include "settings/stored_settings.h"

namespace vesk {
namespace {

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
  // The store the tallies are looked up in and kept in (null when it is
  // turned off or cannot be used), and the versions --target's lines carry.
  TallyStore* store = nullptr;
  TallyVersions versions;
};

// A picture judged: what its line is made of.
struct Tallied {
  PictureOutcome outcome;
  LevelCounts counts{};  // at every PermitLevel, once loaded
  std::optional<SampleGrid> grid;
  // The file's identity before it was read, and what the store may keep
  // of it (nothing for an error of the moment, or a file that changed
  // while it was read).
  std::optional<PictureIdentity> identity;
  std::optional<TallyEntry> entry;
  bool from_store = false;
};

// Decodes and judges `file` as the run does.
Tallied Decode(const JudgeSetup& setup, const std::string& file) {
  const CliOptions& options = setup.options;
  Tallied t;
  // --explain draws the samples the verdict was made from.
  LoadedPicture held;
  t.outcome =
      LoadAndJudge(file, setup.classify, {}, setup.limits,
                   options.all_permit_levels || setup.store != nullptr ||
                           options.judge_target
                       ? &t.counts
                       : nullptr,
                   options.explain ? &held : nullptr);
  if (options.explain && t.outcome.loaded) t.grid = GridOf(held, true);
  return t;
}

// What the store keeps of a decode: its size and tallies, or the error
// the file's bytes decide.
std::optional<TallyEntry> EntryOf(const Tallied& t, int accuracy_level,
                                  const LoadLimits& limits) {
  const PictureOutcome& o = t.outcome;
  return EntryOfDecode({o.loaded,
                        o.width,
                        o.height,
                        o.embedded_preview,
                        {accuracy_level, o.samples, t.counts},
                        o.error},
                       ReadersToKeep(limits.kinds, o.loaded, o.reader));
}

// The outcome the store's entry gives, as the decode would: nothing when
// the entry cannot say at these settings.
std::optional<Tallied> FromStore(const JudgeSetup& setup,
                                 const PictureIdentity& identity) {
  std::optional<TallyEntry> entry = setup.store->Lookup(identity);
  // A file only another reader knows fails where that reader is not used.
  if (!entry || !EntryServes(*entry, ReaderBits(setup.limits.kinds))) {
    return std::nullopt;
  }
  const std::optional<EntryVerdict> verdict =
      VerdictFromEntry(*entry, setup.classify);
  if (!verdict) return std::nullopt;
  Tallied t;
  if (const StepTally* step = StepAt(*entry, setup.classify.accuracy_level)) {
    t.outcome.samples = step->samples;
    t.counts = step->skin_counts;
  }
  if (!entry->error) {
    t.outcome.loaded = true;
    t.outcome.width = entry->width;
    t.outcome.height = entry->height;
    t.outcome.embedded_preview = entry->embedded_preview;
  }
  t.outcome.classification = verdict->classification;
  t.outcome.error = verdict->error;
  t.identity = identity;
  t.entry = std::move(entry);
  t.from_store = true;
  return t;
}

// Judges `file`: from the store when it holds the file unchanged, else by
// its decode, whose tallies it then keeps. Without --target and the store
// nothing needs the file's identity.
Tallied TallyFile(const JudgeSetup& setup, const std::string& file) {
  struct stat before {};
  if ((setup.store == nullptr && !setup.options.judge_target) ||
      ::stat(file.c_str(), &before) != 0) {
    return Decode(setup, file);  // whose error says what is wrong
  }
  const PictureIdentity identity = IdentityOf(before);
  // --explain draws the samples, which only a decode has.
  if (setup.store != nullptr && !setup.options.explain) {
    if (std::optional<Tallied> stored = FromStore(setup, identity)) {
      return std::move(*stored);
    }
  }
  Tallied t = Decode(setup, file);
  struct stat after {};
  if (::stat(file.c_str(), &after) != 0 || identity != IdentityOf(after)) {
    return t;  // changed while read: its tallies are of no one version
  }
  t.identity = identity;
  t.entry = EntryOf(t, setup.classify.accuracy_level, setup.limits);
  if (t.entry && setup.store != nullptr) setup.store->Put(identity, *t.entry);
  return t;
}

// What judging one file came to: what it prints, in the order named.
struct Judged {
  std::string said;  // for standard error, before the line
  std::string line;  // the report line with its newline; "" for a folder
  bool failed = false;
};

// Judges `file`, the `ordinal`th file named that is not a folder (which
// only --explain uses), exactly as the run judges it. With --target its
// line names it by `below`, its path below the target.
Judged JudgeFile(const JudgeSetup& setup, const std::string& file,
                 const std::string& below, size_t ordinal) {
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
  if (options.judge_target && below.empty()) {
    judged.said =
        Said(FillText(Tr("vesk-cli", "%1: does not lie below the target %2"),
                      {ForTerminal(file), ForTerminal(*options.judge_target)}));
    judged.failed = true;
    return judged;
  }
  EntryReport report;
  report.path = options.judge_target ? below : file;
  const Tallied t = TallyFile(setup, file);
  const PictureOutcome& outcome = t.outcome;
  ReportPicture(outcome, report);
  if (outcome.error) {
    ReportFailure(*outcome.error, report);
    judged.failed = true;
  } else {
    ReportVerdict(*outcome.classification, report);
  }
  std::string line = ReportLine(report);
  if (options.all_permit_levels && report.skin_samples) {
    line = WithLevelCounts(std::move(line), t.counts);
  }
  if (t.grid && report.skin_samples) {
    const std::string written =
        WriteExplanation(*options.explain, ordinal, file, *t.grid,
                         setup.classify.permit_level, judged.said);
    if (written.empty()) judged.failed = true;
    std::vector<std::pair<std::string, std::string>> fields = {
        {"threshold_permille",
         std::to_string(int64_t{setup.classify.determine_level} * 10)}};
    if (!written.empty()) fields.emplace_back("explain", JsonString(written));
    line = WithFields(std::move(line), fields);
  }
  // Only a shard line says what the store holds: a plain one is the same
  // with the store or without.
  if (t.identity && t.entry && options.judge_target) {
    line = WithFields(std::move(line),
                      ShardFields(*t.identity, *t.entry, setup.versions));
    if (t.from_store)
      line = WithFields(std::move(line), {{"tally_from", "\"store\""}});
  }
  judged.line = std::move(line) + "\n";
  return judged;
}

// The target of --target, absolute and without "." or "..", so that the
// files named below it are found by their names alone.
std::filesystem::path TargetOf(const std::string& text) {
  std::error_code ec;
  std::filesystem::path target =
      std::filesystem::absolute(text, ec).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  return target;
}

// The path of `file` below `target`, names joined by "/"; "" for a file
// that does not lie below it. Read from the names alone: a link on the way
// is not followed, as the run that applies the tallies does not.
std::string Below(const std::filesystem::path& target,
                  const std::string& file) {
  std::error_code ec;
  const std::filesystem::path path =
      std::filesystem::absolute(file, ec).lexically_normal();
  if (ec) return {};
  const std::filesystem::path below = path.lexically_relative(target);
  if (below.empty() || below == "." || *below.begin() == "..") return {};
  return below.native();
}

// The extension of the last name of `path`, without its dot; "" for none.
std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return {};
  }
  return path.substr(dot + 1);
}

// The store of tallies, or null when it cannot be used: the judging goes
// on without it, at the cost of the decodes it would save.
std::unique_ptr<TallyStore> OpenStore() {
  const std::filesystem::path path = TallyStorePath();
  TallyStore::Opened opened = TallyStore::Open(path);
  const std::string shown = ForTerminal(path.native());
  switch (opened.status) {
    case TallyStore::OpenStatus::kOpened:
      break;
    case TallyStore::OpenStatus::kSetAside:
      std::fputs(
          Said(FillText(Tr("vesk-cli",
                           "the tally store %1 was damaged (%2); it was set "
                           "aside as %3 and a new one made"),
                        {shown, opened.reason,
                         ForTerminal(opened.set_aside.native())}))
              .c_str(),
          stderr);
      break;
    case TallyStore::OpenStatus::kLocked:
    case TallyStore::OpenStatus::kFailed:
      std::fputs(Said(FillText(Tr("vesk-cli",
                                  "judging without the tally store %1: %2"),
                               {shown, opened.reason}))
                     .c_str(),
                 stderr);
      break;
  }
  return std::move(opened.store);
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
      const std::string below = files_[number - first_].below;
      const size_t ordinal = files_[number - first_].ordinal;
      lock.unlock();
      Judged judged = JudgeFile(setup, file, below, ordinal);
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
  void Add(std::string file, std::string below, size_t ordinal) {
    const std::lock_guard lock(mutex_);
    files_.push_back(
        {std::move(file), std::move(below), ordinal, std::nullopt});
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
    std::string below;  // with --target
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
  JudgeSetup setup{options,
                   settings.Classify(),
                   {.kinds = options.formats.Kinds(), .preview = false},
                   nullptr,
                   {}};
  if (options.explain && !MadeFolder(*options.explain)) return kExitFolders;
  std::filesystem::path target;
  std::unique_ptr<TallyStore> store;
  // Left alone as a run leaves it: the lines are the same either way.
  if (!options.no_cache && LoadStoredExtras().tally_cache.value_or(true)) {
    store = OpenStore();
  }
  setup.store = store.get();
  if (options.judge_target) {
    target = TargetOf(*options.judge_target);
    setup.versions = CurrentTallyVersions();
  }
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
      std::string below;
      if (options.judge_target) below = Below(target, file);
      // A file outside the target is in no shard: each says so. One the
      // run would not read is passed over, as the run passes it over.
      if (below.empty() ||
          (options.formats.HasExtension(ExtensionOf(below)) &&
           (options.shard_count == 0 ||
            ShardOf(below, options.shard_count) == options.shard_index))) {
        window.Add(std::move(file), std::move(below), ordinal);
      }
      more = list.Next(file);
    } else if (!window.Empty()) {
      failed = Print(*window.TakeFirst(true), out) || failed;
    }
  }
  window.Close();
  workers.clear();
  std::fflush(out);
  if (store) {
    store->Flush();
    if (!store->problem().empty()) {
      std::fputs(Said(FillText(Tr("vesk-cli", "the tally store %1 failed: %2"),
                               {ForTerminal(store->path().native()),
                                store->problem()}))
                     .c_str(),
                 stderr);
    }
  }
  return failed || list.failed() ? kExitFileErrors : kExitDone;
}

}  // namespace vesk
