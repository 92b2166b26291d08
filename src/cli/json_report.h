// The report lines of vesk-cli: one JSON object a line.
#pragma once

#include <string>
#include <string_view>

#include "run/run_result.h"

namespace vesk {

// `text` as a JSON string literal, quotes included. Names on Linux are bytes:
// every byte that is not part of valid UTF-8 is written as U+FFFD.
std::string JsonString(std::string_view text);

// One report line without its line break; fields that do not apply are left
// out.
std::string ReportLine(const EntryReport& report);

}  // namespace vesk
