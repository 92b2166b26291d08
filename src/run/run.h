// The batch run: the start button's work from its checks to the summary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "classify/classify.h"
#include "run/run_host.h"
#include "run/run_settings.h"

namespace vesk {

// The eight counters, in their storage order.
struct RunCounters {
  int64_t thumbnails = 0;
  int64_t banners = 0;
  int64_t skin_files = 0;
  int64_t non_skin_files = 0;
  int64_t copied_files = 0;
  int64_t total_files = 0;
  int64_t error_files = 0;
  int64_t overwritten_files = 0;
};

// How the program around the run is set up.
struct RunEnvironment {
  std::string program_name = "vesk";     // title of the Yes/No box
  std::filesystem::path program_folder;  // where the program file lies
  int jobs = 0;                          // decoding workers; 0: every core
  bool dry_run = false;  // judge and report only; nothing changes on disk
};

// Why a press ended before the lock.
enum class PressRefusal {
  kNoTestSelected,       // all three test check boxes 0
  kNoDestination,        // Text1 empty, or the creation offer declined
  kDestinationUnusable,  // the destination could not be created
  kNoTarget,             // Text2 empty
  kTargetMissing,        // CountFolders gave -1
  kTargetUnusable,       // the target exists but is not a folder
};

// What the checks hand on to the run thread.
struct PreparedRun {
  RunSettings settings;               // with the folder texts as written back
  std::filesystem::path destination;  // ending in the separator
};

struct PressResult {
  std::optional<PreparedRun> run;       // set when the checks passed
  std::optional<PressRefusal> refusal;  // set when they did not
};

// Steps up to the target check: the three refusals, the creation offer,
// the normalised texts written back. Runs on the thread that may show
// message boxes directly (the user-interface thread in the window).
PressResult CheckPress(const RunSettings& settings, RunHost& host,
                       const RunEnvironment& env);

struct RunResult {
  std::optional<PressRefusal> refusal;  // the target was missing or unusable
  RunCounters counters;  // as the summary showed them (before clearing)
  float elapsed_seconds = 0;
  bool stopped = false;  // ended through the abort test
  std::string summary;   // the summary box's text
};

// From the folder listing to the end of the run: caption, listing, lock,
// counting pass, processing pass, unlock, summary, counters cleared.
// `counters` are the window's own; they are zero again when this returns.
RunResult ExecuteRun(const PreparedRun& run, RunHost& host,
                     const RunEnvironment& env, RunCounters& counters);

// The summary box's twelve lines, CR LF between them.
std::string SummaryText(const RunCounters& counters, float elapsed_seconds);

// A single-precision number in the general format: at most seven significant
// digits, no trailing zeros, no point when whole ("2.5", "3", "1.5").
std::string FormatGeneral(float value);

}  // namespace vesk
