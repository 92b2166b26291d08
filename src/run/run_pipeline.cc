#include "run/run_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"
#include "fileutil/names.h"
#include "picture/formats.h"
#include "run/stored_judge.h"

namespace vesk {
namespace {

// Folders listed ahead of the run thread: enough to keep the workers fed
// across runs of empty folders, few enough that the names held stay small.
constexpr int64_t kMaxFoldersAhead = 64;
// The names those folders may hold between them. A folder count alone lets
// a tree of folders with tens of thousands of files each hold millions of
// names while one slow picture keeps the run thread behind; the folder right
// after the run thread's own is listed whatever its size.
constexpr size_t kMaxNamesAhead = size_t{1} << 16;
// A worker takes several small pictures at once, up to about this many
// bytes between them, so that the hand-over costs little beside files that
// take microseconds to read; a large picture goes alone.
constexpr int64_t kBatchBytes = int64_t{1} << 20;
constexpr size_t kMaxBatch = 8;
// Only a picture of this size or more is handed out ahead of its turn:
// found late, it would keep one core busy for milliseconds at the end.
// Smaller ones (thumbnails, icons, small web pictures: a millisecond or less
// to decode) gain nothing from that and go in listing order, the order the
// run thread takes the results in: taken out of order, the next one the run
// waits for comes only when the look-ahead is nearly full, and a run that
// copies them then places its copies in bursts, the last of them after the
// decoding.
constexpr int64_t kLargePicture = int64_t{64} << 10;
// The pictures a worker may start ahead of the look-ahead, per worker (see
// RunPipeline::early_).
constexpr size_t kEarlyPerWorker = 2;
// The room in the look-ahead for which an idle worker is woken.
constexpr size_t kRefill = kMaxBatch;
// How often a waiting run thread looks at the stop flag, which a signal
// handler may set and so cannot wake it.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// Lists a folder through a descriptor checked against what the tree's
// listing saw, so that a folder exchanged since is not taken for it.
// The folder stays open in `kept` when given.
std::shared_ptr<FolderListing> ListFolder(const FolderList& folders,
                                          int64_t index, FolderOpener& opener,
                                          UniqueFd* kept = nullptr) {
  auto listing = std::make_shared<FolderListing>();
  for (int attempt = 0;; ++attempt) {
    try {
      UniqueFd folder = opener.Open(index);
      listing->names =
          ListOrdinaryFiles(folder.get(), folders.Path(index).string());
      if (kept != nullptr) *kept = std::move(folder);
      return listing;
    } catch (...) {
      listing->names.clear();
      listing->error = CurrentFailure();
    }
    if (!OutOfDescriptors(*listing->error) || attempt == kDescriptorWaits) {
      return listing;
    }
    listing->error.reset();
    PauseForDescriptors(attempt);
  }
}

}  // namespace

bool OutOfDescriptors(const Failure& failure) {
  return failure.number == err::kTooManyFiles;
}

void PauseForDescriptors(int attempt) {
  std::this_thread::sleep_for(
      std::chrono::milliseconds(int64_t{1} << std::clamp(attempt, 0, 16)));
}

RunPipeline::RunPipeline(const FolderList& folders, std::vector<bool> deferred,
                         Amend amend, const ClassifySettings& settings,
                         const FormatSet& formats, int jobs, size_t max_ahead,
                         const std::atomic<bool>& stop, CopiesAhead copy_ahead,
                         bool previews, TallyStore* tallies)
    : folders_(folders),
      deferred_(std::move(deferred)),
      amend_(std::move(amend)),
      copy_ahead_(std::move(copy_ahead)),
      settings_(settings),
      formats_(formats),
      max_ahead_(std::max<size_t>(1, max_ahead)),
      stop_flag_(stop),
      tallies_(tallies) {
  limits_.kinds = formats_.Kinds();
  limits_.preview = previews;
  const int count = std::max(1, jobs);
  // A worker that starts reads how many workers there are (under the lock):
  // it waits until all of them have been started.
  std::lock_guard lock(mutex_);
  workers_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Threads the system refuses (an address-space or process limit) are
    // done without: the run goes on with those it got, or, with none, on
    // the run thread alone.
    try {
      workers_.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  // One worker takes the pictures as they come: there is nothing to share
  // out, and no file needs a look at its size.
  order_by_size_ = workers_.size() > 1;
  max_early_ = order_by_size_ ? kEarlyPerWorker * workers_.size() : 0;
}

RunPipeline::~RunPipeline() { Stop(); }

void RunPipeline::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    abandoned_ = true;
  }
  work_changed_.notify_all();
  run_changed_.notify_all();
}

