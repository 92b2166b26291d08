// The copies of a run on their way to the disk: each batch of staged
// copies is flushed with one flush and then given its names on a thread of
// its own, while the run goes on staging the next ones. Several batches
// may be on their way: each flushes as soon as it is sent, and gives its
// names once the batch before it has given its own, so that names are
// given in the run's order. Used by the run thread alone.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "transfer/transfer.h"

namespace vesk {

class CopyBatcher {
 public:
  // Starts placing `copies` (staged for `into`, the run's destination);
  // `journal_flush`, when given, puts the journal's announcement of their
  // names on disk, after the copies' flush and before the first name;
  // `renames_flush` the lines of the sources to be renamed, before the
  // first rename: where it fails, none is renamed.
  void Send(std::vector<StagedCopy> copies, const OpenFolder& into,
            std::function<void()> journal_flush,
            std::function<void()> renames_flush = {});
  bool empty() const { return flushing_.empty(); }
  size_t size() const { return flushing_.size(); }
  // Whether the oldest batch has given its names.
  bool OldestReady() const;
  // The oldest batch, once its names are given, settled on this thread:
  // one result per copy, in the order sent.
  std::vector<PlacedOrFailed> TakeOldest();

 private:
  struct Batch {
    Batch() = default;
    Batch(Batch&&) noexcept = default;
    Batch& operator=(Batch&&) noexcept = default;
    ~Batch() {
      if (flusher.joinable()) flusher.join();
    }
    // Shared with the thread that gives them their names, which alone
    // touches them until `given` is ready.
    std::shared_ptr<std::vector<StagedCopy>> copies;
    std::future<std::vector<GivenName>> given;
    std::shared_future<void> named;  // ready once its names are given
    std::thread flusher;             // the thread placing it, when it got one
    std::shared_ptr<std::atomic<bool>> ended;  // its thread's work is done
  };
  // The thread of a batch placed whose work is not yet known to be done.
  struct Lingering {
    Lingering(std::thread t, std::shared_ptr<std::atomic<bool>> e)
        : thread(std::move(t)), ended(std::move(e)) {}
    Lingering(Lingering&&) noexcept = default;
    Lingering& operator=(Lingering&& other) noexcept {
      if (thread.joinable()) thread.join();
      thread = std::move(other.thread);
      ended = std::move(other.ended);
      return *this;
    }
    ~Lingering() {
      if (thread.joinable()) thread.join();
    }
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  void JoinEnded(Batch& placed);

  std::deque<Batch> flushing_;  // oldest first
  std::vector<Lingering> lingering_;
};

}  // namespace vesk
