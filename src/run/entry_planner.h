// One picture file's plan: what the run makes of it, decided from its
// verdict and from what the run knows of where it lies and where its copy
// goes, before anything changes on disk. A dry run reports the plan; the
// real run's committer carries out the same plan, so that the two differ
// only in what copying alone decides (a name taken meanwhile, a write that
// fails, the answer to an overwrite question).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "classify/classify.h"
#include "run/destination_places.h"
#include "run/load_and_judge.h"
#include "run/run.h"
#include "run/run_result.h"
#include "transfer/transfer.h"

namespace vesk {

struct EntryPlan {
  enum class Step {
    kNone,         // not judged: its failure is all there is to say
    kNotSelected,  // judged, and not of the kind the run copies
    kSameFolder,   // selected, and lying in the destination already
    kCopy,         // selected: a copy goes to the destination
  };
  // The verdict as the run takes it, the user's mark before the rule.
  std::optional<Classification> judged;
  bool from_mark = false;
  Step step = Step::kNone;
  // A copy's place, once planned (the dry run): the name it takes, or the
  // identical file it replaces.
  std::optional<TransferOutcome> placement;
  // The source goes once its copy is placed.
  bool delete_source = false;
  std::optional<Failure> failure;  // from loading or judging
};

// Where the picture lies, as the run holds its folder.
struct PlanPlace {
  // Its folder is the destination (or, with the tree kept, a folder of
  // the destination's tree): it is not copied into itself again.
  bool in_destination = false;
};

class EntryPlanner {
 public:
  EntryPlanner(const RunSettings& settings, const RunOptions& options)
      : settings_(settings), options_(options) {}

  // Whether a picture of this verdict is one the run copies.
  bool Selected(const Classification& c) const {
    return settings_.move_non_skin ? !c.result : c.result;
  }

  // The plan of the picture at `path` (as its report gives it), judged as
  // `outcome` says, in a folder as `where` says.
  EntryPlan Plan(const std::filesystem::path& path,
                 const PictureOutcome& outcome, const PlanPlace& where) const;

  // A planned copy's place in `place`, changing nothing: the name it would
  // take or the identical file it would replace, the names the plan gave
  // before standing in for the copies a dry run does not write. Throws
  // VeskError when the destination cannot be read.
  static void PlaceCopy(EntryPlan& plan, const std::string& name,
                        const OpenFolder& folder, Place& place);

 private:
  const RunSettings& settings_;
  const RunOptions& options_;
};

// The plan's part of the report (verdict, its figures, selection, and the
// action when it needs no copy made) and of the counters (the verdicts;
// the planned copies of a dry run, which counts what it predicts so that
// its summary is the one the real run would give).
void ReportPlan(const EntryPlan& plan, EntryReport& report,
                RunCounters& counters);

// The report's action of a placement's.
PictureAction ActionOf(TransferAction action);

}  // namespace vesk
