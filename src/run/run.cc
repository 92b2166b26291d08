#include "run/run.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "base/text.h"
#include "fileutil/folder_tree.h"
#include "fileutil/names.h"
#include "fileutil/unique_fd.h"
#include "picture/formats.h"
#include "run/run_pipeline.h"
#include "run/run_texts.h"
#include "transfer/transfer.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

bool EndsInSeparator(const std::string& text) {
  return !text.empty() &&
         fs::path::value_type(text.back()) == fs::path::preferred_separator;
}

// The soft limit on open files raised to the hard one: a run over a large
// tree holds a few descriptors per worker, and a low default limit must not
// turn into files that fail to open.
void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// How many workers the descriptors left allow. A worker holds at most two
// at a time (a folder it lists, a picture it reads); the run thread's copy
// holds up to five (source, temporary, destination folder, the two files it
// compares), and the front end a few more (its report, the terminal).
int WorkersForDescriptors(int wanted) {
  constexpr long kPerWorker = 2;
  constexpr long kReserve = 16;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return wanted;
  }
  long open_now = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++open_now;
  }
  const long spare = static_cast<long>(limit.rlim_cur) - open_now - kReserve;
  return static_cast<int>(std::clamp<long>(spare / kPerWorker, 1, wanted));
}

// The cores this process may run on: a run started under taskset or in a
// container limited to a few cores gets that many workers, not one per core
// of the machine.
int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

const char* ActionName(TransferAction a) {
  switch (a) {
    case TransferAction::kSameFolder:
      return "same-folder";
    case TransferAction::kCopied:
      return "copied";
    case TransferAction::kOverwritten:
      return "overwritten";
    case TransferAction::kWouldCopy:
      return "would-copy";
    case TransferAction::kWouldOverwrite:
      return "would-overwrite";
    case TransferAction::kStopped:
      break;
  }
  return "error";
}


// Why the last level of `folder` could not be created, without creating
// it: its parent must be a folder that this process may write to.
std::optional<Failure> WhyNotCreatable(const std::string& folder) {
  const fs::path parent = fs::path(folder).parent_path();
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) {
    const int e = ec ? ec.value() : ENOTDIR;
    return Failure{ErrorNumberForErrno(e), std::generic_category().message(e)};
  }
  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    return Failure{ErrorNumberForErrno(errno), std::strerror(errno)};
  }
  return std::nullopt;
}

}  // namespace

PressResult CheckPress(const RunSettings& settings, RunHost& host,
                       const RunOptions& options) {
  PressResult result;
  auto refuse = [&](Refusal refusal) {
    result.refusal = refusal.reason;
    host.Refused(refusal);
    return result;
  };

  if (settings.skin_check == 0 && settings.banner_check == 0 &&
      settings.thumbnail_check == 0) {
    return refuse(Refusal(PressRefusal::kNoTestSelected));
  }
  if (settings.destination_folder.empty()) {
    return refuse(Refusal(PressRefusal::kNoDestination));
  }

  RunSettings s = settings;
  s.destination_folder = AbsoluteFolderText(s.destination_folder);
  s.target_folder = AbsoluteFolderText(s.target_folder);

  if (!FileExists(s.destination_folder)) {
    if (options.dry_run) {
      // The real run would make the folder: a dry run refuses where that
      // would fail, so that both end alike.
      if (const std::optional<Failure> failure =
              WhyNotCreatable(s.destination_folder)) {
        return refuse(Refusal(PressRefusal::kDestinationUnusable,
                              s.destination_folder, *failure));
      }
    } else {
      if (!host.OfferToCreateDestination(s.destination_folder)) {
        return refuse(Refusal(PressRefusal::kNoDestination));
      }
      std::error_code ec;
      // Only the last level is made: a mistyped parent is not built. A
      // folder that appeared meanwhile (another run made it) will do.
      const fs::path made(s.destination_folder);
      if ((!fs::create_directory(made, ec) || ec) &&
          !fs::is_directory(made)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return refuse(Refusal(
            PressRefusal::kDestinationUnusable, s.destination_folder,
            Failure{ErrorNumberForErrno(ec.value()), ec.message()}));
      }
    }
  } else {
    std::error_code ec;
    if (!fs::is_directory(s.destination_folder, ec)) {
      // Every copy into a file would fail one by one; say it once instead.
      return refuse(
          Refusal(PressRefusal::kDestinationNotFolder, s.destination_folder));
    }
  }

  const char separator = static_cast<char>(fs::path::preferred_separator);
  if (!EndsInSeparator(s.destination_folder)) {
    s.destination_folder += separator;
  }
  if (s.destination_folder != settings.destination_folder) {
    host.DestinationNormalised(s.destination_folder);
  }
  if (!s.target_folder.empty() && !EndsInSeparator(s.target_folder)) {
    s.target_folder += separator;
  }
  if (s.target_folder != settings.target_folder) {
    host.TargetNormalised(s.target_folder);
  }
  host.ProcessPendingEvents();

  if (s.target_folder.empty()) return refuse(Refusal(PressRefusal::kNoTarget));
  result.run = PreparedRun{s, fs::path(s.destination_folder)};
  return result;
}

