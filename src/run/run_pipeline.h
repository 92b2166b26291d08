// The decoding pool of a run: worker threads list folders and load and judge
// pictures ahead of the run thread, a bounded number ahead, and the run
// thread takes the results back strictly in listing order. The workers never
// touch a counter, a file or the host; what they compute depends only on the
// content of the files they read, so taking the results in order gives what
// handling one picture at a time gives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "classify/classify.h"
#include "fileutil/folder_tree.h"
#include "run/load_and_judge.h"

namespace vesk {

struct FolderListing {
  std::vector<std::string> names;  // every ordinary file, in name order
  std::optional<Failure> error;    // the folder could not be listed
};

class RunPipeline {
 public:
  // `deferred[i]` marks a folder that may be listed only once the run
  // thread has reached it (the destination, which the run's own copies
  // change). `jobs` worker threads; at most `max_ahead` pictures are held
  // between the workers and the run thread.
  RunPipeline(const FolderList& folders, std::vector<bool> deferred,
              const ClassifySettings& settings, int jobs, size_t max_ahead);
  ~RunPipeline();
  RunPipeline(const RunPipeline&) = delete;
  RunPipeline& operator=(const RunPipeline&) = delete;

  // The listing of folder `index`; folders are taken in increasing order.
  std::shared_ptr<const FolderListing> TakeListing(int64_t index);
  // The outcome of the next picture file, in listing order.
  PictureOutcome TakePicture();
  // The workers start nothing new; results not yet taken are dropped.
  // Pictures already in hand are finished by Stop() or the destructor.
  void RequestStop();
  // Ends the workers, waiting for the pictures in hand.
  void Stop();

 private:
  enum class ListingState { kNone, kRunning, kDone };
  struct ListingSlot {
    ListingState state = ListingState::kNone;
    std::shared_ptr<FolderListing> listing;
    std::vector<size_t> pictures;  // indexes into listing->names
  };
  struct Task {
    bool is_listing = false;
    int64_t folder = 0;
    uint64_t sequence = 0;
    std::filesystem::path path;
  };

  void WorkerLoop();
  bool NextTask(Task& task);  // with mutex_ held
  void StoreListing(int64_t folder, std::shared_ptr<FolderListing> listing);
  std::filesystem::path FolderPath(int64_t index) const;
  void DropFinishedListings();  // with mutex_ held
  // Names held by the listings of folders past the run thread's.
  size_t NamesAhead() const;  // with mutex_ held

  const FolderList& folders_;
  const std::vector<bool> deferred_;
  const ClassifySettings settings_;
  const size_t max_ahead_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::map<int64_t, ListingSlot> listings_;
  int64_t consumer_folder_ = -1;  // the folder the run thread is in
  int64_t plan_folder_ = 0;       // the folder the workers plan from
  size_t plan_position_ = 0;      // next picture of plan_folder_ to plan
  uint64_t next_sequence_ = 0;    // of the next picture planned
  uint64_t take_sequence_ = 0;    // of the next picture the run takes
  std::map<uint64_t, std::optional<PictureOutcome>> results_;
  std::vector<std::thread> workers_;
};

}  // namespace vesk
