/*
 * Feeds TimeLeft notes of elapsed seconds and pictures done, then checks its estimate for a total:
 * the pictures left divided by the recent rate.
 */
#include "cli/time_left.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// An empty left means that no estimate may be given.
struct Case {
  const char* what;
  std::vector<std::pair<double, int64_t>> notes;  // (elapsed, done)
  int64_t total;
  std::optional<double> left;
};

TEST(TimeLeftTest, PicturesStillToJudgeAtTheRecentRate) {
  // In the five-second row, 500 pictures between 5 s and 10 s make 100 a second, so the 500 left
  // take 5 s. A single picture left would take about a millisecond, but the estimate is held at 1
  // s.
  const Case cases[] = {
      {"nothing noted yet", {}, 100, std::nullopt},
      {"too early for a rate", {{0.2, 40}}, 100, std::nullopt},
      {"503 of 2177, 335 in the last 2 s",
       {{1.0, 168}, {3.0, 503}},
       2177,
       1674.0 / (335.0 / 2.0)},
      // A run that walked everything ahead but judged a quarter is far
      // from done.
      {"a quarter judged", {{2.0, 500}}, 2000, 6.0},
      {"the rate of the last five seconds",
       {{1.0, 1000}, {5.0, 5000}, {10.0, 5500}},
       6000,
       5.0},
      {"a few pictures left: never 0:00", {{10.0, 9999}}, 10000, 1.0},
      {"all judged", {{10.0, 10000}}, 10000, 0.0},
      {"no progress in the window",
       {{1.0, 10}, {6.5, 10}, {8.0, 10}},
       20,
       std::nullopt},
  };
  for (const Case& c : cases) {
    TimeLeft time_left;
    for (const auto& [elapsed, done] : c.notes) time_left.Note(elapsed, done);
    const std::optional<double> left = time_left.Seconds(c.total);
    ASSERT_EQ(left.has_value(), c.left.has_value()) << c.what;
    if (left) {
      EXPECT_NEAR(*left, *c.left, 1e-9) << c.what;
    }
  }
}

}  // namespace
}  // namespace vesk
