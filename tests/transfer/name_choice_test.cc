// The one name search both runs go through, over a scripted view of the
// destination: what each name holds and what taking it gives are set by
// the case, so the search's own rules are what is tested.
#include "transfer/name_choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Drives ChooseName against a destination that exists only as a map from name to scripted answers.
// The view answers the search's questions from that map and records the names looked at and passed
// by; the test then compares placement, final name and both counts with each case. A name absent
// from the map is free and can be taken, so a script lists only the obstacles. Looks are counted
// per name, which lets a name change between two looks.
class ScriptedView : public DestinationView {
 public:
  struct Name {
    std::vector<NameHolds> holds;  // one per look; the last one repeats
    NameTaking taking = NameTaking::kTaken;
    bool known_other = false;
  };
  explicit ScriptedView(std::map<std::string, Name> names)
      : names_(std::move(names)) {}

  // Leaves no trace in looked, so a case can prove that a known name was skipped without a Holds
  // call.
  bool KnownOther(const std::string& family, int64_t number) override {
    EXPECT_EQ(family, "p.jpg");
    const auto it = names_.find(NameOf(number));
    return it != names_.end() && it->second.known_other;
  }
  NameHolds Holds(const std::string& candidate) override {
    looked.push_back(candidate);
    const auto it = names_.find(candidate);
    if (it == names_.end()) return NameHolds::kFree;
    // The first look creates the counter at zero, and the post-increment makes it the index of
    // this look's answer.
    const size_t look = looks_[candidate]++;
    const std::vector<NameHolds>& holds = it->second.holds;
    // Clamping repeats the last answer: with {kFree, kIdentical}, looks 0, 1, 2 give kFree,
    // kIdentical, kIdentical. A scripted name needs at least one entry, since size() - 1 wraps on
    // an empty vector.
    return holds[std::min(look, holds.size() - 1)];
  }
  NameTaking TakeFree(const std::string& candidate) override {
    return Taking(candidate);
  }
  NameTaking TakeIdentical(const std::string& candidate) override {
    return Taking(candidate);
  }
  // Checks that number and spelling agree, such as 2 with p_2.jpg.
  void PassedBy(const std::string& family, int64_t number,
                const std::string& candidate) override {
    EXPECT_EQ(family, "p.jpg");
    EXPECT_EQ(candidate, NameOf(number));
    passed.push_back(candidate);
  }

  std::vector<std::string> looked;
  std::vector<std::string> passed;

 private:
  static std::string NameOf(int64_t number) {
    return number == 0 ? "p.jpg" : "p_" + std::to_string(number) + ".jpg";
  }
  NameTaking Taking(const std::string& candidate) {
    const auto it = names_.find(candidate);
    return it == names_.end() ? NameTaking::kTaken : it->second.taking;
  }
  std::map<std::string, Name> names_;
  std::map<std::string, size_t> looks_;
};

TEST(ChooseNameTest, OneSearchForEveryView) {
  using H = NameHolds;
  using T = NameTaking;
  using P = NamePlacement;
  struct Case {
    const char* what;
    std::map<std::string, ScriptedView::Name> names;
    P placement;
    std::string name;
    // Repeated looks at one name count too. In the "taken meanwhile" case every taking of p.jpg
    // answers kMeanwhile, so the expected 17 is 16 looks at p.jpg and one at p_1.jpg.
    size_t looks;   // Holds asked
    // Names skipped through KnownOther are not counted here.
    size_t passed;  // names gone past
  };
  const Case cases[] = {
      {"free at once", {}, P::kCopied, "p.jpg", 1, 0},
      {"identical: overwritten",
       {{"p.jpg", {{H::kIdentical}}}},
       P::kOverwritten,
       "p.jpg",
       1,
       0},
      {"another file, then a folder, then free",
       {{"p.jpg", {{H::kOther}}}, {"p_1.jpg", {{H::kOther}}}},
       P::kCopied,
       "p_2.jpg",
       3,
       2},
      {"overwrite refused: the next name",
       {{"p.jpg", {{H::kIdentical}, T::kRefused}}},
       P::kCopied,
       "p_1.jpg",
       2,
       1},
      {"known to be another: gone past without a look",
       {{"p.jpg", {{H::kFree}, T::kTaken, true}},
        {"p_1.jpg", {{H::kOther}, T::kTaken, true}}},
       P::kCopied,
       "p_2.jpg",
       1,
       0},
      {"taken meanwhile: looked at again",
       {{"p.jpg", {{H::kFree, H::kIdentical}, T::kMeanwhile}}},
       P::kCopied,
       "p_1.jpg",
       17,
       1},
      {"changing, then free on the second look",
       {{"p.jpg", {{H::kIdentical, H::kOther}, T::kMeanwhile}}},
       P::kCopied,
       "p_1.jpg",
       3,
       1},
      {"stopped at the confirmation",
       {{"p.jpg", {{H::kOther}}}, {"p_1.jpg", {{H::kIdentical}, T::kStopped}}},
       P::kStopped,
       "p_1.jpg",
       2,
       1},
      {"a staged copy holds the name",
       {{"p.jpg", {{H::kStagedCopy}}}},
       P::kNeedsFlush,
       "p.jpg",
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh view for each case, because the look counters and records accumulate.
    ScriptedView view(c.names);
    const NameChoice choice = ChooseName("p.jpg", 255, "/in/", view);
    EXPECT_EQ(choice.placement, c.placement);
    EXPECT_EQ(choice.name, c.name);
    EXPECT_EQ(view.looked.size(), c.looks);
    EXPECT_EQ(view.passed.size(), c.passed);
  }
}

}  // namespace
}  // namespace vesk
