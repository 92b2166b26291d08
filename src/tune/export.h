// The judged list as a file: CSV or JSON Lines, one picture a line in the
// grid's order, with the fields of vesk-cli's report lines (path, verdict,
// width, height, samples, skin_samples, share_permille, selected,
// error_number, error_message), the skin samples at every PermitLevel, and
// the user's mark. Pictures the pass has not reached are left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run/run_host.h"
#include "tune/judged_list.h"

namespace vesk::tune {

// The report line's fields for picture `i` at the list's settings;
// `move_non_skin` decides what counts as selected, as in a run. With
// `marks_first`, a picture the user marked is taken as its mark says, as
// vesk-cli --marks takes it ("verdict_from": "mark").
EntryReport ReportOf(const JudgedList& list, int64_t i, bool move_non_skin,
                     bool marks_first = false);

// One JSON object a line.
std::string ExportJsonLines(const JudgedList& list,
                            const std::vector<int32_t>& order,
                            bool move_non_skin, bool marks_first = false);

// A header line, then one line a picture; texts in double quotes.
std::string ExportCsv(const JudgedList& list, const std::vector<int32_t>& order,
                      bool move_non_skin, bool marks_first = false);

// For each of `pictures`, the PNG vesk-cli --judge --explain writes: the
// picture read again at the list's step, every grid point marked skin or
// not at the list's PermitLevel, written into `folder` (numbered, so that
// two pictures of one name keep apart). Returns the report lines, each
// naming its PNG ("explain") and the threshold; a picture that cannot be
// read or written gets its error in its line.
std::string ExportExplained(const JudgedList& list,
                            const std::vector<int32_t>& pictures,
                            const std::filesystem::path& folder,
                            bool move_non_skin);

}  // namespace vesk::tune
