/*
 * Hands out shares of one byte count to many threads and queues them when it runs short. Take
 * grants a share at once or joins waiting_; the Hold it returns calls Release when it dies, which
 * wakes the waiters to test again. One mutex guards the size, the sum in use, the peak and the
 * queue. DefaultBytes derives the size that Shared starts with from the system's limits.
 */
#include "picture/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>

#include "base/error.h"

namespace vesk {

MemoryBudget::MemoryBudget(uint64_t bytes) : bytes_(bytes) {}

// The source is left with a null budget, so its destructor gives nothing back and the share is
// returned once.
MemoryBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Hold& MemoryBudget::Hold::operator=(Hold&& other) noexcept {
  // Without this test a self-move would release the share yet keep it recorded, and the destructor
  // would release it again.
  if (this != &other) {
    if (budget_ != nullptr) budget_->Release(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryBudget::Hold::~Hold() {
  if (budget_ != nullptr) budget_->Release(bytes_);
}

namespace {

[[noreturn]] void ThrowTooLarge(uint64_t want, uint64_t budget) {
  throw VeskError(err::kOutOfMemory, "Out of memory: the picture needs " +
                                         std::to_string(want >> 20) +
                                         " MB to decode, the memory "
                                         "budget for decoding is " +
                                         std::to_string(budget >> 20) + " MB");
}

}  // namespace

MemoryBudget::Hold MemoryBudget::Take(uint64_t bytes) {
  std::unique_lock lock(mutex_);
  if (bytes > bytes_) ThrowTooLarge(bytes, bytes_);
  // With a budget of 100, 70 held and a request for 50 queued, a request for 20 queues too, though
  // 90 would fit.
  if (waiting_.empty() && in_use_ + bytes <= bytes_) {
    in_use_ += bytes;
    peak_ = std::max(peak_, in_use_);
    return Hold(this, bytes);
  }
  // Requests are served in the order they came: a large one is not passed
  // over for ever by smaller ones that keep fitting beside the others.
  const uint64_t me = next_request_++;
  waiting_.push_back(me);
  // A list iterator stays valid while other requests leave the queue, so each can erase itself
  // from any place.
  const auto mine = std::prev(waiting_.end());
  for (;;) {
    if (bytes > bytes_) {
      // The budget shrank while this waited.
      waiting_.erase(mine);
      // This may have been the front request; the one behind it must look again or it could sleep
      // on.
      changed_.notify_all();
      ThrowTooLarge(bytes, bytes_);
    }
    if (waiting_.front() == me && in_use_ + bytes <= bytes_) break;
    changed_.wait(lock);
  }
  waiting_.erase(mine);
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
  // The next request may fit beside this one.
  changed_.notify_all();
  return Hold(this, bytes);
}

void MemoryBudget::Release(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
  }
  changed_.notify_all();
}

uint64_t MemoryBudget::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

uint64_t MemoryBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

uint64_t MemoryBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

size_t MemoryBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

// Holds already given out are not recalled, so after a cut in_use_ can exceed bytes_ until enough
// are released. The waiters wake either way: more room may admit the front one, less may make some
// throw.
void MemoryBudget::SetBytes(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    bytes_ = bytes;
  }
  changed_.notify_all();
}

namespace {

// The limit of the control group this process runs in, if it has one.
uint64_t ControlGroupLimit() {
  uint64_t limit = UINT64_MAX;
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    // "0::/path" for the unified hierarchy, "N:memory:/path" for the old one.
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // "5:memory:/a" has its colons at 1 and 8, which gives "memory" and "/a".
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    std::string file;
    if (controllers.empty()) {
      file = "/sys/fs/cgroup" + path + "/memory.max";
    } else if (controllers.find("memory") != std::string::npos) {
      file = "/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes";
    } else {
      continue;
    }
    std::ifstream in(file);
    std::string value;
    // A file that cannot be read, or one that says "max", leaves the limit as it was.
    if (in >> value && !value.empty() && value != "max" &&
        value.find_first_not_of("0123456789") == std::string::npos) {
      limit = std::min<uint64_t>(limit, std::stoull(value));
    }
  }
  return limit;
}

}  // namespace

uint64_t MemoryBudget::DefaultBytes() {
  uint64_t usable = UINT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0) {
    usable = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  }
  usable = std::min(usable, ControlGroupLimit());
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    // The soft limit counts, as that is the one the kernel enforces.
    if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
      usable = std::min<uint64_t>(usable, r.rlim_cur);
    }
  }
  if (usable == UINT64_MAX) usable = uint64_t{4} << 30;  // unknown: 4 GB
  // 16 GB of physical memory in a group limited to 6 GB gives 3 GB.
  return usable / 2;
}

MemoryBudget& MemoryBudget::Shared() {
  // Measured once, at the first call; limits that change later are not noticed.
  static MemoryBudget budget(DefaultBytes());
  return budget;
}

}  // namespace vesk