void RunPipeline::Stop() {
  RequestStop();
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
}

std::filesystem::path RunPipeline::FolderPath(int64_t index) const {
  return WithTrailingSeparator(folders_[index]);
}

void RunPipeline::DropFinishedListings() {
  const int64_t keep_from = std::min(plan_folder_, consumer_folder_);
  while (!listings_.empty() && listings_.begin()->first < keep_from) {
    listings_.erase(listings_.begin());
  }
}

size_t RunPipeline::NamesAhead() const {
  size_t names = 0;
  for (auto it = listings_.upper_bound(consumer_folder_); it != listings_.end();
       ++it) {
    if (it->second.listing) names += it->second.listing->names.size();
  }
  return names;
}

void RunPipeline::Plan() {
  while (!stop_ && window_.size() < max_ahead_ &&
         plan_folder_ < folders_.size()) {
    auto it = listings_.find(plan_folder_);
    if (it == listings_.end() || it->second.state != ListingState::kDone) {
      return;
    }
    const ListingSlot& slot = it->second;
    if (plan_position_ == slot.pictures.size()) {
      ++plan_folder_;
      plan_position_ = 0;
      DropFinishedListings();
      continue;
    }
    const std::string& name =
        slot.listing->names[slot.pictures[plan_position_]];
    const auto stand_in = slot.listing->read_instead.find(name);
    Planned planned;
    planned.folder = plan_folder_;
    planned.path = stand_in != slot.listing->read_instead.end()
                       ? stand_in->second
                       : std::filesystem::path(name);
    planned.size = slot.sizes[plan_position_];
    if (!slot.identities.empty()) {
      planned.identity = slot.identities[plan_position_];
    }
    const uint64_t sequence = take_sequence_ + window_.size();
    // A picture started ahead of its turn comes in as it stands.
    const auto early = early_.find({plan_folder_, plan_position_});
    if (early == early_.end()) {
      waiting_heap_.push_back({planned.size, sequence});
      std::push_heap(waiting_heap_.begin(), waiting_heap_.end(),
                     HandedOutLater);
      ++waiting_;
    } else if (early->second.state == TaskState::kDone) {
      planned.state = TaskState::kDone;
      planned.outcome = std::move(early->second.outcome);
      planned.copy = std::move(early->second.copy);
      early_.erase(early);
    } else {
      planned.state = TaskState::kRunning;
      early->second.sequence = sequence;
    }
    window_.push_back(std::move(planned));
    ++plan_position_;
  }
}

bool RunPipeline::HandedOutLater(const Waiting& a, const Waiting& b) {
  const int64_t rank_a = a.size >= kLargePicture ? a.size : 0;
  const int64_t rank_b = b.size >= kLargePicture ? b.size : 0;
  return rank_a != rank_b ? rank_a < rank_b : a.sequence > b.sequence;
}

bool RunPipeline::CandidateLater(const Candidate& a, const Candidate& b) {
  return a.size != b.size ? a.size < b.size : a.place > b.place;
}

const RunPipeline::Waiting* RunPipeline::NextWaiting() {
  while (waiting_ > 0 && !waiting_heap_.empty()) {
    const Waiting& next = waiting_heap_.front();
    const uint64_t place = next.sequence - take_sequence_;
    if (next.sequence >= take_sequence_ && place < window_.size() &&
        window_[place].state == TaskState::kWaiting) {
      return &next;
    }
    std::pop_heap(waiting_heap_.begin(), waiting_heap_.end(), HandedOutLater);
    waiting_heap_.pop_back();
  }
  return nullptr;
}

