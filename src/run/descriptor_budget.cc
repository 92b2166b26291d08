#include "run/descriptor_budget.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>
#include <thread>

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The descriptors open now (the one that lists them not counted).
long OpenDescriptors() {
  long open_now = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++open_now;
  }
  return std::max<long>(0, open_now - 1);
}

}  // namespace

// The soft limit on open files raised to the hard one: a run over a large
// tree holds a few descriptors per worker, and a low default limit must not
// turn into files that fail to open.
void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The descriptors a run may use beside those open now and a reserve: the
// run thread's own work holds up to five (the folder in hand, the
// destination, the two files it compares, its journal), the front end a
// few more (its report, the terminal). LONG_MAX without a limit.
long SpareDescriptors() {
  constexpr long kReserve = 16;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return LONG_MAX;
  }
  return static_cast<long>(limit.rlim_cur) - OpenDescriptors() - 1 - kReserve;
}

// Whether the limit on open files, raised as far as the run will raise it
// (RaiseDescriptorLimit), leaves the run the fewest descriptors it works
// with beside those open now.
bool EnoughDescriptors(long fewest) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_max == RLIM_INFINITY) {
    return true;
  }
  return static_cast<long>(limit.rlim_max) - OpenDescriptors() >= fewest;
}

// Grows the process's descriptor table, while the run's threads are not
// yet opening files, to hold `count` more descriptors than are open now. A
// table that grows while several threads open files holds every thread's
// next open until the kernel has let the old table go (milliseconds at
// each doubling), and a run of many small copies doubles it several times.
void ReserveDescriptors(long count) {
  struct rlimit limit;
  if (count <= 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const int any = open("/", O_PATH | O_CLOEXEC);
  if (any < 0) return;
  long top = static_cast<long>(any) + count;
  if (limit.rlim_cur != RLIM_INFINITY) {
    top = std::min(top, static_cast<long>(limit.rlim_cur) - 1);
  }
  if (top > any && top <= INT_MAX) {
    const int high = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(top));
    if (high >= 0) close(high);
  }
  close(any);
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

long RunBudget::Reserve(long copies_most) const {
  return kWorkerDescriptors * jobs +
         2 * static_cast<long>(batch_capacity * (batches_in_flight + 1)) +
         2 * copies_most + kSpareForCopiesAhead;
}

RunBudget BudgetFor(long spare, int jobs_asked) {
  RunBudget b;
  // The spare descriptors, half for the workers (kWorkerDescriptors
  // each), a third for the staged copies (two each, and a folder shared
  // by those of one folder).
  b.jobs = static_cast<int>(
      std::clamp<long>(spare / (2 * kWorkerDescriptors), 1,
                       jobs_asked > 0 ? jobs_asked : UsableCores()));
  b.batch_capacity = static_cast<size_t>(
      std::clamp<long>(spare / 6, 1, static_cast<long>(kMaxBatch)));
  // More batches on their way where the descriptors leave room for them
  // (a third of the spare ones): the run then goes on while the disk
  // flushes, which on a busy file system can take tens of milliseconds.
  // None where not even one fits: the run then places each batch before
  // it stages the next, or the copies staged beside one on its way take
  // the descriptors a worker needs to open its picture, for as long as
  // the flush lasts on a loaded machine.
  b.batches_in_flight = static_cast<size_t>(
      std::clamp<long>(spare / 3 / (2 * static_cast<long>(b.batch_capacity)), 0,
                       static_cast<long>(kMaxBatchesInFlight)));
  // How far the workers may run ahead: one large picture at the head of
  // the queue must not idle the others, nor may the moments the run
  // thread spends on a batch of copies (recording and reporting a few
  // hundred of them at once), while a waiting result holds only its
  // verdict and its preview (at most about 48 KB).
  b.ahead = std::max<size_t>(32, static_cast<size_t>(b.jobs) * 48);
  // The copies the workers make ahead hold two descriptors each as well:
  // half of what the workers and the batches leave over, and only where
  // that is room to spare, never with descriptors counted out to the
  // last few.
  const long left =
      spare - kWorkerDescriptors * b.jobs -
      2 * static_cast<long>(b.batch_capacity * (b.batches_in_flight + 1));
  b.copies_ahead =
      left >= kSpareForCopiesAhead
          ? std::min<long>(left / 4, 2 * static_cast<long>(b.ahead))
          : 0;
  return b;
}

}  // namespace vesk
