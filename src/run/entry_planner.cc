/*
 * Turns one picture's judgement into a plan, and the plan into report fields and counters. Plan
 * comes first; for a copy, PlaceCopy may then add a predicted placement, which has to happen
 * before ReportPlan if the prediction is to be reported and counted.
 */
#include "run/entry_planner.h"

namespace vesk {

EntryPlan EntryPlanner::Plan(const std::filesystem::path& path,
                             const PictureOutcome& outcome,
                             const PlanPlace& where) const {
  EntryPlan plan;
  // The step stays kNone and the verdict empty, which ReportPlan turns into an error verdict
  // without touching the counters.
  if (!outcome.classification) {
    plan.failure = outcome.error;
    return plan;
  }
  Classification c = *outcome.classification;
  // The one place a picture's verdict is taken: a user's mark, when the
  // run honours marks, goes before the rule.
  if (const std::optional<bool> skin =
          options_.marked ? options_.marked(path) : std::nullopt) {
    // Verdict and result change together: ReportPlan counts by the verdict, while Selected reads
    // the result.
    c.verdict = *skin ? Verdict::kSkin : Verdict::kNonSkin;
    c.result = *skin;
    plan.from_mark = true;
  }
  plan.judged = c;
  // Selection goes before location: an unselected picture already in the destination is
  // kNotSelected, not kSameFolder.
  if (!Selected(c)) {
    plan.step = EntryPlan::Step::kNotSelected;
  } else if (where.in_destination) {
    plan.step = EntryPlan::Step::kSameFolder;
  } else {
    plan.step = EntryPlan::Step::kCopy;
    // Set only beside kCopy, so a picture already lying in the destination is never marked for
    // deletion.
    plan.delete_source = settings_.delete_source == 1;
  }
  return plan;
}

void EntryPlanner::PlaceCopy(EntryPlan& plan, const std::string& name,
                             const OpenFolder& folder, Place& place) {
  plan.placement = PredictTransfer(name, folder, place.Folder(), place.plan);
}

void ReportPlan(const EntryPlan& plan, EntryReport& report,
                RunCounters& counters) {
  if (!plan.judged) {
    report.verdict = PictureVerdict::kError;
    return;
  }
  const Classification& c = *plan.judged;
  ReportVerdict(c, report);
  if (plan.from_mark) report.verdict_from = "mark";
  switch (c.verdict) {
    case Verdict::kBanner:
      ++counters.banners;
      break;
    case Verdict::kThumbnail:
      ++counters.thumbnails;
      break;
    case Verdict::kSkin:
      ++counters.skin_files;
      break;
    case Verdict::kNonSkin:
      ++counters.non_skin_files;
      break;
    case Verdict::kUnchecked:
      break;
  }
  report.selected = plan.step != EntryPlan::Step::kNotSelected;
  if (plan.step == EntryPlan::Step::kNotSelected) {
    report.action = PictureAction::kNotSelected;
  } else if (plan.step == EntryPlan::Step::kSameFolder) {
    // A copy without a placement leaves the report's action and target as they were.
    report.action = PictureAction::kSameFolder;
  } else if (plan.placement) {
    const TransferOutcome& moved = *plan.placement;
    report.action = ActionOf(moved.action);
    if (!moved.target.empty()) report.target = moved.target;
    // A predicted overwrite counts twice, once as a copy and once as an overwrite.
    if (moved.Predicted()) {
      ++counters.copied_files;
      if (moved.Overwrote()) ++counters.overwritten_files;
    }
  }
}

PictureAction ActionOf(TransferAction action) {
  switch (action) {
    case TransferAction::kSameFolder:
      return PictureAction::kSameFolder;
    case TransferAction::kCopied:
      return PictureAction::kCopied;
    case TransferAction::kOverwritten:
      return PictureAction::kOverwritten;
    case TransferAction::kWouldCopy:
      return PictureAction::kWouldCopy;
    case TransferAction::kWouldOverwrite:
      return PictureAction::kWouldOverwrite;
    // A stopped transfer has no action of its own and falls through to kError.
    case TransferAction::kStopped:
      break;
  }
  return PictureAction::kError;
}

}  // namespace vesk
