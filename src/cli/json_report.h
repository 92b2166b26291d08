// The report lines of vesk-cli: one JSON object a line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"  // JsonString, which every report line writes
#include "run/run_result.h"

namespace vesk {

// `bytes` with every byte that is not printable ASCII, and "%" itself,
// written as "%XX" (upper-case hexadecimal): a way back to the exact name of
// a file whose name is not valid UTF-8.
std::string PercentEncoded(std::string_view bytes);

// The names a report gives a verdict and an action ("" for kNone).
const char* VerdictText(PictureVerdict verdict);
const char* ActionText(PictureAction action);

// One report line without its line break; fields that do not apply are left
// out. A path or target that is not valid UTF-8 also gets its exact bytes in
// "path_bytes" or "target_bytes", percent-encoded.
std::string ReportLine(const EntryReport& report);

// `line`, a report line, with `fields` (each a key and its value already
// written as JSON) added at its end.
std::string WithFields(
    std::string line,
    const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace vesk
