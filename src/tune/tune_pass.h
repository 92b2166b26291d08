// The tuning window's one pass over a tree: the listing, then every picture
// decoded once on every core, each giving its size, its sample count, its
// skin counts at every PermitLevel and a thumbnail. With a store of tallies,
// the pictures it holds at the pass's grid step are handed over first,
// without a decode (and without a thumbnail), and only the others are
// decoded, their tallies kept for the next pass. It only reads: nothing
// is copied, moved or deleted. It tells its owner when there is news, from
// a worker thread; the owner takes the news over on its own thread.
#pragma once

#include <QImage>
#include <QSize>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "cache/tally_store.h"
#include "tune/judged_list.h"

namespace vesk::tune {

// Loads and tallies one picture at grid step `accuracy_level`, as the run
// loads it, with a thumbnail of its preview fitted into `thumbnail_size`
// (none when the size is empty). `cancelled`, when given, is looked at with
// every grid row: once set, the load ends and nullopt comes back.
std::optional<PictureData> JudgeFile(const std::filesystem::path& path,
                                     int accuracy_level, QSize thumbnail_size,
                                     QImage* thumbnail,
                                     const std::atomic<bool>* cancelled);

// What the owner gives a pass besides what it judges.
struct TunePassLinks {
  // Called on a worker thread whenever there is something to take: the
  // listing, results, the end. It must not wait for the owner's thread.
  std::function<void()> news;
  // Where the tallies of pictures judged before are found, and those of
  // the pictures decoded now are kept; none: every picture is decoded.
  // Outlives the pass.
  TallyStore* store = nullptr;
};

class TunePass {
 public:
  struct Result {
    int64_t index = 0;  // into the listing's pictures
    PictureData data;
    QImage thumbnail;
  };

  using Links = TunePassLinks;

  // Lists `target`, then judges every picture of it on `jobs` workers (0:
  // every core this process may use).
  TunePass(std::filesystem::path target, int accuracy_level, int jobs,
           QSize thumbnail_size, Links links = {});
  // Judges the given files (a tree listed before), in their order.
  TunePass(std::vector<std::filesystem::path> files, int accuracy_level,
           int jobs, QSize thumbnail_size, Links links = {});
  ~TunePass();  // cancels and waits for the workers
  TunePass(const TunePass&) = delete;
  TunePass& operator=(const TunePass&) = delete;

  // Workers take no new picture and drop the ones in hand at their next
  // grid row.
  void Cancel();
  bool cancelled() const { return cancel_.load(); }
  // Every worker has ended (all judged, cancelled, or the listing failed).
  bool finished() const { return finished_.load(); }

  int accuracy_level() const { return accuracy_level_; }
  // Pictures to judge (known once the listing is done) and judged so far.
  int64_t total() const { return total_.load(); }
  int64_t done() const { return done_.load(); }
  // Of those done: found in the store, and decoded.
  int64_t from_store() const { return from_store_.load(); }
  int64_t decoded() const { return decoded_.load(); }
  double ElapsedSeconds() const;

  // The listing of a pass that lists, once it is done; handed over once.
  std::optional<TreeListing> TakeListing();
  // Why the listing failed, once finished.
  std::optional<Failure> listing_error() const;
  // The results finished since the last call, in no particular order.
  std::vector<Result> TakeResults();

 private:
  void Run();
  bool List();  // false when the listing failed
  // Hands over the pictures the store has, and leaves the others in
  // to_decode_.
  void FillFromStore();
  void Work(int64_t to_decode);
  // Keeps what the decode of picture `i`, whose file was `before` when it
  // began, gave: only if the file is still the same.
  void Keep(int64_t i, const PictureIdentity& before, const PictureData& data);
  void Tell() const;

  const int accuracy_level_;
  const int jobs_;
  const QSize thumbnail_size_;
  const Links links_;
  const std::chrono::steady_clock::time_point start_;
  std::filesystem::path target_;
  std::vector<std::filesystem::path> files_;
  bool list_first_ = false;

  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int64_t> total_{0};
  std::atomic<int64_t> done_{0};
  std::atomic<int64_t> next_{0};
  std::atomic<int64_t> from_store_{0};
  std::atomic<int64_t> decoded_{0};
  // With a store: the pictures left to decode, in listing order (set
  // before the workers start).
  std::vector<int64_t> to_decode_;

  mutable std::mutex mutex_;
  std::optional<TreeListing> listing_;
  std::optional<Failure> listing_error_;
  std::vector<Result> results_;
  std::thread thread_;
};

}  // namespace vesk::tune
