// The user-visible texts of a run, in one place for every front end: the
// window shows them in its boxes, the command line on its terminal, so the
// two cannot drift apart. Lines are separated by CR LF, as the window's
// boxes have always shown them.
//
// The texts are written in Japanese. A front end that speaks another
// language installs a TextTranslator: each line's Japanese template goes
// through it (context kRunTextContext, the template itself as the key), and
// only then are the paths and numbers put in where the template says %1, so
// a translation carries %1 where the template has it. The breaks between
// lines, the summary's tabs and its numbers are never part of a template,
// so every language lays a text out alike. Without a translator the texts
// are the Japanese ones, byte for byte.
#pragma once

#include <functional>
#include <string>

#include "run/run_host.h"
#include "run/run_result.h"

namespace vesk {

// The title of the run's message boxes.
inline constexpr char kMessageTitle[] = "Vesk";

// The context of the run's templates in a translation catalogue.
inline constexpr char kRunTextContext[] = "RunTexts";

// Gives the text to show (UTF-8) for a Japanese template; an empty answer
// keeps the template.
using TextTranslator =
    std::function<std::string(const char* context, const char* source)>;

// Installs `translator` for every text below from now on; an empty one
// brings the Japanese texts back. Set it before a run starts: the texts are
// made on whichever thread shows them, and the translator is not guarded.
void SetTextTranslator(TextTranslator translator);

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
