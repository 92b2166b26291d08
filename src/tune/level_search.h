// The levels that get the fewest marked pictures wrong. Every verdict at any
// PermitLevel and DetermineLevel is a lookup in a picture's counts, so all
// 16 x 20 pairs are tried at once over the marked pictures alone.
#pragma once

#include <cstdint>
#include <vector>

#include "classify/classify.h"
#include "tune/judged_list.h"

namespace vesk::tune {

struct MarkedPicture {
  TunePicture picture;  // judged; its data made at the AccuracyLevel used
  Mark mark = Mark::kNone;
};

struct LevelChoice {
  int permit_level = 15;
  int determine_level = 5;
  int64_t wrong = 0;  // marks the choice gets wrong
};

// The number of `marked` pictures whose verdict at `settings` goes against
// their mark (MarkIsWrong).
int64_t WrongMarks(const std::vector<MarkedPicture>& marked,
                   const ClassifySettings& settings);

// The PermitLevel (5..20) and DetermineLevel (1..20) that get the fewest
// marks wrong, every other setting as in `current`. Among pairs equally good
// the one nearest the current levels wins: the fewest steps of both scroll
// bars together, then the fewest of PermitLevel, then the lower levels.
LevelChoice FindFewestWrong(const std::vector<MarkedPicture>& marked,
                            const ClassifySettings& current);

// Whether `marked` holds marks of both kinds. With one kind only, the
// search pleases every mark by moving the levels to an end (with nothing
// but 肌色でない marked, next to nothing is skin), which says nothing of the
// pictures left unmarked.
bool MarksOfBothKinds(const std::vector<MarkedPicture>& marked);

// The marked pictures of `list` that the pass has judged.
std::vector<MarkedPicture> MarkedPictures(const JudgedList& list);

}  // namespace vesk::tune