const RunPipeline::Candidate* RunPipeline::NextCandidate() {
  if (early_.size() >= max_early_) return nullptr;
  while (!candidates_.empty()) {
    const ListingPlace& place = candidates_.front().place;
    // Not planned yet (those planned are the look-ahead's).
    if (place.first > plan_folder_ ||
        (place.first == plan_folder_ && place.second >= plan_position_)) {
      return &candidates_.front();
    }
    std::pop_heap(candidates_.begin(), candidates_.end(), CandidateLater);
    candidates_.pop_back();
  }
  return nullptr;
}

RunPipeline::Claim RunPipeline::ClaimEarly() {
  std::pop_heap(candidates_.begin(), candidates_.end(), CandidateLater);
  const ListingPlace place = candidates_.back().place;
  candidates_.pop_back();
  early_.emplace(place, Early());
  return {0, true, place};
}

std::filesystem::path RunPipeline::PicturePath(
    const ListingPlace& place) const {
  const ListingSlot& slot = listings_.at(place.first);
  const std::string& name = slot.listing->names[slot.pictures[place.second]];
  const auto stand_in = slot.listing->read_instead.find(name);
  return stand_in != slot.listing->read_instead.end()
             ? stand_in->second
             : std::filesystem::path(name);
}

std::vector<RunPipeline::Claim> RunPipeline::ClaimPictures(
    bool for_run_thread) {
  std::vector<Claim> claimed;
  auto claim = [&](size_t place) {
    window_[place].state = TaskState::kRunning;
    // With none waiting, whatever the heap still holds was claimed
    // otherwise: it goes, so that it cannot pile up under larger pictures.
    if (--waiting_ == 0) waiting_heap_.clear();
    claimed.push_back({take_sequence_ + place, false, {}});
  };
  // The picture the run thread needs next goes first when the run thread
  // does the work itself, or when the look-ahead is nearly full of results
  // waiting for it.
  const bool head_first =
      for_run_thread || window_.size() * 4 >= max_ahead_ * 3;
  if (head_first && !window_.empty() &&
      window_.front().state == TaskState::kWaiting) {
    claim(0);
    if (for_run_thread || window_.front().size >= kBatchBytes) return claimed;
  }
  int64_t bytes = claimed.empty() ? 0 : window_.front().size;
  const size_t share = std::max<size_t>(
      1, waiting_ / (2 * std::max<size_t>(1, workers_.size())));
  const size_t batch = std::min(kMaxBatch, share);
  while (claimed.size() < batch && bytes < kBatchBytes) {
    const Waiting* next = NextWaiting();
    const Candidate* early = for_run_thread ? nullptr : NextCandidate();
    if (early != nullptr &&
        (next == nullptr ||
         early->size >
             (next->size >= kLargePicture ? next->size : int64_t{0}))) {
      bytes += early->size;
      claimed.push_back(ClaimEarly());
      continue;
    }
    if (next == nullptr) break;
    const uint64_t place = next->sequence - take_sequence_;
    bytes += next->size;
    std::pop_heap(waiting_heap_.begin(), waiting_heap_.end(), HandedOutLater);
    waiting_heap_.pop_back();
    claim(place);
  }
  return claimed;
}

int64_t RunPipeline::ClaimListing() {
  // Every worker asks at each turn, under the lock: the walk starts past the
  // folders already claimed, not over the whole range again.
  int64_t f = std::max(plan_folder_, listing_from_);
  for (; f < folders_.size() && f <= consumer_folder_ + kMaxFoldersAhead; ++f) {
    // The run thread lists the destination on its arrival.
    if (deferred_[static_cast<size_t>(f)]) continue;
    ListingSlot& slot = listings_[f];
    if (slot.state != ListingState::kNone) continue;
    listing_from_ = f;
    if (f > consumer_folder_ + 1 && NamesAhead() >= kMaxNamesAhead) return -1;
    slot.state = ListingState::kRunning;
    listing_from_ = f + 1;
    return f;
  }
  listing_from_ = f;
  return -1;
}

