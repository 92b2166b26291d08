// The batch run: the start button's work from its checks to the summary.
//
// A front end calls CheckPress on the thread that may ask the user directly,
// and, when the checks pass, ExecuteRun (usually on a thread of its own) with
// a stop flag that it owns and the run only reads. Everything the run has to
// say reaches the front end through its PressHost and RunHost.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

#include "fileutil/excludes.h"
#include "picture/formats.h"
#include "run/run_host.h"
#include "run/run_recorder.h"
#include "run/run_result.h"
#include "run/run_settings.h"

namespace vesk {

class TallyStore;

// How a run is carried out, beyond the thirteen settings.
struct RunOptions {
  int jobs = 0;          // decoding workers; 0: one per usable core
  bool dry_run = false;  // judge and report only; nothing changes on disk
  // The run's journal, or none. Not used by a dry run.
  RunRecorder* recorder = nullptr;
  // Where deleted sources go instead of being deleted, or none.
  SourceTrash* trash = nullptr;
  // The picture formats a run reads (by extension, and by the readers its
  // files are read with); folders and files left out as if absent; copies
  // placed under the same relative folder in the destination as they lie in
  // below the target, instead of all in the destination itself.
  FormatSet formats = FormatSet::Default();
  Excludes excludes;
  bool keep_tree = false;
  // The user's marks, when the run honours them: asked for each picture
  // judged, with its path as its report gives it; a mark it gives (true:
  // skin) decides the verdict in place of the rule. Copies are then made at
  // each picture's turn, never ahead of it.
  std::function<std::optional<bool>(const std::filesystem::path&)> marked;
  // The store of tallies, or none: a picture it holds unchanged is judged
  // from it without a decode, and every other one decoded is put into it.
  // The run's results are the same with it or without it. The front end
  // owns it; what the run puts is written by the store's own writer.
  TallyStore* tallies = nullptr;
};

// What the checks hand on to the run.
struct PreparedRun {
  RunSettings settings;               // with the folder texts normalised
  std::filesystem::path destination;  // ending in the separator
};

struct PressResult {
  std::optional<PreparedRun> run;       // set when the checks passed
  std::optional<PressRefusal> refusal;  // set when they did not
};

// The fewest descriptors a run can work with beside those its front end has
// open at the press: the folder in hand, the destination and the folder a
// copy goes to, a picture and its copy, the journal, and one worker's
// folder and picture. Under a lower limit it could open next to nothing
// (every picture would fail), and is refused at the press.
inline constexpr long kFewestRunDescriptors = 8;

// The checks of a press, up to the target check: the refusals, the offer to
// create the destination, the normalised texts written back, and the limit
// on open files (before anything is made).
PressResult CheckPress(const RunSettings& settings, PressHost& host,
                       const RunOptions& options);

// From the folder listing to the end of the run: listing, counting pass,
// processing pass, result. `stop` is read at each picture file; once set,
// the run ends there through its normal end.
RunResult ExecuteRun(const PreparedRun& prepared, RunHost& host,
                     const RunOptions& options, const std::atomic<bool>& stop);

}  // namespace vesk
