#include "cli/time_left.h"

#include <algorithm>

namespace vesk {

void TimeLeft::Note(double elapsed, int64_t done) {
  samples_.emplace_back(elapsed, done);
  // Keep one sample older than the window, so that the rate always spans
  // the whole window once the run is that old.
  while (samples_.size() > 2 && samples_[1].first <= elapsed - kWindowSeconds)
    samples_.pop_front();
}

std::optional<double> TimeLeft::Seconds(int64_t total) const {
  if (samples_.empty()) return std::nullopt;
  const auto [now, done] = samples_.back();
  const int64_t left = std::max<int64_t>(total - done, 0);
  if (left == 0) return 0.0;
  // Over the window when it is long enough, else since the start.
  auto [since, done_then] = samples_.front();
  if (now - since < kSettleSeconds) {
    since = 0;
    done_then = 0;
  }
  const double span = now - since;
  if (span < kSettleSeconds || done <= done_then) return std::nullopt;
  const double rate = static_cast<double>(done - done_then) / span;
  return std::max(static_cast<double>(left) / rate, 1.0);
}

}  // namespace vesk