namespace {

// One run from its listing to its result, step by step. The steps are
// called in the order ExecuteRun shows; each reads what the earlier ones
// left.
class Run {
 public:
  Run(const PreparedRun& run, RunHost& host, const RunOptions& options,
      const std::atomic<bool>& stop)
      : settings_(run.settings),
        destination_(run.destination),
        options_(options),
        host_(host),
        stop_(stop),
        classify_(run.settings.Classify()) {}

  // Lists the target's folder tree; false, after telling the host, when the
  // target is missing or cannot be listed.
  bool ListTarget() {
    host_.StateChanged(RunState::kListing);
    std::optional<Refusal> refusal;
    try {
      if (CountFolders(fs::path(settings_.target_folder), folders_) < 0) {
        refusal = Refusal(PressRefusal::kTargetMissing);
      }
    } catch (...) {
      std::error_code ec;
      const fs::path target = fs::path(settings_.target_folder).parent_path();
      refusal =
          fs::exists(target, ec) && !fs::is_directory(target, ec)
              ? Refusal(PressRefusal::kTargetNotFolder, settings_.target_folder)
              : Refusal(PressRefusal::kTargetUnusable, settings_.target_folder,
                        CurrentFailure());
    }
    if (!refusal) return true;
    result_.refusal = refusal->reason;
    host_.Refused(*refusal);
    host_.StateChanged(RunState::kEnded);
    return false;
  }

  // Opens the destination, held open from here to the end of the run:
  // every copy goes into the folder that was checked at the press, whatever
  // happens to its path. False, after telling the host, when it is gone; a
  // dry run's destination may not exist yet.
  bool OpenDestination() {
    host_.StateChanged(RunState::kCounting);
    start_ = std::chrono::steady_clock::now();
    destination_fd_ = UniqueFd(
        open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destination_fd_ && !options_.dry_run) {
      const int error = errno;
      result_.refusal = PressRefusal::kDestinationUnopenable;
      host_.Refused(Refusal(PressRefusal::kDestinationUnopenable,
                            destination_.string(),
                            Failure{ErrorNumberForErrno(error),
                                    std::strerror(error)}));
      host_.StateChanged(RunState::kEnded);
      return false;
    }
    struct stat st;
    if (destination_fd_ && fstat(destination_fd_.get(), &st) == 0) {
      destination_identity_ = FolderIdentity{st.st_dev, st.st_ino};
    }
    return true;
  }

  // The counting pass. A folder that cannot be listed here counts nothing;
  // the processing pass meets it again and reports it there, once.
  // Starts the run's journal before its first change; false, after telling
  // the host, when it cannot be written: the run does not go on without.
  bool StartRecord() {
    if (options_.dry_run || options_.recorder == nullptr) return true;
    try {
      options_.recorder->Started(settings_);
      return true;
    } catch (...) {
      result_.refusal = PressRefusal::kNoRecord;
      host_.Refused(Refusal(PressRefusal::kNoRecord, destination_.string(),
                            CurrentFailure()));
      host_.StateChanged(RunState::kEnded);
      return false;
    }
  }