std::shared_ptr<FolderListing> RunPipeline::ListWithSizes(
    int64_t index, Looks& looks, FolderOpener& opener) {
  UniqueFd folder;
  std::shared_ptr<FolderListing> listing =
      ListFolder(folders_, index, opener, &folder);
  const bool deferred = deferred_[static_cast<size_t>(index)];
  if (amend_ && (!listing->error || deferred))
    amend_(index, deferred, *listing);
  // The sizes only order the hand-out; a file that cannot be looked at
  // counts as small and fails where it is loaded. The same look gives the
  // identity a store of tallies finds the picture by: taken before the file
  // is read, as one just before the read would be, so that a change since
  // gives the file another identity.
  std::vector<int64_t>& sizes = looks.sizes;
  for (const std::string& name : listing->names) {
    if (!IsPictureName(name, formats_)) continue;
    if (!order_by_size_) {
      sizes.push_back(0);
      continue;
    }
    const auto stand_in = listing->read_instead.find(name);
    struct stat st;
    const bool seen = stand_in != listing->read_instead.end()
                          ? stat(stand_in->second.c_str(), &st) == 0
                          : fstatat(folder.get(), name.c_str(), &st, 0) == 0;
    sizes.push_back(seen ? st.st_size : 0);
    if (tallies_ != nullptr) {
      looks.identities.push_back(seen && S_ISREG(st.st_mode)
                                     ? std::optional(IdentityOf(st))
                                     : std::nullopt);
    }
  }
  return listing;
}

void RunPipeline::StoreListing(int64_t folder,
                               std::shared_ptr<FolderListing> listing,
                               Looks looks) {
  ListingSlot& slot = listings_[folder];
  slot.pictures.clear();
  for (size_t i = 0; i < listing->names.size(); ++i) {
    if (IsPictureName(listing->names[i], formats_)) slot.pictures.push_back(i);
  }
  slot.sizes = std::move(looks.sizes);
  slot.identities = std::move(looks.identities);
  slot.listing = std::move(listing);
  slot.state = ListingState::kDone;
  // Its large pictures may start before the look-ahead reaches them (not a
  // deferred folder's: the run thread lists it on its arrival, where the
  // look-ahead is).
  if (max_early_ > 0 && !deferred_[static_cast<size_t>(folder)]) {
    for (size_t i = 0; i < slot.sizes.size(); ++i) {
      if (slot.sizes[i] < kLargePicture) continue;
      candidates_.push_back({slot.sizes[i], {folder, i}});
      std::push_heap(candidates_.begin(), candidates_.end(), CandidateLater);
    }
    // Those planned meanwhile go only when they come up; should many of
    // them pile up under larger ones, the heap is rebuilt without them.
    if (candidates_.size() > 2 * candidates_kept_ + 1024) {
      std::erase_if(candidates_, [&](const Candidate& c) {
        return c.place < ListingPlace{plan_folder_, plan_position_};
      });
      std::make_heap(candidates_.begin(), candidates_.end(), CandidateLater);
      candidates_kept_ = candidates_.size();
    }
  }
  if (folder == consumer_folder_ && run_waiting_) run_changed_.notify_one();
  if (idle_workers_ > 0) work_changed_.notify_all();
}

bool RunPipeline::OthersHoldDescriptors(std::unique_lock<std::mutex>& lock,
                                        bool on_run_thread) const {
  if (WorkersJudging()) return true;
  if (on_run_thread) return false;
  lock.lock();
  const bool run_busy = !run_waiting_;
  lock.unlock();
  return run_busy;
}

RunPipeline::Task RunPipeline::TaskOf(const Claim& claim) const {
  if (!claim.early) {
    const Planned& planned = window_[claim.sequence - take_sequence_];
    return {planned.folder, planned.path, planned.identity};
  }
  const ListingSlot& slot = listings_.at(claim.place.first);
  return {claim.place.first, PicturePath(claim.place),
          slot.identities.empty() ? std::nullopt
                                  : slot.identities[claim.place.second]};
}

