#include "run/copy_batcher.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "base/error.h"

namespace vesk {

void CopyBatcher::Send(std::vector<StagedCopy> copies, const OpenFolder& into,
                       std::function<void()> journal_flush,
                       std::function<void()> renames_flush) {
  Batch batch;
  batch.copies = std::make_shared<std::vector<StagedCopy>>(std::move(copies));
  std::vector<int> fds;
  fds.reserve(batch.copies->size());
  for (const StagedCopy& copy : *batch.copies) {
    // A source to be renamed holds no bytes written by the run: its data
    // is as durable after the rename as before, and a flush of the volume
    // would only wait for other programs' writes.
    if (!copy.Moving()) fds.push_back(copy.FileDescriptor());
  }
  std::shared_future<void> before;
  if (!flushing_.empty()) before = flushing_.back().named;
  auto give = [into, copies = batch.copies, fds = std::move(fds),
               journal_flush = std::move(journal_flush),
               renames_flush = std::move(renames_flush),
               before](LetGo& let_go) {
    // The journal's flush after the volume's: where both are on one
    // volume, the first has put the lines on disk already.
    const bool flushed = fds.empty() || FlushStaged(into.fd, fds);
    if (journal_flush) {
      try {
        journal_flush();
      } catch (...) {
        // Costs nothing here: the copies' own lines follow, and fail the
        // same way.
      }
    }
    std::optional<Failure> unrecorded;
    if (renames_flush) {
      try {
        renames_flush();
      } catch (...) {
        unrecorded = CurrentFailure();
      }
    }
    if (before.valid()) before.wait();
    return GiveStagedNames(*copies, into, flushed, let_go,
                           unrecorded ? &*unrecorded : nullptr);
  };
  auto done = std::make_shared<std::promise<std::vector<GivenName>>>();
  batch.given = done->get_future();
  auto named = std::make_shared<std::promise<void>>();
  batch.named = named->get_future().share();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  batch.ended = ended;
  auto run = [give, done, named, ended] {
    // What the names no longer need is let go here, once the next batch
    // may give its names: the copies' descriptors before the run learns
    // the batch is done (and counts them free), the files the copies
    // replaced after, on a thread that is not in a hurry, for the file
    // system frees their blocks as the last reference goes.
    LetGo let_go;
    std::vector<GivenName> given;
    std::exception_ptr failure;
    try {
      given = give(let_go);
    } catch (...) {
      failure = std::current_exception();
    }
    named->set_value();
    let_go.copies.clear();
    if (failure) {
      done->set_exception(failure);
    } else {
      done->set_value(std::move(given));
    }
    let_go.replaced.clear();
    ended->store(true);
  };
  try {
    batch.flusher = std::thread(run);
  } catch (const std::system_error&) {
    // No thread for it: placed here and now.
    run();
  }
  flushing_.push_back(std::move(batch));
}

bool CopyBatcher::OldestReady() const {
  return !flushing_.empty() &&
         flushing_.front().given.wait_for(std::chrono::seconds(0)) ==
             std::future_status::ready;
}

std::vector<PlacedOrFailed> CopyBatcher::TakeOldest() {
  Batch batch = std::move(flushing_.front());
  flushing_.pop_front();
  std::vector<PlacedOrFailed> placed;
  try {
    placed = SettleStaged(*batch.copies, batch.given.get());
  } catch (...) {
    placed.assign(batch.copies->size(), CurrentFailure());
    batch.copies->clear();
  }
  JoinEnded(batch);
  return placed;
}

// Its thread may still be letting go of the files its copies replaced: it
// is joined once it has, not waited for here.
void CopyBatcher::JoinEnded(Batch& placed) {
  for (Lingering& l : lingering_) {
    if (l.ended->load()) l.thread.join();
  }
  std::erase_if(lingering_,
                [](const Lingering& l) { return !l.thread.joinable(); });
  if (placed.flusher.joinable()) {
    lingering_.emplace_back(std::move(placed.flusher), placed.ended);
  }
}

}  // namespace vesk