  void CountFiles() {
    if (!options_.dry_run) RemoveStaleTemporaries(Destination());
    FolderOpener opener(folders_);
    for (int64_t i = 0; i < folders_.size(); ++i) {
      try {
        const UniqueFd folder = opener.Open(i);
        counters_.total_files += static_cast<int64_t>(
            ListOrdinaryFiles(folder.get(), folders_.Path(i).string()).size());
      } catch (...) {
      }
    }
    progress_.total_files = counters_.total_files;
  }

  // The processing pass: every folder in listing order, until the last one
  // or a stop.
  void ProcessFolders() {
    host_.StateChanged(RunState::kProcessing);
    const int jobs =
        WorkersForDescriptors(options_.jobs > 0 ? options_.jobs : UsableCores());
    // How far the workers may run ahead: one large picture at the head of
    // the queue must not idle the others, while a waiting result holds only
    // its verdict and its preview (at most about 48 KB).
    const size_t ahead = std::max<size_t>(32, static_cast<size_t>(jobs) * 16);
    RunPipeline::Amend amend;
    if (options_.dry_run) {
      amend = [this](FolderListing& listing) { AddPlannedCopies(listing); };
    }
    RunPipeline pipeline(folders_, DestinationFolders(), std::move(amend),
                         classify_, jobs, ahead, stop_);
    for (int64_t i = 0; i < folders_.size() && !result_.stopped; ++i) {
      CommitFolder(pipeline, i);
    }
    // After a stop the workers may still be decoding the pictures they took
    // ahead; the end does not wait for them: they are joined when the
    // pipeline goes, after the result is out.
    pipeline.RequestStop();
    Finish();
  }

 private:
  OpenFolder Destination() const {
    return {destination_fd_.get(), destination_};
  }

  // Which folders of the list are the destination itself.
  std::vector<bool> DestinationFolders() const {
    std::vector<bool> marks(static_cast<size_t>(folders_.size()), false);
    for (int64_t i = 0; i < folders_.size(); ++i) {
      marks[static_cast<size_t>(i)] = destination_identity_ &&
                                      folders_.HasIdentity(i) &&
                                      folders_.Identity(i) == *destination_identity_;
    }
    return marks;
  }

  // Every entry of folder `index`, in name order. The folder is opened once,
  // checked against what the listing saw, and every picture of it is read,
  // copied and deleted through that one descriptor.
  void CommitFolder(RunPipeline& pipeline, int64_t index) {
    const fs::path folder = WithTrailingSeparator(folders_[index]);
    const std::shared_ptr<const FolderListing> listing =
        pipeline.TakeListing(index);
    std::optional<Failure> unusable = listing->error;
    if (!unusable) {
      try {
        folder_fd_ = opener_.Open(index);
      } catch (...) {
        unusable = CurrentFailure();
      }
    }
    folder_ = {folder_fd_.get(), folder};
    may_delete_ = folders_.InsideTarget(index);
    if (unusable) {
      ++counters_.error_files;
      host_.ProblemMet(
          RunProblem{RunProblem::Kind::kFolderUnlistable, folder, *unusable});
      // Its pictures' places in the queue are let go unjudged.
      for (const std::string& name : listing->names) {
        if (IsPictureName(name)) pipeline.NextPicture();
      }
      return;
    }
    for (const std::string& name : listing->names) {
      ++progress_.entries;
      progress_.name = name;
      progress_.at_picture = false;
      host_.ProgressMade(progress_);
      if (!IsPictureName(name)) continue;
      if (stop_.load()) {
        result_.stopped = true;
        return;
      }
      ++progress_.pictures;
      progress_.at_picture = true;
      host_.ProgressMade(progress_);
      EntryReport report = CommitPicture(folder, name, pipeline.NextPicture());
      if (!report.verdict.empty()) host_.EntryDone(report);
      if (result_.stopped) return;
    }
  }

