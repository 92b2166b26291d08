// The memory budget the decoders share: a request waits while others hold
// the memory and is served in turn, one larger than the whole budget is
// out of memory at once, and pictures decoded side by side under a budget
// that fits one of them at a time all come out as they do alone.
#include "picture/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/error.h"
#include "picture/picture.h"
#include "picture_test_support.h"

namespace vesk::testing {
namespace {

using namespace std::chrono_literals;

void AwaitWaiting(const MemoryBudget& budget, size_t n) {
  while (budget.waiting() < n) std::this_thread::sleep_for(1ms);
}

int ErrorOf(MemoryBudget& budget, uint64_t bytes) {
  try {
    budget.Take(bytes);
    return 0;
  } catch (const VeskError& e) {
    return e.number();
  }
}

TEST(MemoryBudget, WaitsInTurnAndRefusesWhatCannotFit) {
  MemoryBudget budget(100);
  EXPECT_EQ(ErrorOf(budget, 101), err::kOutOfMemory);
  MemoryBudget::Hold first = budget.Take(60);
  EXPECT_EQ(budget.in_use(), 60u);

  // 50 must wait for the first hold; 10, asked later, waits behind it
  // although it would fit now: when it is served, nothing waits before it.
  std::atomic<bool> big_served{false}, small_served{false};
  size_t waiting_when_small_served = 99;
  std::thread big([&] {
    MemoryBudget::Hold h = budget.Take(50);
    big_served = true;
  });
  AwaitWaiting(budget, 1);
  std::thread small([&] {
    MemoryBudget::Hold h = budget.Take(10);
    waiting_when_small_served = budget.waiting();
    small_served = true;
  });
  AwaitWaiting(budget, 2);
  EXPECT_FALSE(big_served.load());
  EXPECT_FALSE(small_served.load());
  first = MemoryBudget::Hold();  // given back
  big.join();
  small.join();
  EXPECT_TRUE(big_served.load());
  EXPECT_EQ(waiting_when_small_served, 0u);
  EXPECT_EQ(budget.in_use(), 0u);

  // A request waiting when the budget shrinks below it fails, and the ones
  // behind it go on.
  MemoryBudget::Hold most = budget.Take(90);
  int waiting_error = -1;
  std::thread waiting([&] { waiting_error = ErrorOf(budget, 80); });
  AwaitWaiting(budget, 1);
  budget.SetBytes(70);
  waiting.join();
  EXPECT_EQ(waiting_error, err::kOutOfMemory);
  most = MemoryBudget::Hold();
  EXPECT_EQ(ErrorOf(budget, 70), 0);
}

// Eight threads decode the same progressive picture (its coefficients held
// in the budget while its rows are handed out) under a budget that holds
// one picture's need and a half: all of them decode it, one at a time.
TEST(MemoryBudget, PicturesDecodedSideBySideWaitForEachOther) {
  if (!HaveProgram("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  TempFolder dir;
  const auto jpeg = dir / "p.jpg";
  ASSERT_TRUE(RunCommand("cjpeg -progressive -sample 1x1 -outfile " +
                         Quote(jpeg) + " " +
                         Quote(TestData() / "jpeg" / "testorig.ppm")));
  MemoryBudget measure(uint64_t{1} << 30);
  LoadLimits limits;
  limits.memory_budget = &measure;
  uint64_t need = 0;
  const LoadedPicture alone = LoadPicture(jpeg, 10, limits);
  LoadPicture(
      jpeg, 10, [&](std::span<const Rgb>) { need = measure.in_use(); }, limits);
  ASSERT_GT(need, 0u);

  MemoryBudget budget(need + need / 2);
  limits.memory_budget = &budget;
  std::atomic<uint64_t> most_held{0};
  std::atomic<int> pictures{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        std::vector<Rgb> samples;
        const LoadedPicture p = LoadPicture(
            jpeg, 10,
            [&](std::span<const Rgb> row) {
              samples.insert(samples.end(), row.begin(), row.end());
              const uint64_t held = budget.in_use();
              uint64_t seen = most_held.load();
              while (held > seen &&
                     !most_held.compare_exchange_weak(seen, held)) {
              }
            },
            limits);
        if (samples == alone.samples && p.preview.rgb == alone.preview.rgb) {
          ++pictures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(pictures.load(), 24);
  EXPECT_EQ(most_held.load(), need);
  EXPECT_EQ(budget.in_use(), 0u);

  // Less than one picture's need: out of memory, however many try.
  MemoryBudget tiny(need - 1);
  limits.memory_budget = &tiny;
  try {
    LoadPicture(jpeg, 10, limits);
    ADD_FAILURE() << "decoded within a budget smaller than its need";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kOutOfMemory);
  }
}

}  // namespace
}  // namespace vesk::testing