void RunPipeline::RunPictures(std::unique_lock<std::mutex>& lock,
                              const std::vector<Claim>& claims,
                              FolderOpener& opener) {
  std::vector<Task> tasks;
  tasks.reserve(claims.size());
  for (const Claim& c : claims) tasks.push_back(TaskOf(c));
  lock.unlock();
  std::vector<JudgedPicture> judged(tasks.size());
  // The pictures claimed together mostly share a folder, opened once (and
  // its path made once, where copies are made ahead).
  UniqueFd folder;
  int64_t opened = -1;
  OpenFolder for_copies;
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Task& task = tasks[i];
    // Read through the folder, checked against what its listing saw, so
    // that a picture of any depth is reached and none of another folder.
    PictureOutcome& outcome = judged[i].outcome;
    for (int attempt = 0, counted = 0;; ++attempt) {
      ++judging_;
      try {
        // A dry run's planned copy is read from its source, whose path is
        // whole: the folder it is listed in may not be there.
        const bool stand_in = task.path.is_absolute();
        if (!stand_in && task.folder != opened) {
          opened = -1;
          folder = opener.Open(task.folder);
          opened = task.folder;
          if (copy_ahead_.make) {
            for_copies = OpenFolder{folder.get(), FolderPath(task.folder)};
          }
        }
        LoadLimits limits = limits_;
        limits.folder_fd = stand_in ? AT_FDCWD : folder.get();
        auto abandoned = [this] { return Abandoned(); };
        outcome = tallies_ != nullptr
                      ? JudgeThroughStore(
                            *tallies_, task.path, settings_, abandoned, limits,
                            task.identity ? &*task.identity : nullptr)
                      : LoadAndJudge(task.path, settings_, abandoned, limits);
      } catch (...) {
        outcome.error = CurrentFailure();
      }
      --judging_;
      if (!outcome.error || !OutOfDescriptors(*outcome.error) || Abandoned() ||
          (!OthersHoldDescriptors(lock, &opener == &run_opener_) &&
           counted++ == kDescriptorWaits)) {
        break;
      }
      outcome = PictureOutcome();
      PauseForDescriptors(std::min(attempt, kDescriptorWaits));
    }
    try {
      judged[i].copy =
          MakeCopyAhead(task.folder, for_copies, task.path.string(), outcome);
    } catch (...) {
      outcome.error = CurrentFailure();
    }
  }
  lock.lock();
  for (size_t i = 0; i < tasks.size(); ++i) StoreOutcome(claims[i], judged[i]);
  for (JudgedPicture& dropped : judged) Release(dropped.copy);
  if (run_waiting_ && !window_.empty() &&
      window_.front().state == TaskState::kDone) {
    run_changed_.notify_one();
  }
}

void RunPipeline::StoreOutcome(const Claim& claim, JudgedPicture& judged) {
  uint64_t sequence = claim.sequence;
  if (claim.early) {
    const auto early = early_.find(claim.place);
    if (early == early_.end()) return;  // dropped by a stop
    if (!early->second.sequence) {
      // Not its turn yet: held until the look-ahead reaches it.
      early->second.outcome = std::move(judged.outcome);
      early->second.copy = std::exchange(judged.copy, std::nullopt);
      if (!keep_copies_) Release(early->second.copy);
      early->second.state = TaskState::kDone;
      return;
    }
    sequence = *early->second.sequence;
    early_.erase(early);
  }
  if (sequence < take_sequence_ ||
      sequence - take_sequence_ >= window_.size()) {
    return;  // dropped by a stop
  }
  Planned& planned = window_[sequence - take_sequence_];
  planned.outcome = std::move(judged.outcome);
  planned.copy = std::exchange(judged.copy, std::nullopt);
  if (!keep_copies_) Release(planned.copy);
  planned.state = TaskState::kDone;
}

void RunPipeline::WorkerLoop() {
  FolderOpener opener(folders_);
  std::unique_lock lock(mutex_);
  // A claimed folder listed outside the lock, its listing stored under it.
  auto list = [&](int64_t folder) {
    lock.unlock();
    Looks looks;
    auto listing = ListWithSizes(folder, looks, opener);
    lock.lock();
    StoreListing(folder, std::move(listing), std::move(looks));
  };
  while (!stop_) {
    Plan();
    // Folders are listed first, as far ahead as the limits allow: only
    // what is listed can be handed out by size.
    if (const int64_t folder = order_by_size_ ? ClaimListing() : -1;
        folder >= 0) {
      list(folder);
      continue;
    }
    const std::vector<Claim> pictures = ClaimPictures(false);
    if (!pictures.empty()) {
      RunPictures(lock, pictures, opener);
      continue;
    }
    if (const int64_t folder = ClaimListing(); folder >= 0) {
      list(folder);
      continue;
    }
    if (plan_folder_ >= folders_.size() && waiting_ == 0) return;
    ++idle_workers_;
    work_changed_.wait(lock);
    --idle_workers_;
  }
}