  // One picture file: its verdict counted, and when selected its copy
  // placed and counted, then its source deleted when asked. A failure at
  // any step costs this picture only.
  EntryReport CommitPicture(const fs::path& folder, const std::string& name,
                            PictureTicket ticket) {
    EntryReport report;
    report.path = folder / name;
    const std::optional<PictureOutcome> taken = ticket.Take();
    if (!taken) {
      // The stop came while the run waited for this picture: it ends here.
      result_.stopped = true;
      return report;
    }
    const PictureOutcome& outcome = *taken;
    if (outcome.loaded) {
      report.width = outcome.width;
      report.height = outcome.height;
      host_.PreviewReady(outcome.preview);
    }
    if (!outcome.classification) {
      report.verdict = "error";
      Fail(report, *outcome.error);
      return report;
    }
    const Classification& c = *outcome.classification;
    CountVerdict(c, report);
    const bool selected = settings_.move_non_skin ? !c.result : c.result;
    report.selected = selected;
    if (!selected) {
      report.action = "not-selected";
      return report;
    }
    std::optional<TransferOutcome> moved;
    try {
      moved = Place(name);
      if (moved->action == TransferAction::kStopped) {
        // Stopped at the confirmation: nothing of it placed, nothing counted.
        result_.stopped = true;
        return report;
      }
      report.action = ActionName(moved->action);
      if (!moved->target.empty()) report.target = moved->target;
      // A dry run counts what it predicts, so its summary is the one the
      // real run would give.
      if (moved->Placed() || moved->Predicted()) {
        ++counters_.copied_files;
        if (moved->Overwrote()) ++counters_.overwritten_files;
      }
      if (moved->Placed()) Record(report.path, *moved);
      if (moved->Placed() && settings_.delete_source == 1) {
        // Files reached through a link to a folder elsewhere are copied, but
        // a run deletes nothing outside the target it was given.
        // The folder is checked again at the moment of the deletion: one
        // moved out of the target since is outside it now.
        if (!may_delete_ ||
            !FolderLiesUnder(folder_fd_.get(), folders_.Identity(0))) {
          throw VeskError(err::kPathFileAccess,
                          report.path.string() +
                              " lies outside the target folder; kept");
        }
        RemoveSource(name, report.path, *moved);
      }
    } catch (...) {
      // A copy that was placed stays counted as copied; the report keeps
      // its action and target beside the error.
      if (!moved) report.action = "error";
      Fail(report, CurrentFailure());
    }
    return report;
  }

  // A dry run that reaches the destination finds there the copies it would
  // have placed: they are listed with the pictures they would hold, so that
  // it judges and counts them as the real run does its own copies.
  void AddPlannedCopies(FolderListing& listing) const {
    const std::set<std::string> present(listing.names.begin(),
                                        listing.names.end());
    for (const DryRunPlan::Placed& placed : plan_.All()) {
      if (present.count(placed.name) != 0) continue;
      listing.names.push_back(placed.name);
      listing.read_instead[placed.name] = placed.source;
    }
    std::sort(listing.names.begin(), listing.names.end(), NameLess);
  }

  void Record(const fs::path& source, const TransferOutcome& moved) {
    if (options_.recorder == nullptr) return;
    if (moved.Overwrote()) {
      options_.recorder->Overwrote(source, moved.target, *moved.hash);
    } else {
      options_.recorder->Copied(source, moved.target, *moved.copied_from,
                                *moved.hash);
    }
  }

