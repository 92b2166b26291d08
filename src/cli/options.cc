#include "cli/options.h"

#include <QtGlobal>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/option_table.h"
#include "i18n/language.h"

namespace vesk {
namespace {

using option_table::InWindowUnits;
using option_table::Option;
using option_table::Options;
using option_table::Program;
using option_table::Section;
using option_table::Takes;
using option_table::TakeText;
using option_table::Tr;

const Option* FindOption(Program program, std::string_view name) {
  for (const Option& option : Options()) {
    if (name == option.name && Takes(program, option)) return &option;
  }
  return nullptr;
}

const Option* FindShortOption(Program program, char name) {
  for (const Option& option : Options()) {
    if (option.short_name != 0 && name == option.short_name &&
        Takes(program, option)) {
      return &option;
    }
  }
  return nullptr;
}

// The number of single-character edits that turn `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The message for an option not in the table, with the nearest of the
// table's names when it is near enough to be the one meant.
std::string UnknownOption(Program program, const std::string& arg) {
  const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
  const Option* nearest = nullptr;
  size_t best = 0;
  for (const Option& option : Options()) {
    if (!Takes(program, option)) continue;
    const size_t distance = EditDistance(name, option.name);
    if (nearest == nullptr || distance < best) {
      nearest = &option;
      best = distance;
    }
  }
  // A third of the name wrong is still a typing slip; more is another word.
  if (nearest != nullptr && best <= std::max<size_t>(2, name.size() / 3)) {
    return FillText(Tr("vesk-cli", "unknown option '%1'; did you mean %2?"),
                    {arg, nearest->name});
  }
  return FillText(Tr("vesk-cli", "unknown option '%1'"), {arg});
}

// Takes the whole text or fails: 10 and +10 give 10, while 10x, an empty text and a number too
// large for int are refused.
bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  // from_chars accepts a minus sign but no plus.
  if (text.front() == '+') text.remove_prefix(1);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A value in the window's units, "1.5" or "3.0", as whole tenths: the digits
// after the point past the first must be zeros.
bool ParseTenths(std::string_view text, int& tenths) {
  const size_t point = text.find('.');
  if (point == std::string_view::npos || point == 0) return false;
  std::string_view fraction = text.substr(point + 1);
  if (fraction.empty() ||
      fraction.find_first_not_of("0123456789") != std::string_view::npos ||
      fraction.substr(1).find_first_not_of('0') != std::string_view::npos) {
    return false;
  }
  int whole = 0;
  if (!ParseInt(text.substr(0, point), whole) || whole < 0 || whole > 1000000) {
    return false;
  }
  tenths = whole * 10 + (fraction[0] - '0');
  return true;
}

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Sets what `option` sets; `value` is its value (none for a mode or a
// switch: given one, a switch refuses it). The error, or "" when set.
std::string Take(const Option& option, const std::optional<std::string>& value,
                 CliOptions& o) {
  return std::visit(
      Overloaded{
          [&](CliOptions::Mode mode) -> std::string {
            if (mode == CliOptions::Mode::kJudge && value) {
              return Tr("vesk-cli",
                        "--judge takes no value; name the files after it");
            }
            o.mode = mode;
            return {};
          },
          [&](bool CliOptions::*flag) -> std::string {
            if (value) {
              return FillText(Tr("vesk-cli", "%1 takes no value"),
                              {option.name});
            }
            o.*flag = true;
            return {};
          },
          [&](TakeText take) { return take(o, *value); },
          [&](auto number) -> std::string {
            int v = 0;
            const bool read = ParseInt(*value, v) ||
                              (option.tenths && ParseTenths(*value, v));
            // The window shows 2.0 as "2": a whole number below the range
            // whose tenfold is in it can only be meant in those units.
            if (read && option.tenths && v < option.low &&
                v * 10 >= option.low && v * 10 <= option.high) {
              v *= 10;
            }
            if (read && v >= option.low && v <= option.high) {
              o.*number = v;
              return {};
            }
            if (option.tenths) {
              return FillText(
                  Tr("vesk-cli",
                     "%1 takes a whole number of tenths from %2 to %3, or "
                     "%4 to %5 as the window shows it, not '%6'"),
                  {option.name, std::to_string(option.low),
                   std::to_string(option.high), InWindowUnits(option.low),
                   InWindowUnits(option.high), *value});
            }
            return FillText(
                Tr("vesk-cli",
                   "%1 takes a whole number from %2 to %3, not '%4'"),
                {option.name, std::to_string(option.low),
                 std::to_string(option.high), *value});
          },
      },
      option.field);
}

// What the options and operands must be together, once all are read: the
// error, or "".
std::string CombinationError(const CliOptions& o) {
  if (o.mode == CliOptions::Mode::kJudge) {
    if (o.marks) {
      return Tr("vesk-cli", "--marks goes with a run of TARGET DESTINATION");
    }
    if (o.null_separated && !o.files_from) {
      return Tr("vesk-cli", "--null goes with --files-from");
    }
    if (o.shard_count != 0 && !o.judge_target) {
      return Tr("vesk-cli",
                "--shard goes with --target: shards are made of the paths "
                "below it");
    }
    return o.operands.empty() && !o.files_from
               ? Tr("vesk-cli", "--judge needs at least one file")
               : std::string();
  }
  if (o.files_from || o.null_separated) {
    return Tr("vesk-cli", "--files-from and --null go with --judge");
  }
  if (o.judge_target || o.shard_count != 0) {
    return Tr("vesk-cli", "--target and --shard go with --judge");
  }
  if (o.all_permit_levels) {
    return Tr("vesk-cli", "--all-permit-levels goes with --judge");
  }
  if (o.explain) return Tr("vesk-cli", "--explain goes with --judge");
  if (o.trash && !o.delete_source && !o.use_stored_settings) {
    return Tr("vesk-cli", "--trash goes with --delete-source");
  }
  const bool stored_folders = o.use_stored_settings && o.operands.empty();
  if (o.operands.size() == 2 || stored_folders) return {};
  return o.operands.size() < 2
             ? Tr("vesk-cli", "name the TARGET and the DESTINATION folders")
             : Tr("vesk-cli",
                  "too many operands: give one TARGET and one DESTINATION");
}

}  // namespace

Excludes CliOptions::Excluded() const {
  Excludes excluded;
  for (const std::string& pattern : excludes) excluded.Add(pattern);
  if (exclude_junk) excluded.AddJunk();
  return excluded;
}

RunSettings CliOptions::Apply(RunSettings base) const {
  if (permit) base.permit_level = *permit;
  if (determine) base.determine_level = *determine;
  if (accuracy) base.accuracy_level = *accuracy;
  if (thumbnail) base.thumbnail_level = *thumbnail;
  if (banner) base.banner_level = *banner;
  if (no_skin_check) base.skin_check = 0;
  if (no_banner_check) base.banner_check = 0;
  if (no_thumbnail_check) base.thumbnail_check = 0;
  if (move_non_skin) base.move_non_skin = true;
  if (delete_source) base.delete_source = 1;
  if (confirm_overwrite) base.confirm_overwrite = 1;
  return base;
}

namespace {

// Whether the reading ends after `o` took an option: an error, or a mode that
// needs no more (--help, --version).
bool ReadingEnds(const ParsedCommandLine& parsed) {
  return !parsed.error.empty() ||
         parsed.options.mode == CliOptions::Mode::kHelp ||
         parsed.options.mode == CliOptions::Mode::kVersion;
}

// Reads "-n", "-j 4", "-j4" and bundled switches ("-nq"), from args[i] on;
// `i` is left at the last argument taken.
void ReadShortOptions(Program program, const std::vector<std::string>& args,
                      size_t& i, ParsedCommandLine& parsed) {
  const std::string& arg = args[i];
  for (size_t at = 1; at < arg.size(); ++at) {
    const Option* option = FindShortOption(program, arg[at]);
    if (option == nullptr) {
      parsed.error =
          UnknownOption(program, at == 1 ? arg : "-" + arg.substr(at, 1));
      return;
    }
    std::optional<std::string> value;
    if (option->value_name != nullptr) {
      if (at + 1 < arg.size()) {
        value = arg.substr(at + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        parsed.error =
            FillText(Tr("vesk-cli", "%1 needs a value"), {option->name});
        return;
      }
      at = arg.size();
    }
    parsed.error = Take(*option, value, parsed.options);
    if (ReadingEnds(parsed)) return;
  }
}

// Reads "--name", "--name=value" and "--name value" at args[i]; `i` is left
// at the last argument taken.
void ReadLongOption(Program program, const std::vector<std::string>& args,
                    size_t& i, ParsedCommandLine& parsed) {
  const std::string& arg = args[i];
  const size_t eq = arg.find('=');
  const Option* option =
      FindOption(program, std::string_view(arg).substr(0, eq));
  if (option == nullptr) {
    parsed.error = UnknownOption(program, arg);
    return;
  }
  // The value: after "=", or else the next argument whatever it is.
  std::optional<std::string> value;
  if (eq != std::string::npos) {
    value = arg.substr(eq + 1);
  } else if (option->value_name != nullptr) {
    if (i + 1 >= args.size()) {
      parsed.error =
          FillText(Tr("vesk-cli", "%1 needs a value"), {option->name});
      return;
    }
    value = args[++i];
  }
  parsed.error = Take(*option, value, parsed.options);
}

// Whether `arg`, an option, names none that `program` takes: for a bundle
// of short ones, its first.
bool Unknown(Program program, const std::string& arg) {
  return arg[1] == '-' ? FindOption(program, std::string_view(arg).substr(
                                                 0, arg.find('='))) == nullptr
                       : FindShortOption(program, arg[1]) == nullptr;
}

// The options and operands of `program` as the table reads them, up to
// the first error or a mode that ends the reading; with `pass_over_unknown`,
// an option the table does not know is no error but left out.
ParsedCommandLine ReadArguments(Program program,
                                const std::vector<std::string>& args,
                                bool pass_over_unknown = false) {
  ParsedCommandLine parsed;
  CliOptions& o = parsed.options;
  bool only_operands = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_operands || arg.size() < 2 || arg[0] != '-') {
      o.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_operands = true;
      continue;
    }
    if (pass_over_unknown && Unknown(program, arg)) continue;
    if (arg[1] == '-') {
      ReadLongOption(program, args, i, parsed);
    } else {
      ReadShortOptions(program, args, i, parsed);
    }
    if (ReadingEnds(parsed)) return parsed;
  }
  return parsed;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed = ReadArguments(Program::kCli, args);
  if (!ReadingEnds(parsed)) parsed.error = CombinationError(parsed.options);
  return parsed;
}

ParsedCommandLine ParseTuneCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed = ReadArguments(Program::kTune, args);
  if (!ReadingEnds(parsed) && parsed.options.operands.size() > 1) {
    parsed.error = Tr("vesk-tune", "too many operands: give one FOLDER");
  }
  return parsed;
}

CliOptions::Mode TuneEarlyMode(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed =
      ReadArguments(Program::kTune, args, /*pass_over_unknown=*/true);
  return parsed.error.empty() ? parsed.options.mode : CliOptions::Mode::kBatch;
}

std::string ProgramVersion() { return VESK_VERSION; }

namespace {

// An option's help begins in this column, and its further lines too.
constexpr size_t kHelpColumn = 25;
// The usage's lines end before this column, for a terminal of 80.
constexpr size_t kLineEnd = 78;

// The junk preset's names, as lines that fit beside the help column.
std::string JunkLines() {
  std::string text, line;
  for (const char* pattern : Excludes::JunkPatterns()) {
    if (!line.empty() &&
        kHelpColumn + line.size() + 1 + std::strlen(pattern) > kLineEnd) {
      text += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(pattern);
  }
  return text + line;
}

// The usage's lines of `option`: its name and value, then its help's lines
// in the help column. `formats` and `junk` are the lists its help may name,
// `tree` the name of the folder tree read.
std::string OptionLines(const Option& option, const std::string& formats,
                        const std::string& junk, const char* tree) {
  std::string lead = std::string("  ");
  if (option.short_name != 0) {
    lead += std::string("-") + option.short_name + ", ";
  }
  lead += option.name;
  if (option.value_name != nullptr) {
    lead += std::string(" ") + option.value_name;
  }
  lead.resize(std::max(lead.size() + 1, kHelpColumn), ' ');
  const std::string help =
      FillText(CatalogueText("vesk-cli", option.help),
               {std::to_string(option.low), std::to_string(option.high),
                formats, junk, std::to_string(option.fallback),
                InWindowUnits(option.low), InWindowUnits(option.high), tree});
  std::string text;
  size_t start = 0;
  while (start <= help.size()) {
    const size_t end = std::min(help.find('\n', start), help.size());
    text += lead + help.substr(start, end - start) + "\n";
    lead.assign(kHelpColumn, ' ');
    start = end + 1;
  }
  return text;
}

// The usage's lines of vesk-cli's options of `section` under `heading`.
std::string OptionSection(const char* heading, Section section) {
  const std::string formats = option_table::FormatNameList(),
                    junk = JunkLines();
  std::string text = Tr("vesk-cli", heading) + "\n";
  for (const Option& option : Options()) {
    if (option.section == section) {
      text += OptionLines(option, formats, junk, "TARGET");
    }
  }
  return text;
}

}  // namespace

std::string UsageText() {
  // One message a paragraph and one an option, so that a translation keeps
  // the columns; the options' lines are made from the table the parser
  // reads.
  const std::string sections[] = {
      Tr("vesk-cli", R"(Usage: vesk-cli [options] TARGET DESTINATION
   or: vesk-cli [options] --judge FILE...
   or: vesk-cli runs
   or: vesk-cli undo [--dry-run] [RUN]

Walks the folder tree TARGET, judges every JPEG and BMP picture by skin
colour, and copies the chosen pictures into DESTINATION (its last level is
created when missing). With --judge, judges the named files and prints one
report line for each; nothing is copied.
)"),
      OptionSection(
          QT_TRANSLATE_NOOP("vesk-cli",
                            "Settings (defaults are the window program's):"),
          Section::kSettings),
      OptionSection(
          QT_TRANSLATE_NOOP("vesk-cli", "What is read, and where copies go:"),
          Section::kInput),
      OptionSection(QT_TRANSLATE_NOOP("vesk-cli", "Run:"), Section::kRun),
      Tr("vesk-cli",
         R"(Report lines hold path, verdict (banner, thumbnail, unchecked, skin, nonskin,
error), verdict_from (mark, where --marks let a mark decide), width, height,
samples, skin_samples, share_permille, selected,
action (copied, overwritten, same-folder, not-selected, error, would-copy,
would-overwrite), target, error_number and error_message; a field that does
not apply is left out. With --all-permit-levels, a line that holds
skin_samples also holds skin_samples_by_permit_level, the skin samples at
PermitLevel 5, 6, ... 20; its entry at --permit equals skin_samples. Paths are written as UTF-8; a byte of a name that is
not valid UTF-8 is written as U+FFFD.
)"),
      Tr("vesk-cli", R"(Every real run writes a journal of what it changed under
$XDG_STATE_HOME/vesk/runs (default ~/.local/state/vesk/runs); a run that
cannot write it does not start. `vesk-cli runs` lists the journals, and
`vesk-cli undo` takes the latest run not yet undone back (or RUN, an id of
that list): deleted or trashed sources are put back, then the copies it made
are removed while they still hold the bytes it wrote. What cannot be put
back is left as it is and listed with its reason; with --dry-run, undo only
says what it would do. Undo exits 0 only when everything was put back, 1
when something was left, 3 when its journal cannot be written or the run is
still going. A folder named runs or undo is given as ./runs or ./undo.
)"),
      Tr("vesk-cli",
         "Ctrl-C stops the run at the next picture file; the summary is still "
         "printed.\n"),
      Tr("vesk-cli",
         R"(Exit status: 0 done without file errors; 1 done with file errors; 2 bad usage
or settings; 3 target missing or destination unusable; 130 stopped.
)"),
  };
  std::string text;
  for (const std::string& section : sections) {
    text += (text.empty() ? "" : "\n") + section;
  }
  return text;
}

std::string TuneUsageText() {
  const std::string formats = option_table::FormatNameList(),
                    junk = JunkLines();
  std::string options;
  for (const Option& option : Options()) {
    if (Takes(Program::kTune, option)) {
      options += OptionLines(option, formats, junk, "FOLDER");
    }
  }
  return Tr("vesk-tune", R"(Usage: vesk-tune [OPTION]... [FOLDER]
Judge every picture of the tree at FOLDER once, watch the verdicts as
the levels move, find the levels that fit the pictures you mark, and
save them for vesk. Nothing is copied, moved or deleted.
)") + "\n" +
         options + "\n" +
         Tr("vesk-tune",
            R"(Without FOLDER the window asks for one. Qt's own options, such as
-platform NAME and -style NAME, are taken as well. See vesk-tune(1).
)");
}

}  // namespace vesk
