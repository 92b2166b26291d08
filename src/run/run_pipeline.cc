#include "run/run_pipeline.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <utility>

#include "base/error.h"
#include "fileutil/names.h"
#include "picture/formats.h"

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

}  // namespace

RunPipeline::RunPipeline(const FolderList& folders, std::vector<bool> deferred,
                         Amend amend, const ClassifySettings& settings,
                         int jobs, size_t max_ahead)
    : folders_(folders),
      deferred_(std::move(deferred)),
      amend_(std::move(amend)),
      settings_(settings),
      max_ahead_(std::max<size_t>(1, max_ahead)) {
  const int count = std::max(1, jobs);
  workers_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    workers_.emplace_back([this] { WorkerLoop(); });
  }
}

RunPipeline::~RunPipeline() { Stop(); }

void RunPipeline::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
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

bool RunPipeline::NextTask(Task& task) {
  while (!stop_ && plan_folder_ < folders_.size()) {
    ListingSlot& slot = listings_[plan_folder_];
    if (slot.state == ListingState::kDone) {
      if (plan_position_ < slot.pictures.size()) {
        if (next_sequence_ - take_sequence_ >= max_ahead_) return false;
        task.is_listing = false;
        task.folder = plan_folder_;
        task.sequence = next_sequence_++;
        const std::string& name =
            slot.listing->names[slot.pictures[plan_position_]];
        const auto stand_in = slot.listing->read_instead.find(name);
        task.path = stand_in != slot.listing->read_instead.end()
                        ? stand_in->second
                        : FolderPath(plan_folder_) / name;
        ++plan_position_;
        results_[task.sequence];  // pending
        return true;
      }
      ++plan_folder_;
      plan_position_ = 0;
      DropFinishedListings();
      continue;
    }
    if (slot.state == ListingState::kRunning) return false;
    // The destination's listing must see the copies made before the run
    // reaches it, so the run thread lists it on its arrival.
    if (deferred_[static_cast<size_t>(plan_folder_)]) return false;
    if (plan_folder_ - consumer_folder_ > kMaxFoldersAhead) return false;
    if (plan_folder_ > consumer_folder_ + 1 && NamesAhead() >= kMaxNamesAhead) {
      return false;
    }
    slot.state = ListingState::kRunning;
    task.is_listing = true;
    task.folder = plan_folder_;
    return true;
  }
  return false;
}

namespace {

std::shared_ptr<FolderListing> ListFolder(const std::filesystem::path& path) {
  auto listing = std::make_shared<FolderListing>();
  try {
    listing->names = ListOrdinaryFiles(path);
  } catch (...) {
    listing->names.clear();
    listing->error = CurrentFailure();
  }
  return listing;
}

}  // namespace

void RunPipeline::StoreListing(int64_t folder,
                               std::shared_ptr<FolderListing> listing) {
  ListingSlot& slot = listings_[folder];
  slot.pictures.clear();
  for (size_t i = 0; i < listing->names.size(); ++i) {
    if (IsPictureName(listing->names[i])) slot.pictures.push_back(i);
  }
  slot.listing = std::move(listing);
  slot.state = ListingState::kDone;
}

void RunPipeline::WorkerLoop() {
  std::unique_lock lock(mutex_);
  while (true) {
    Task task;
    if (NextTask(task)) {
      lock.unlock();
      if (task.is_listing) {
        auto listing = ListFolder(FolderPath(task.folder));
        lock.lock();
        StoreListing(task.folder, std::move(listing));
      } else {
        PictureOutcome outcome = LoadAndJudge(task.path, settings_);
        lock.lock();
        auto it = results_.find(task.sequence);
        if (it != results_.end()) it->second = std::move(outcome);
      }
      changed_.notify_all();
      continue;
    }
    if (stop_ || plan_folder_ >= folders_.size()) return;
    changed_.wait(lock);
  }
}

std::shared_ptr<const FolderListing> RunPipeline::TakeListing(int64_t index) {
  std::unique_lock lock(mutex_);
  consumer_folder_ = index;
  changed_.notify_all();
  ListingSlot& slot = listings_[index];
  if (slot.state == ListingState::kNone) {
    slot.state = ListingState::kRunning;
    lock.unlock();
    auto listing = ListFolder(FolderPath(index));
    if (deferred_[static_cast<size_t>(index)] && amend_ && !listing->error) {
      amend_(*listing);
    }
    lock.lock();
    StoreListing(index, std::move(listing));
    changed_.notify_all();
  } else {
    changed_.wait(lock, [&] { return slot.state == ListingState::kDone; });
  }
  DropFinishedListings();
  return slot.listing;
}

PictureTicket::PictureTicket(PictureTicket&& other) noexcept
    : pipeline_(other.pipeline_) {
  other.pipeline_ = nullptr;
}

PictureTicket::~PictureTicket() {
  if (pipeline_ != nullptr) pipeline_->TakePicture();
}

PictureOutcome PictureTicket::Take() {
  RunPipeline* pipeline = pipeline_;
  pipeline_ = nullptr;
  return pipeline->TakePicture();
}

PictureOutcome RunPipeline::TakePicture() {
  std::unique_lock lock(mutex_);
  const uint64_t sequence = take_sequence_;
  changed_.wait(lock, [&] {
    auto it = results_.find(sequence);
    return it != results_.end() && it->second.has_value();
  });
  auto it = results_.find(sequence);
  PictureOutcome outcome = std::move(*it->second);
  results_.erase(it);
  ++take_sequence_;
  lock.unlock();
  changed_.notify_all();
  return outcome;
}

}  // namespace vesk
