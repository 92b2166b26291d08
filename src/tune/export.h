// The judged list as a file: CSV or JSON Lines, one picture a line in the
// grid's order, with the fields of vesk-cli's report lines (path, verdict,
// width, height, samples, skin_samples, share_permille, selected,
// error_number, error_message), the skin samples at every PermitLevel, and
// the user's mark. Pictures the pass has not reached are left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_host.h"
#include "tune/judged_list.h"

namespace vesk::tune {

// The report line's fields for picture `i` at the list's settings;
// `move_non_skin` decides what counts as selected, as in a run.
EntryReport ReportOf(const JudgedList& list, int64_t i, bool move_non_skin);

// One JSON object a line.
std::string ExportJsonLines(const JudgedList& list,
                            const std::vector<int32_t>& order,
                            bool move_non_skin);

// A header line, then one line a picture; texts in double quotes.
std::string ExportCsv(const JudgedList& list, const std::vector<int32_t>& order,
                      bool move_non_skin);

}  // namespace vesk::tune