std::shared_ptr<const FolderListing> RunPipeline::TakeListing(int64_t index) {
  std::unique_lock lock(mutex_);
  consumer_folder_ = index;
  // The limits on how far ahead the workers may list have moved.
  if (idle_workers_ > 0) work_changed_.notify_all();
  ListingSlot& slot = listings_[index];
  if (slot.state == ListingState::kNone) {
    slot.state = ListingState::kRunning;
    lock.unlock();
    Looks looks;
    auto listing = ListWithSizes(index, looks, run_opener_);
    lock.lock();
    StoreListing(index, std::move(listing), std::move(looks));
  } else {
    run_waiting_ = true;
    run_changed_.wait(lock, [&] { return slot.state == ListingState::kDone; });
    run_waiting_ = false;
  }
  DropFinishedListings();
  return slot.listing;
}

std::optional<AheadCopy> RunPipeline::MakeCopyAhead(
    int64_t folder, const OpenFolder& opened, const std::string& name,
    const PictureOutcome& outcome) {
  if (!copy_ahead_.make || Abandoned()) return std::nullopt;
  if (copies_held_.fetch_add(1) >= copy_ahead_.most) {
    --copies_held_;
    return std::nullopt;
  }
  // A copy made ahead is a saving, never a failure of the picture: what
  // goes wrong here is met again, and reported, at the picture's turn.
  std::optional<AheadCopy> copy;
  try {
    copy = copy_ahead_.make(folder, opened, name, outcome);
  } catch (...) {
  }
  if (!copy) --copies_held_;
  return copy;
}

void RunPipeline::Release(std::optional<AheadCopy>& copy) {
  if (!copy) return;
  copy.reset();
  --copies_held_;
}

void RunPipeline::DropAheadCopies() {
  for (JudgedPicture& picture : taken_) Release(picture.copy);
  std::lock_guard lock(mutex_);
  keep_copies_ = false;
  for (Planned& planned : window_) Release(planned.copy);
  for (auto& [place, early] : early_) Release(early.copy);
}

JudgedPicture RunPipeline::NextTaken() {
  JudgedPicture picture = std::move(taken_.front());
  taken_.pop_front();
  if (picture.copy) --copies_held_;
  return picture;
}

PictureTicket::PictureTicket(PictureTicket&& other) noexcept
    : pipeline_(other.pipeline_) {
  other.pipeline_ = nullptr;
}

PictureTicket::~PictureTicket() {
  if (pipeline_ != nullptr) pipeline_->TakePicture();
}

std::optional<JudgedPicture> PictureTicket::Take() {
  RunPipeline* pipeline = pipeline_;
  pipeline_ = nullptr;
  return pipeline->TakePicture();
}

std::optional<JudgedPicture> RunPipeline::TakePicture() {
  if (!taken_.empty()) return NextTaken();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!window_.empty() && window_.front().state == TaskState::kDone) {
      // Every finished picture at the front at once: the lock, which the
      // workers want too, is taken once for them all.
      while (!window_.empty() && window_.front().state == TaskState::kDone) {
        Planned& front = window_.front();
        taken_.push_back({std::move(*front.outcome), std::move(front.copy)});
        window_.pop_front();
        ++take_sequence_;
      }
      // Room in the look-ahead: an idle worker plans and claims more once
      // there is room for a batch. Woken for every picture taken, workers
      // would each decode one picture per wake-up whenever the run thread is
      // the slower side, a switch of threads per picture.
      if (idle_workers_ > 0 && max_ahead_ - window_.size() >= kRefill) {
        work_changed_.notify_one();
      }
      lock.unlock();
      return NextTaken();
    }
    if (stop_flag_.load() || stop_) return std::nullopt;
    Plan();
    if (workers_.empty()) {
      const std::vector<Claim> own = ClaimPictures(true);
      if (!own.empty()) {
        RunPictures(lock, own, run_opener_);
        continue;
      }
    }
    // The picture waited for may not be claimed yet.
    if (idle_workers_ > 0) work_changed_.notify_one();
    run_waiting_ = true;
    run_changed_.wait_for(lock, kStopPoll);
    run_waiting_ = false;
  }
}

}  // namespace vesk
