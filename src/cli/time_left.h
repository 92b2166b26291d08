// The time left of a run, as the progress line shows it: the pictures still
// to judge at the rate of the last few seconds. The whole run's average
// would lag behind a run that slows on a folder of large photographs, and
// the entries walked (the workers list folders far ahead of the judging)
// say nothing of the work still to do.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace vesk {

class TimeLeft {
 public:
  // How far back the rate looks, and how long it must look before it is
  // trusted: a rate over a few milliseconds jumps with every picture.
  static constexpr double kWindowSeconds = 5.0;
  static constexpr double kSettleSeconds = 0.5;

  // Notes that `done` pictures were reached `elapsed` seconds into the run.
  void Note(double elapsed, int64_t done);

  // Seconds left until `total` pictures are reached; nothing while no rate
  // is known yet or while the run makes no progress. Never 0 while work
  // remains, so that "0:00 left" is only shown at the end.
  std::optional<double> Seconds(int64_t total) const;

 private:
  std::deque<std::pair<double, int64_t>> samples_;  // (elapsed, done)
};

}  // namespace vesk
