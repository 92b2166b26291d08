#include "cli/options.h"

#include <QtGlobal>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <variant>

#include "i18n/language.h"

namespace vesk {
namespace {

// A message in the user's language (the catalogue's tools read each call).
// The texts are vesk-cli's English; a catalogue may give another language.
std::string Tr(const char* context, const char* source) {
  return CatalogueText(context, source);
}

// More workers than this only add memory: no machine here has the cores.
constexpr int kMaxJobs = 256;
// A budget of more than 16 TiB for one picture's buffers is no limit.
constexpr int kMaxBudgetMb = 16 << 20;
// The longest keep of a journal: a hundred years.
constexpr int kMaxJournalDays = 36500;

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
  // range, %3 the formats' names, %4 the junk preset's names (whole lines).
  const char* help = nullptr;
  Field field;
};

std::string TakeFormats(CliOptions& o, const std::string& text) {
  std::string bad;
  const std::optional<FormatSet> set = FormatSet::Parse(text, &bad);
  if (!set) {
    return FillText(
        Tr("vesk-cli", "--formats takes a list of %1 (or all), not '%2'"),
        {PictureExtensionList(), bad.empty() ? text : bad});
  }
  o.formats = *set;
  return {};
}

std::string TakeExclude(CliOptions& o, const std::string& text) {
  if (text.empty()) return Tr("vesk-cli", "--exclude needs a pattern");
  o.excludes.push_back(text);
  return {};
}

std::string TakeReport(CliOptions& o, const std::string& text) {
  if (text.empty()) {
    return Tr("vesk-cli",
              "--report needs a file name, or - for standard output");
  }
  o.report = text;
  return {};
}

// Every option, in the usage's order. The ranges of the five levels are the
// window's scroll bars'.
constexpr Option kOptions[] = {
    // --judge is in the usage's first lines; -h is --help's short name.
    {"--judge", nullptr, 0, 0, Section::kUnlisted, nullptr,
     CliOptions::Mode::kJudge},
    {"-h", nullptr, 0, 0, Section::kUnlisted, nullptr, CliOptions::Mode::kHelp},
    {"--permit", "N", 5, 20, Section::kSettings,
     //: %1 to %2: the range.
     QT_TRANSLATE_NOOP("vesk-cli",
                       "skin-colour tolerance, %1 to %2 (tenths; default 15)"),
     &CliOptions::permit},
    {"--determine", "N", 1, 20, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "skin share in percent above which a picture is\n"
                       "skin-coloured, %1 to %2 (default 5)"),
     &CliOptions::determine},
    {"--accuracy", "N", 1, 40, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "sampling step in pixels, %1 to %2 (default 10)"),
     &CliOptions::accuracy},
    {"--thumbnail", "N", 1, 300, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "size at or below which a picture is a thumbnail,\n"
                       "%1 to %2 (default 100)"),
     &CliOptions::thumbnail},
    {"--banner", "N", 15, 50, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "aspect-ratio limit of a banner, %1 to %2 (tenths;\n"
                       "default 30)"),
     &CliOptions::banner},
    {"--no-skin-check", nullptr, 0, 0, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli", "no skin-colour test"),
     &CliOptions::no_skin_check},
    {"--no-banner-check", nullptr, 0, 0, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli", "no banner test"),
     &CliOptions::no_banner_check},
    {"--no-thumbnail-check", nullptr, 0, 0, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli", "no thumbnail test"),
     &CliOptions::no_thumbnail_check},
    {"--move-non-skin", nullptr, 0, 0, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "copy the pictures judged not skin-coloured (banners\n"
                       "and thumbnails among them) instead of the skin ones"),
     &CliOptions::move_non_skin},
    {"--delete-source", nullptr, 0, 0, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "delete each source file after its copy is complete"),
     &CliOptions::delete_source},
    {"--trash", nullptr, 0, 0, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "with --delete-source: move each source to the\n"
                       "desktop's trash of its own volume instead of deleting\n"
                       "it; a source whose volume has no usable trash is kept"),
     &CliOptions::trash},
    {"--confirm-overwrite", nullptr, 0, 0, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "ask on the terminal before overwriting an identical\n"
                       "file (without a terminal: overwrite, and say so)"),
     &CliOptions::confirm_overwrite},
    {"--settings", nullptr, 0, 0, Section::kSettings,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "start from the window program's stored settings;\n"
                       "without TARGET and DESTINATION, its stored folders"),
     &CliOptions::use_stored_settings},
    {"--formats", "LIST", 0, 0, Section::kInput,
     //: %3: the formats' names.
     QT_TRANSLATE_NOOP("vesk-cli",
                       "the picture formats read, a comma-separated list of\n"
                       "%3,\n"
                       "or all (default jpg,jpeg,bmp)"),
     TakeFormats},
    {"--exclude", "PATTERN", 0, 0, Section::kInput,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "leave out, as if absent, the folders and files whose\n"
                       "name matches the shell-style PATTERN, or, for a\n"
                       "PATTERN with a \"/\", whose path below TARGET does;\n"
                       "may be given more than once"),
     TakeExclude},
    {"--exclude-junk", nullptr, 0, 0, Section::kInput,
     //: %4: the junk preset's names, one or more whole lines.
     QT_TRANSLATE_NOOP("vesk-cli",
                       "leave out what other programs leave in picture\n"
                       "folders:\n"
                       "%4"),
     &CliOptions::exclude_junk},
    {"--keep-tree", nullptr, 0, 0, Section::kInput,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "copy each picture into the same folder below\n"
                       "DESTINATION as it lies in below TARGET (folders made\n"
                       "as needed) instead of into DESTINATION itself"),
     &CliOptions::keep_tree},
    {"--all-permit-levels", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "with --judge: each line also holds the skin samples\n"
                       "at every PermitLevel (an array)"),
     &CliOptions::all_permit_levels},
    {"--dry-run", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "judge and report only; nothing on disk changes, and\n"
                       "the destination is not created"),
     &CliOptions::dry_run},
    {"--report", "FILE", 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "one JSON line per picture file reached, in\n"
                       "processing order; - for standard output (the summary\n"
                       "is then not printed)"),
     TakeReport},
    {"--jobs", "N", 1, kMaxJobs, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "decoding workers, %1 to %2 (default: every core)"),
     &CliOptions::jobs},
    {"--memory-budget", "MB", 16, kMaxBudgetMb, Section::kRun,
     //: %1: the least budget.
     QT_TRANSLATE_NOOP("vesk-cli",
                       "memory in MiB, at least %1, that the decoders share\n"
                       "for the buffers that grow with a picture's area\n"
                       "(default: half the memory the process may use); a\n"
                       "picture that needs more than all of it is error 7"),
     &CliOptions::memory_budget_mb},
    {"--quiet", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli", "no progress on the terminal"),
     &CliOptions::quiet},
    {"--journal-days", "N", 0, kMaxJournalDays, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "keep run journals N days, %1 to %2 (0: for ever;\n"
                       "default: the store's [Extra] Journal Days, else 90)"),
     &CliOptions::journal_days},
    {"--help", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli", "this text"), CliOptions::Mode::kHelp},
    {"--version", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli", "the program's version"),
     CliOptions::Mode::kVersion},
};

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  if (text.front() == '+') text.remove_prefix(1);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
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
            if (!ParseInt(*value, v) || v < option.low || v > option.high) {
              return FillText(
                  Tr("vesk-cli",
                     "%1 takes a whole number from %2 to %3, not '%4'"),
                  {option.name, std::to_string(option.low),
                   std::to_string(option.high), *value});
            }
            o.*number = v;
            return {};
          },
      },
      option.field);
}

