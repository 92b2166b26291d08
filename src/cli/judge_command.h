// vesk-cli --judge: one report line for each picture file named, on the
// command line or in the list --files-from names, judged on a pool of
// workers and printed in the order named.
#pragma once

#include <cstdio>

#include "cli/options.h"
#include "run/run.h"

namespace vesk {

// Judges the files `options` names with `settings` and writes their lines
// to `out`; the exit status.
int JudgeCommand(const CliOptions& options, const RunSettings& settings,
                 std::FILE* out);

}  // namespace vesk