  // The source goes once its copy is placed: to the trash when asked, else
  // deleted, the journal told first.
  void RemoveSource(const std::string& name, const fs::path& source,
                    const TransferOutcome& moved) {
    if (options_.trash != nullptr) {
      const fs::path in_trash =
          options_.trash->MoveToTrash(folder_, name, *moved.copied_from);
      if (options_.recorder != nullptr) {
        options_.recorder->Trashed(source, in_trash);
      }
      return;
    }
    if (options_.recorder != nullptr) {
      options_.recorder->WillDelete(source, moved.target);
    }
    DeleteSource(folder_, name, *moved.copied_from);
  }

  TransferOutcome Place(const std::string& name) {
    if (options_.dry_run) {
      return PredictTransfer(name, folder_, Destination(), plan_);
    }
    TransferOptions transfer;
    transfer.confirm_overwrite = settings_.confirm_overwrite;
    transfer.names = &names_;
    transfer.hash = options_.recorder != nullptr;
    return TransferFile(name, folder_, Destination(), transfer, confirmer_);
  }

  void CountVerdict(const Classification& c, EntryReport& report) {
    report.verdict = VerdictName(c.verdict);
    switch (c.verdict) {
      case Verdict::kBanner:
        ++counters_.banners;
        break;
      case Verdict::kThumbnail:
        ++counters_.thumbnails;
        break;
      case Verdict::kSkin:
        ++counters_.skin_files;
        break;
      case Verdict::kNonSkin:
        ++counters_.non_skin_files;
        break;
      case Verdict::kUnchecked:
        break;
    }
    if (c.verdict == Verdict::kSkin || c.verdict == Verdict::kNonSkin) {
      report.samples = c.samples;
      report.skin_samples = c.skin_samples;
      report.share_permille = c.share_permille;
    }
  }

  void Fail(EntryReport& report, const Failure& failure) {
    if (report.action.empty()) report.action = "error";
    report.error_number = failure.number;
    report.error_message = failure.message;
    ++counters_.error_files;
    host_.ProblemMet({RunProblem::Kind::kPictureFailed, report.path, failure});
  }

  void Finish() {
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - start_;
    result_.elapsed_seconds = static_cast<float>(elapsed.count());
    result_.counters = counters_;
    if (options_.recorder != nullptr && !options_.dry_run) {
      try {
        options_.recorder->Ended(result_);
      } catch (...) {
        // The changes are all recorded; a journal without its last line is
        // read up to it.
      }
    }
    host_.StateChanged(RunState::kEnded);
    host_.RunEnded(result_);
  }

 public:
  const RunResult& result() const { return result_; }

 private:
  // The confirmation, as the transfer asks for it.
  class Confirmer : public TransferHost {
   public:
    explicit Confirmer(RunHost& host) : host_(host) {}
    OverwriteAnswer ConfirmOverwrite(const fs::path& source,
                                     const fs::path& target) override {
      return host_.ConfirmOverwrite(source, target);
    }

   private:
    RunHost& host_;
  };

  const RunSettings& settings_;
  const fs::path& destination_;
  const RunOptions& options_;
  RunHost& host_;
  const std::atomic<bool>& stop_;
  const ClassifySettings classify_;
  Confirmer confirmer_{host_};
  FolderList folders_;
  RunCounters counters_;
  RunProgress progress_;
  RunResult result_;
  DryRunPlan plan_{options_.dry_run && FoldsLetterCase(destination_)};
  DestinationNames names_{!options_.dry_run && FoldsLetterCase(destination_)};
  UniqueFd destination_fd_;
  std::optional<FolderIdentity> destination_identity_;
  FolderOpener opener_{folders_};
  UniqueFd folder_fd_;    // the folder in hand
  OpenFolder folder_;     // the same, with its path
  bool may_delete_ = false;  // the folder in hand lies inside the target
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

RunResult ExecuteRun(const PreparedRun& prepared, RunHost& host,
                     const RunOptions& options, const std::atomic<bool>& stop) {
  RaiseDescriptorLimit();
  Run run(prepared, host, options, stop);
  if (run.ListTarget() && run.OpenDestination() && run.StartRecord()) {
    run.CountFiles();
    run.ProcessFolders();
  }
  return run.result();
}

}  // namespace vesk
