// The table of options that vesk-cli and vesk-tune read: options.cc makes
// both the parser and the usage text from it, so that what is taken and
// what is listed cannot differ. Only the options library includes this.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "cli/options.h"

namespace vesk::option_table {

// A message in the user's language (the catalogue's tools read each call).
// The texts are vesk-cli's English; a catalogue may give another language.
std::string Tr(const char* context, const char* source);

// Which program reads the command line: vesk-tune takes a few of the
// table's options.
enum class Program { kCli, kTune };

// Where the usage lists an option.
enum class Section { kUnlisted, kSettings, kInput, kRun };

// Checks a text option's value and keeps it: the error, or "" when kept.
using TakeText = std::string (*)(CliOptions&, const std::string&);

// What an option sets, which is also its kind: the mode (--help and
// --version end the reading there), a switch, a whole number within the
// option's range, or a text its own function checks.
using Field = std::variant<CliOptions::Mode, bool CliOptions::*,
                           std::optional<int> CliOptions::*, int CliOptions::*,
                           int64_t CliOptions::*, TakeText>;

struct Option {
  const char* name;
  const char* value_name;  // "N" of "--permit N"; nullptr: takes no value
  int low = 0;             // a number's range
  int high = 0;
  Section section = Section::kUnlisted;
  // The usage's text, wrapped to fit beside the option: %1 and %2 are the
  // range, %3 the formats' names, %4 the junk preset's names (whole lines),
  // %5 a level's default, %6 and %7 its range in the window's units, %8
  // the folder tree read (TARGET; vesk-tune's FOLDER).
  const char* help = nullptr;
  Field field;
  char short_name = 0;  // 'n' of "-n"; 0: none
  // A level the window shows in tenths ("1.5" for 15): a value with a
  // decimal point is taken in those units, a whole number as tenths.
  bool tenths = false;
  int fallback = 0;  // a level's default, %5 of the help
};

// Every option, in the usage's order.
std::span<const Option> Options();

// Whether `program` takes `option`.
bool Takes(Program program, const Option& option);

// The formats' names, the table's own names for groups among them ("raw"):
// "jpeg, bmp, ..., heif, raw".
std::string FormatNameList();

// A tenths value as the window shows it, with one decimal: "0.5", "2.0".
std::string InWindowUnits(int tenths);

}  // namespace vesk::option_table
