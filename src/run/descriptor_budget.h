// The run's share of the process's open files and cores: how many
// workers, staged copies, batches on their way and copies made ahead the
// descriptors left over can hold, so that a low limit on open files turns
// into a slower run instead of files that fail to open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// Copies placed together with one flush: up to this many bytes, or this
// many copies (fewer where the descriptors are few: each staged copy holds
// two). More batches may be on their way to the disk while the run goes on.
inline constexpr int64_t kBatchBytes = int64_t{64} << 20;
inline constexpr size_t kMaxBatch = 256;
inline constexpr size_t kMaxBatchesInFlight = 4;
// What a worker holds open at the most: the folder it lists or reads from,
// the one its folder opener keeps for the next, and a picture, or for a
// moment both files of a copy it makes ahead.
inline constexpr long kWorkerDescriptors = 4;
// The descriptors that must be left over before the workers copy ahead of
// the run thread.
inline constexpr long kSpareForCopiesAhead = 64;

// The soft limit on open files raised to the hard one.
void RaiseDescriptorLimit();
// The descriptors a run may use beside those open now and a reserve;
// LONG_MAX without a limit.
long SpareDescriptors();
// Whether the limit, raised as far as the run raises it, leaves the run
// the fewest descriptors it works with (kFewestRunDescriptors).
bool EnoughDescriptors(long fewest);
// Grows the descriptor table to hold `count` more descriptors than are
// open now, before the run's threads open files.
void ReserveDescriptors(long count);
// The cores this process may run on.
int UsableCores();

// How a run with `spare` descriptors (SpareDescriptors) and `jobs_asked`
// workers (0: one per usable core) divides them.
struct RunBudget {
  int jobs = 1;
  size_t batch_capacity = 1;     // copies a batch holds at most
  size_t batches_in_flight = 1;  // batches on their way (0: placed at once)
  size_t ahead = 32;             // pictures the workers may judge ahead
  long copies_ahead = 0;         // copies the workers may make ahead
  // The descriptors the run holds at the most with `copies_most` copies
  // made ahead, to reserve before it starts.
  long Reserve(long copies_most) const;
};
RunBudget BudgetFor(long spare, int jobs_asked);

}  // namespace vesk
