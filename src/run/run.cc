#include "run/run.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include "base/error.h"
#include "base/text.h"
#include "cache/tally_store.h"
#include "fileutil/folder_tree.h"
#include "fileutil/names.h"
#include "fileutil/unique_fd.h"
#include "picture/formats.h"
#include "picture/picture.h"
#include "run/batch_records.h"
#include "run/copy_batcher.h"
#include "run/descriptor_budget.h"
#include "run/destination_model.h"
#include "run/destination_places.h"
#include "run/entry_planner.h"
#include "run/question_file.h"
#include "run/run_listing.h"
#include "run/run_pipeline.h"
#include "run/run_texts.h"
#include "run/stored_judge.h"
#include "transfer/transfer.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Whether names can be removed from the folder open as `fd`, as far as can
// be told without trying: not on a read-only file system or mount, which
// even root cannot write to.
bool SourcesDeletable(const UniqueFd& fd) {
  if (!fd.valid()) return true;
  return faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 ||
         errno != EROFS;
}

using Entry = CommitEntry;

// No copy waits longer than this for its batch while slow pictures after
// it are judged.
constexpr auto kBatchAge = std::chrono::milliseconds(500);
// A window shows about thirty previews a second; the pictures judged from
// the store of tallies have theirs loaded no more often.
constexpr auto kPreviewInterval = std::chrono::milliseconds(33);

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

  // A run refused after the listing: its result, with the refusal, before
  // its end (the box is shown while the window is still locked). False.
  bool Refuse(const Refusal& refusal) {
    result_.refusal = refusal;
    host_.RunEnded(result_);
    host_.StateChanged(RunState::kEnded);
    return false;
  }

  // Lists the target's folder tree; false, after telling the host, when the
  // target is missing or cannot be listed.
  bool ListTarget() {
    host_.StateChanged(RunState::kListing);
    const std::optional<Refusal> refusal = listing_.List(result_.excluded);
    if (!refusal) return true;
    return Refuse(*refusal);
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
      return Refuse(
          Refusal(PressRefusal::kDestinationUnopenable, destination_.string(),
                  Failure{ErrorNumberForErrno(error), ErrnoText(error)}));
    }
    // One model of the destination for both runs: a dry run lists the
    // folder the press of a real run would have made, where it would lie.
    model_.emplace(destination_, destination_fd_.get());
    destination_identity_ = model_->identity();
    planned_destination_ = model_->AddToListing(folders_);
    places_.emplace(Destination(), options_.dry_run, model_->folds_case(),
                    options_.dry_run ? nullptr : options_.recorder);
    return true;
  }

  // Starts the run's journal before its first change; false, after telling
  // the host, when it cannot be written: the run does not go on without.
  bool StartRecord() {
    if (options_.dry_run || options_.recorder == nullptr) return true;
    try {
      options_.recorder->Started(settings_);
      return true;
    } catch (...) {
      return Refuse(Refusal(PressRefusal::kNoRecord, destination_.string(),
                            CurrentFailure()));
    }
  }

  // The counting pass, after the temporaries a killed run left are gone.
  void CountFiles() {
    if (!options_.dry_run) RemoveStaleTemporaries(Destination());
    counters_.total_files = listing_.CountFiles(result_.excluded);
    progress_.total_files = counters_.total_files;
  }

  // The processing pass: every folder in listing order, until the last one
  // or a stop.
  void ProcessFolders() {
    host_.StateChanged(RunState::kProcessing);
    long spare = SpareDescriptors();
    // What the store of tallies will open is not the run's to share. Where
    // the spare descriptors do not even hold that, the workers judge without
    // it: the connection each opens to look up is kept to the end, and a
    // rerun under so low a limit then had none left to stage its copies.
    TallyStore* tallies = options_.tallies;
    if (tallies != nullptr) {
      const long share = tallies->PlanDescriptors(spare);
      if (spare < share) tallies = nullptr;
      spare -= share;
    }
    const RunBudget budget = BudgetFor(spare, options_.jobs);
    batch_capacity_ = budget.batch_capacity;
    batches_in_flight_ = budget.batches_in_flight;
    // Every listing loses its excluded files; a dry run's destination gains
    // the copies it would have placed. (The plan is read on the run
    // thread only: a deferred folder is listed there.)
    RunPipeline::Amend amend = [this](int64_t folder, bool deferred,
                                      FolderListing& listing) {
      if (listing.error) {
        // The destination a dry run plans is not there: it holds only
        // what the run would place in it.
        if (folder != planned_destination_) return;
        listing.error.reset();
      }
      listing_.LeaveOutExcluded(folder, listing.names);
      if (deferred && options_.dry_run) AddPlannedCopies(listing);
    };
    CopiesAhead copies = CopiesAheadFor(budget.copies_ahead);
    copying_ahead_ = static_cast<bool>(copies.make);
    ReserveDescriptors(budget.Reserve(copies.most));
    RunPipeline pipeline(folders_, DestinationFolders(), std::move(amend),
                         classify_, options_.formats, budget.jobs, budget.ahead,
                         stop_, std::move(copies), wants_previews_, tallies);
    pipeline_ = &pipeline;
    destination_folders_ = DestinationFolders();
    for (int64_t i = 0; i < folders_.size() && !result_.stopped; ++i) {
      // The destination's listing must see every copy placed before it.
      if (destination_folders_[static_cast<size_t>(i)]) PlaceBatch();
      CommitFolder(pipeline, i);
    }
    PlaceBatch();
    // After a stop the workers may still be decoding the pictures they took
    // ahead; the end does not wait for them: they are joined when the
    // pipeline goes, after the result is out.
    pipeline.RequestStop();
    pipeline_ = nullptr;
    copying_ahead_ = false;
    Finish();
  }

 private:
  // A real run's workers copy each picture to be copied into the
  // destination as soon as it is judged, under a hidden name: the copying
  // goes on beside the judging while the run thread names the copies in
  // order. Not with the tree kept (a copy's folder is made at its turn) nor
  // for the pictures of the destination itself (they stay where they are).
  CopiesAhead CopiesAheadFor(long most) {
    if (options_.dry_run || options_.keep_tree || options_.marked ||
        !destination_fd_ || most < 1) {
      return {};
    }
    Place& place = *PlaceFor(0);
    const OpenFolder into = place.Folder();
    // A source the run may rename into the destination needs no copy:
    // it is only taken, and its hash read, beside the judging.
    const bool moves =
        settings_.delete_source == 1 && options_.trash == nullptr;
    auto make = [this, into, moves, own = DestinationFolders(),
                 listed = place.names.listed()](
                    int64_t folder, const OpenFolder& opened,
                    const std::string& name,
                    const PictureOutcome& outcome) -> std::optional<AheadCopy> {
      if (!outcome.classification ||
          !planner_.Selected(*outcome.classification) ||
          own[static_cast<size_t>(folder)] || no_copies_ahead_.load()) {
        return std::nullopt;
      }
      bool out_of_space = false;
      std::optional<AheadCopy> copy = CopyAhead(
          name, opened, into, true, out_of_space, listed.get(), moves);
      if (out_of_space) no_copies_ahead_ = true;
      return copy;
    };
    return {std::move(make), most};
  }

  OpenFolder Destination() const {
    return {destination_fd_.get(), destination_};
  }

  // Which folders of the list are the destination itself.
  std::vector<bool> DestinationFolders() const {
    std::vector<bool> marks(static_cast<size_t>(folders_.size()), false);
    for (int64_t i = 0; i < folders_.size(); ++i) {
      marks[static_cast<size_t>(i)] =
          i == planned_destination_ ||
          (destination_identity_ && folders_.HasIdentity(i) &&
           folders_.Identity(i) == *destination_identity_);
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
    // With the tree kept, each folder has a place of its own, needed no
    // more once the run is past it (the pictures that wait for their batch
    // hold its descriptor until then): a tree of thousands of folders must
    // not hold a descriptor for each.
    if (options_.keep_tree) places_->Clear();
    std::optional<Failure> unusable = listing->error;
    if (!unusable && index != planned_destination_) {
      try {
        folder_fd_ = std::make_shared<UniqueFd>(
            WithDescriptors([&] { return opener_.Open(index); }));
      } catch (...) {
        unusable = CurrentFailure();
      }
    }
    if (!folder_fd_) folder_fd_ = std::make_shared<UniqueFd>();
    folder_ = {folder_fd_->get(), folder};
    may_delete_ = folders_.InsideTarget(index);
    folder_index_ = index;
    // With the tree kept, the destination's own folders (a destination
    // inside the target) are never copied into themselves again.
    inside_destination_ =
        options_.keep_tree && destination_identity_ && folder_fd_->valid() &&
        FolderLiesUnder(folder_fd_->get(), *destination_identity_);
    deletable_ = settings_.delete_source != 1 || !may_delete_ ||
                 options_.trash != nullptr || SourcesDeletable(*folder_fd_);
    if (unusable) {
      ++counters_.error_files;
      PlaceBatch();  // the box holds the run (see Emit)
      host_.ProblemMet(
          RunProblem{RunProblem::Kind::kFolderUnlistable, folder, *unusable});
      // Its pictures' places in the queue are let go unjudged.
      for (const std::string& name : listing->names) {
        if (IsPictureName(name, options_.formats)) pipeline.NextPicture();
      }
      return;
    }
    for (const std::string& name : listing->names) {
      ++progress_.entries;
      progress_.name = name;
      progress_.at_picture = false;
      host_.ProgressMade(progress_);
      if (!IsPictureName(name, options_.formats)) continue;
      if (stop_.load()) {
        result_.stopped = true;
        return;
      }
      ++progress_.pictures;
      progress_.at_picture = true;
      host_.ProgressMade(progress_);
      CommitPicture(folder, name, pipeline.NextPicture());
      if (result_.stopped) return;
    }
  }

  // One picture file: its plan made and counted, and when it is a copy,
  // the copy staged (placed, with others, by PlaceBatch) or, in a dry run,
  // its place planned. A failure at any step costs this picture only. Its
  // report and problem come out in processing order, after those of the
  // pictures before it.
  void CommitPicture(const fs::path& folder, const std::string& name,
                     PictureTicket ticket) {
    Entry entry;
    entry.name = name;
    // `folder` ends in the separator and a listed name holds none: joined
    // as text, the path is built in one pass, cheaper than operator/.
    entry.report.path = fs::path(folder.native() + name);
    entry.folder_fd = folder_fd_;
    entry.may_delete = may_delete_;
    EntryReport& report = entry.report;
    std::optional<JudgedPicture> taken = ticket.Take();
    if (!taken) {
      // The stop came while the run waited for this picture: it ends here.
      result_.stopped = true;
      return;
    }
    const PictureOutcome& outcome = taken->outcome;
    ReportPicture(outcome, report);
    if (outcome.loaded && wants_previews_) ShowPreview(outcome, name);
    // Whether it lies in the destination is the plan's, in both runs: the
    // destination's own folders as the listing found them (or, for a dry
    // run, the one the press would have made), and with the tree kept
    // every folder below the destination.
    EntryPlan plan = planner_.Plan(
        report.path, outcome,
        {inside_destination_ ||
         destination_folders_[static_cast<size_t>(folder_index_)]});
    entry.failure = plan.failure;
    if (plan.from_mark && options_.recorder && !options_.dry_run) {
      options_.recorder->VerdictFromMark(report.path, plan.judged->result);
    }
    if (plan.step == EntryPlan::Step::kCopy) {
      try {
        // The dry run is its plan; the real run carries it out.
        if (options_.dry_run) {
          WithDescriptors([&] {
            EntryPlanner::PlaceCopy(plan, name, folder_,
                                    *PlaceFor(folder_index_));
          });
        } else {
          // Only a copy needs its folder (its text copied per picture): the
          // batch may remove the source through it.
          entry.folder = folder_;
          entry.delete_source = plan.delete_source;
          StageEntry(entry, *taken);
        }
      } catch (...) {
        report.action = PictureAction::kError;
        entry.failure = CurrentFailure();
      }
    }
    ReportPlan(plan, report, counters_);
    Emit(std::move(entry));
  }

  // The preview of the picture in hand. One judged from the store of
  // tallies comes without: it is loaded only as often as a window shows
  // previews, and the last one owed at the end of the run.
  void ShowPreview(const PictureOutcome& outcome, const std::string& name) {
    if (!outcome.from_tallies) {
      owed_preview_.reset();
      host_.PreviewReady(outcome.preview);
      return;
    }
    owed_preview_ = OwedPreview{folder_fd_, name};
    if (std::chrono::steady_clock::now() - preview_loaded_ >=
        kPreviewInterval) {
      PayPreview();
    }
  }

  void PayPreview() {
    if (!owed_preview_) return;
    preview_loaded_ = std::chrono::steady_clock::now();
    try {
      LoadLimits limits;
      limits.kinds = options_.formats.Kinds();
      limits.folder_fd = owed_preview_->folder->get();
      host_.PreviewReady(LoadPicture(owed_preview_->name, 0, limits).preview);
    } catch (...) {
      // Gone or changed since it was judged: its preview is not shown.
    }
    owed_preview_.reset();
  }

  // A selected picture's copy staged, to be placed with its batch.
  void StageEntry(Entry& entry, JudgedPicture& taken) {
    const std::string& name = entry.name;
    EntryReport& report = entry.report;
    // A source that goes once copied may be renamed into place instead,
    // where its folder lies inside the target now.
    const bool move = entry.delete_source && entry.may_delete && deletable_ &&
                      options_.trash == nullptr && FolderInsideTargetNow(entry);
    Staging staging = WithDescriptors([&] {
      entry.place = PlaceFor(folder_index_);
      // A copy made ahead is offered once: a second try copies afresh.
      return Stage(name, *entry.place, move,
                   std::exchange(taken.copy, std::nullopt));
    });
    Place& place = *entry.place;
    if (staging.must_place_staged_first) {
      PlaceBatch();
      staging = Stage(name, place, move);
    }
    if (staging.action == TransferAction::kStopped) {
      // Stopped at the confirmation: nothing of it placed, nothing counted.
      result_.stopped = true;
      return;
    }
    if (!staging.copy) {
      report.action = ActionOf(staging.action);
      return;
    }
    staged_bytes_ += staging.size;
    staged_.push_back(std::move(*staging.copy));
    entry.staged = true;
    entry.moving = staged_.back().Moving();
    if (staging.action == TransferAction::kCopied) {
      entry.reserved = staging.target;
    }
  }

  // A picture's way out: at once when nothing before it waits for its copy
  // to be placed, else after its batch. A problem the user is shown holds
  // the run: every picture before it is placed first, and none after it
  // has its name or loses its source before the box is closed.
  void Emit(Entry entry) {
    if (entry.failure && !IsSilentError(entry.failure->number)) PlaceBatch();
    if (staged_.empty() && !entry.staged && batcher_.empty()) {
      return Output(entry);
    }
    const auto now = std::chrono::steady_clock::now();
    if (waiting_.empty()) batch_started_ = now;
    const bool alone = entry.staged && entry.may_delete && !deletable_;
    waiting_.push_back(std::move(entry));
    if (alone) {
      // Its source will not go: the problem is said before the next
      // picture is taken in hand.
      PlaceBatch();
    } else if (staged_.size() >= batch_capacity_ ||
               staged_bytes_ >= kBatchBytes ||
               now - batch_started_ > kBatchAge) {
      SendBatch();
    }
    // A batch whose flush is done is placed at once: its reports need not
    // wait for the next one.
    while (batcher_.OldestReady()) CompleteBatch();
  }

  // Sends the staged copies on their way (CopyBatcher); their new names
  // are in the journal first.
  void SendBatch() {
    if (waiting_.empty()) return;
    std::function<void()> renames_flush =
        records_.AnnounceMoves(waiting_, staged_);
    inside_checked_ = nullptr;
    std::function<void()> journal_flush = records_.AnnouncePlacements(waiting_);
    batch_entries_.push_back(std::move(waiting_));
    waiting_.clear();
    batcher_.Send(std::move(staged_), Destination(), std::move(journal_flush),
                  std::move(renames_flush));
    staged_.clear();
    staged_bytes_ = 0;
    while (batcher_.size() > batches_in_flight_) CompleteBatch();
  }

  // Places every staged copy and lets every waiting report out.
  void PlaceBatch() {
    SendBatch();
    while (!batcher_.empty()) CompleteBatch();
  }

  // The oldest batch on its way, once its copies have their names: each
  // counted, recorded and its source removed when asked; the reports let
  // out in order.
  void CompleteBatch() {
    std::vector<PlacedOrFailed> placed = batcher_.TakeOldest();
    std::vector<Entry> entries = std::move(batch_entries_.front());
    batch_entries_.pop_front();
    // Every copy of the batch is recorded before any source goes: a run
    // killed while it removes sources leaves no named copy out of its
    // journal. The batch's deletions are then announced together.
    size_t next = 0;
    std::vector<Entry*> recorded;
    if (options_.recorder != nullptr) options_.recorder->HoldLines();
    for (Entry& entry : entries) {
      if (entry.staged && FinishCopy(entry, std::move(placed[next++]))) {
        recorded.push_back(&entry);
      }
    }
    records_.WriteHeldLines(recorded);
    records_.AnnounceDeletions(entries);
    for (Entry& entry : entries) {
      // A stop pressed after a problem's box keeps every later source.
      if (entry.to_remove && !sources_held_) RemoveSourceOf(entry);
      Output(entry);
      if (entry.failure && !IsSilentError(entry.failure->number) &&
          stop_.load()) {
        sources_held_ = true;
      }
    }
  }

  // A staged copy's end: counted once placed, recorded, then its source
  // removed when asked; a copy that was placed stays counted as copied and
  // its report keeps its action and target beside an error that came
  // after. True once its line is handed to the journal.
  bool FinishCopy(Entry& entry, PlacedOrFailed placed) {
    EntryReport& report = entry.report;
    if (const Failure* failure = std::get_if<Failure>(&placed)) {
      report.action = PictureAction::kError;
      entry.failure = *failure;
      return false;
    }
    const TransferOutcome& moved = std::get<TransferOutcome>(placed);
    report.action = ActionOf(moved.action);
    report.target = moved.target;
    ++counters_.copied_files;
    if (moved.Overwrote()) ++counters_.overwritten_files;
    // The copy read the source whole: the store learns its bytes, by
    // which the file is found again once renamed, moved or copied.
    if (options_.tallies != nullptr && moved.hash && moved.copied_from) {
      options_.tallies->AddHash(IdentityOfVersion(*moved.copied_from),
                                *moved.hash);
    }
    try {
      // A rename the journal was told of before it was made is recorded.
      if (!entry.RecordedAhead(moved)) records_.Record(report.path, moved);
      if (entry.delete_source) entry.to_remove = moved;
      return true;
    } catch (...) {
      entry.failure = CurrentFailure();
      return false;
    }
  }

  // The source of a placed copy removed, once the batch is recorded.
  void RemoveSourceOf(Entry& entry) {
    try {
      // Files reached through a link to a folder elsewhere are copied, but
      // a run deletes nothing outside the target it was given. The folder
      // is checked again at the moment of the deletion: one moved out of
      // the target since is outside it now.
      const bool inside = entry.may_delete && FolderInsideTarget(entry);
      if (!inside) {
        throw VeskError(err::kPathFileAccess,
                        entry.report.path.string() +
                            " lies outside the target folder; kept");
      }
      records_.RemoveSource(entry, *entry.to_remove);
    } catch (...) {
      entry.failure = CurrentFailure();
    }
  }

  // Whether the entry's folder lies inside the target now. A walk that
  // could not be made for want of descriptors says nothing of where the
  // folder lies: it is made again once some are free, and fails as what
  // it is.
  bool FolderInsideTarget(const Entry& entry) {
    return WithDescriptors(
        [&] {
          int error = 0;
          const bool under = FolderLiesUnder(entry.folder_fd->get(),
                                             folders_.Identity(0), &error);
          if (error == EMFILE || error == ENFILE) {
            ThrowErrno(error, "cannot tell where " +
                                  entry.report.path.string() + " lies");
          }
          return under;
        },
        false);
  }

  // FolderInsideTarget of the folder in hand, looked at once a batch: a
  // folder moved out of the target is found at the next batch's first
  // picture, as the deletions of the copy's way find it at theirs.
  bool FolderInsideTargetNow(const Entry& entry) {
    if (inside_checked_ != entry.folder_fd.get()) {
      inside_now_ = FolderInsideTarget(entry);
      inside_checked_ = entry.folder_fd.get();
    }
    return inside_now_;
  }

  void Output(Entry& entry) {
    if (entry.failure) Fail(entry.report, *entry.failure);
    if (entry.report.verdict != PictureVerdict::kNone) {
      host_.EntryDone(entry.report);
    }
  }

  // A dry run that reaches the destination finds there the copies it would
  // have placed: they are listed with the pictures they would hold, so that
  // it judges and counts them as the real run does its own copies.
  void AddPlannedCopies(FolderListing& listing) {
    const std::set<std::string> present(listing.names.begin(),
                                        listing.names.end());
    const Place* flat = places_->Flat();
    if (flat == nullptr) return;
    for (const DryRunPlan::Placed& placed : flat->plan.All()) {
      if (present.contains(placed.name)) continue;
      listing.names.push_back(placed.name);
      listing.read_instead[placed.name] = placed.source;
    }
    std::sort(listing.names.begin(), listing.names.end(), NameLess);
  }

  TransferOptions TransferSettings(DestinationNames& names, bool move) const {
    TransferOptions transfer;
    transfer.move = move;
    transfer.confirm_overwrite = settings_.confirm_overwrite;
    transfer.names = &names;
    // The journal needs the hash; the names' memory uses it too, so that
    // files of one size under one name are told apart without a compare.
    transfer.hash = true;
    return transfer;
  }

  Staging Stage(const std::string& name, Place& place, bool move,
                std::optional<AheadCopy> ahead = std::nullopt) {
    try {
      return StageTransfer(name, folder_, place.Folder(),
                           TransferSettings(place.names, move), confirmer_,
                           std::move(ahead));
    } catch (const VeskError& e) {
      // No room for this copy while copies made ahead for later pictures
      // hold some: they go (and no more are made), and this one is tried
      // again, as a run that copies one picture at a time would have it.
      if (e.number() != err::kDiskFull || !copying_ahead_) throw;
      no_copies_ahead_ = true;
      copying_ahead_ = false;
      pipeline_->DropAheadCopies();
      return StageTransfer(name, folder_, place.Folder(),
                           TransferSettings(place.names, move), confirmer_);
    }
  }

  // What `work` gives, tried again while it fails for want of descriptors:
  // first once the run has let go of those it holds itself (its staged
  // copies placed, the copies made ahead dropped, no more made), then after
  // pauses in which the workers close theirs; the pauses while a worker
  // holds a picture open do not count. The last failure is thrown.
  // `free_own` false: pauses only (for the steps of placing a batch, which
  // cannot place the batches again).
  template <typename Work>
  auto WithDescriptors(const Work& work, bool free_own = true)
      -> decltype(work()) {
    for (int attempt = 0, counted = 0;; ++attempt) {
      try {
        return work();
      } catch (...) {
        if (!OutOfDescriptors(CurrentFailure())) throw;
        const bool workers_hold =
            pipeline_ != nullptr && pipeline_->WorkersJudging();
        if (!workers_hold && counted++ == kDescriptorWaits) throw;
      }
      if (attempt == 0 && free_own) {
        PlaceBatch();
        if (copying_ahead_) {
          no_copies_ahead_ = true;
          copying_ahead_ = false;
          pipeline_->DropAheadCopies();
        }
      } else {
        PauseForDescriptors(std::min(attempt - 1, kDescriptorWaits));
      }
    }
  }

  // Where the copies of folder `index` go: the destination itself, or with
  // the tree kept the folder below it at the same relative path, opened
  // (and, by a real run, made) the first time a copy needs it, every level
  // through the one above it and none through a link. A place is kept only
  // once it is open: one that could not be (no descriptor left, a folder
  // that cannot be made) fails this picture and is tried again for the
  // next, never kept without its folder.
  std::shared_ptr<Place> PlaceFor(int64_t index) {
    return places_->For(options_.keep_tree ? listing_.RelativeFolder(index)
                                           : "");
  }

  void Fail(EntryReport& report, const Failure& failure) {
    if (report.action == PictureAction::kNone) {
      report.action = PictureAction::kError;
    }
    report.error_number = failure.number;
    report.error_message = failure.message;
    ++counters_.error_files;
    host_.ProblemMet({RunProblem::Kind::kPictureFailed, report.path, failure});
  }

  void Finish() {
    PayPreview();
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
  // The confirmation, as the transfer asks for it: both pictures loaded
  // first, so that one that cannot be fails here and nothing is asked.
  class Confirmer : public TransferHost {
   public:
    explicit Confirmer(RunHost& host) : host_(host) {}
    OverwriteAnswer ConfirmOverwrite(const fs::path& source,
                                     const fs::path& target) override {
      return ConfirmOverwriteRenaming(source, target, {});
    }
    OverwriteAnswer ConfirmOverwriteRenaming(
        const fs::path& source, const fs::path& target,
        const std::string& rename_as) override {
      return host_.ConfirmOverwrite(
          {LoadQuestionFile(source), LoadQuestionFile(target), rename_as});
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
  const EntryPlanner planner_{settings_, options_};
  const BatchRecords records_{options_.recorder, options_.trash};
  RunListing listing_{settings_.target_folder, options_.excludes};
  FolderList& folders_ = listing_.folders();
  RunCounters counters_;
  RunProgress progress_;
  RunResult result_;
  std::optional<DestinationModel> model_;  // once the destination is open
  // The dry run's destination not made yet, as listed, or -1.
  int64_t planned_destination_ = -1;
  std::optional<DestinationPlaces> places_;  // once the destination is open
  int64_t folder_index_ = 0;                 // the folder in hand
  std::vector<bool> destination_folders_;    // see DestinationFolders
  bool inside_destination_ = false;  // it lies in the destination's tree
  UniqueFd destination_fd_;
  std::optional<FolderIdentity> destination_identity_;
  FolderOpener opener_{folders_};
  // The folder in hand, shared with the pictures of it that wait for their
  // batch: their sources are removed through it.
  std::shared_ptr<UniqueFd> folder_fd_;
  OpenFolder folder_;               // the same, with its path
  std::vector<StagedCopy> staged_;  // copies staged, not yet placed
  std::vector<Entry> waiting_;      // pictures since the first of them
  // The batches of copies on their way to the disk, and their pictures.
  CopyBatcher batcher_;
  std::deque<std::vector<Entry>> batch_entries_;
  int64_t staged_bytes_ = 0;
  size_t batch_capacity_ = 1;
  size_t batches_in_flight_ = 1;
  std::chrono::steady_clock::time_point batch_started_;
  RunPipeline* pipeline_ = nullptr;  // while the folders are processed
  // The picture judged from the store whose preview was not shown yet.
  struct OwedPreview {
    std::shared_ptr<UniqueFd> folder;
    std::string name;
  };
  std::optional<OwedPreview> owed_preview_;
  std::chrono::steady_clock::time_point preview_loaded_;
  const bool wants_previews_ = host_.WantsPreviews();
  // The destination was found short of room, or the process of
  // descriptors: the workers make no more copies ahead, and those they
  // made are gone.
  std::atomic<bool> no_copies_ahead_{false};
  bool copying_ahead_ = false;  // and none of the copies ahead dropped yet
  bool may_delete_ = false;     // the folder in hand lies inside the target
  // The folder in hand is one whose sources can be deleted, as far as can
  // be told before trying (not on a read-only file system or mount).
  bool deletable_ = true;
  // A stop came while a problem was shown: no source goes any more.
  bool sources_held_ = false;
  // The folder FolderInsideTargetNow last looked at in this batch, and what
  // it found.
  const UniqueFd* inside_checked_ = nullptr;
  bool inside_now_ = false;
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