// What the options and operands must be together, once all are read: the
// error, or "".
std::string CombinationError(const CliOptions& o) {
  if (o.mode == CliOptions::Mode::kJudge) {
    return o.operands.empty()
               ? Tr("vesk-cli", "--judge needs at least one file")
               : std::string();
  }
  if (o.all_permit_levels) {
    return Tr("vesk-cli", "--all-permit-levels goes with --judge");
  }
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

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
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
    const size_t eq = arg.find('=');
    const Option* option = FindOption(std::string_view(arg).substr(0, eq));
    if (option == nullptr) {
      parsed.error = FillText(Tr("vesk-cli", "unknown option '%1'"), {arg});
      return parsed;
    }
    // The value: after "=", or else the next argument whatever it is.
    std::optional<std::string> value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (option->value_name != nullptr) {
      if (i + 1 >= args.size()) {
        parsed.error =
            FillText(Tr("vesk-cli", "%1 needs a value"), {option->name});
        return parsed;
      }
      value = args[++i];
    }
    parsed.error = Take(*option, value, o);
    if (!parsed.error.empty() || o.mode == CliOptions::Mode::kHelp ||
        o.mode == CliOptions::Mode::kVersion) {
      return parsed;
    }
  }
  parsed.error = CombinationError(o);
  return parsed;
}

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

// The usage's lines of the options of `section` under `heading`: each
// option's name and value, then its help's lines in the help column.
std::string OptionSection(const char* heading, Section section) {
  const std::string formats = PictureExtensionList(), junk = JunkLines();
  std::string text = Tr("vesk-cli", heading) + "\n";
  for (const Option& option : kOptions) {
    if (option.section != section) continue;
    std::string lead = std::string("  ") + option.name;
    if (option.value_name != nullptr)
      lead += std::string(" ") + option.value_name;
    lead.resize(std::max(lead.size() + 1, kHelpColumn), ' ');
    const std::string help =
        FillText(CatalogueText("vesk-cli", option.help),
                 {std::to_string(option.low), std::to_string(option.high),
                  formats, junk});
    size_t start = 0;
    while (start <= help.size()) {
      const size_t end = std::min(help.find('\n', start), help.size());
      text += lead + help.substr(start, end - start) + "\n";
      lead.assign(kHelpColumn, ' ');
      start = end + 1;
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
error), width, height, samples, skin_samples, share_permille, selected,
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

}  // namespace vesk
