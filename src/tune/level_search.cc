/*
 * Tries pairs of levels exhaustively against the user's marks. MarkedPictures copies out the
 * pictures to test, FindFewestWrong scores each pair in its ranges with WrongMarks, and WrongMarks
 * judges every picture afresh from the data it carries. No state is kept between calls.
 */
#include "tune/level_search.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace vesk::tune {

int64_t WrongMarks(const std::vector<MarkedPicture>& marked,
                   const ClassifySettings& settings) {
  int64_t wrong = 0;
  for (const MarkedPicture& m : marked) {
    if (MarkIsWrong(m.mark, JudgePicture(m.picture, settings))) ++wrong;
  }
  return wrong;
}

LevelChoice FindFewestWrong(const std::vector<MarkedPicture>& marked,
                            const ClassifySettings& current) {
  // The -1 says that no pair has been scored yet, so the first pair tried replaces the current
  // levels even when those lie outside the ranges.
  LevelChoice best{current.permit_level, current.determine_level, -1};
  auto distance = [&current](int permit, int determine) {
    const int p = std::abs(permit - current.permit_level);
    const int d = std::abs(determine - current.determine_level);
    // Tuples compare from the left: with current levels 15 and 5, the pair 15/4 gives (1, 0, 15,
    // 4) and 14/5 gives (1, 1, 14, 5), so 15/4 wins a tie.
    return std::make_tuple(p + d, p, permit, determine);
  };
  for (int permit = 5; permit <= 20; ++permit) {
    for (int determine = 1; determine <= 20; ++determine) {
      ClassifySettings s = current;
      s.permit_level = permit;
      s.determine_level = determine;
      const int64_t wrong = WrongMarks(marked, s);
      if (best.wrong < 0 || wrong < best.wrong ||
          (wrong == best.wrong &&
           distance(permit, determine) <
               distance(best.permit_level, best.determine_level))) {
        best = {permit, determine, wrong};
      }
    }
  }
  return best;
}

bool MarksOfBothKinds(const std::vector<MarkedPicture>& marked) {
  const auto of = [&marked](Mark kind) {
    return std::any_of(
        marked.begin(), marked.end(),
        [kind](const MarkedPicture& m) { return m.mark == kind; });
  };
  return of(Mark::kSkin) && of(Mark::kNotSkin);
}

std::vector<MarkedPicture> MarkedPictures(const JudgedList& list) {
  std::vector<MarkedPicture> out;
  for (int64_t i = 0; i < list.size(); ++i) {
    if (list.mark(i) == Mark::kNone || !list.picture(i).judged) continue;
    out.push_back({list.picture(i), list.mark(i)});
  }
  return out;
}

}  // namespace vesk::tune
