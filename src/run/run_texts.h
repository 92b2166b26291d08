// The user-visible texts of a run, in one place for every front end: the
// window shows them in its boxes, the command line on its terminal, so the
// two cannot drift apart. Lines are separated by CR LF, as the window's
// boxes have always shown them.
#pragma once

#include <string>

#include "run/run_host.h"
#include "run/run_result.h"

namespace vesk {

// The title of the run's message boxes.
inline constexpr char kMessageTitle[] = "Vesk";

// The message that says why a press was refused.
std::string RefusalText(const Refusal& refusal);

// The offer to create a missing destination.
std::string CreateOfferText();

// The box shown for a problem that is not silent.
std::string ProblemText(const RunProblem& problem);

// The summary box's twelve lines.
std::string SummaryText(const RunCounters& counters, float elapsed_seconds);

// A single-precision number in the general format: at most seven significant
// digits, no trailing zeros, no point when whole ("2.5", "3", "1.5").
std::string FormatGeneral(float value);

}  // namespace vesk
