#include "cli/options.h"

#include <charconv>
#include <string_view>

#include "i18n/language.h"

namespace vesk {
namespace {

// A message in the user's language (the catalogue's tools read each call).
// The texts are vesk-cli's English; a catalogue may give another language.
std::string Tr(const char* context, const char* source) {
  return CatalogueText(context, source);
}

struct Range {
  const char* name;
  int low;
  int high;
  std::optional<int> CliOptions::*field;
};

// The ranges of the window's scroll bars.
constexpr Range kRanges[] = {
    {"--permit", 5, 20, &CliOptions::permit},
    {"--determine", 1, 20, &CliOptions::determine},
    {"--accuracy", 1, 40, &CliOptions::accuracy},
    {"--thumbnail", 1, 300, &CliOptions::thumbnail},
    {"--banner", 15, 50, &CliOptions::banner},
};

// More workers than this only add memory: no machine here has the cores.
constexpr int kMaxJobs = 256;
// A budget of more than 16 TiB for one picture's buffers is no limit.
constexpr int kMaxBudgetMb = 16 << 20;

struct Flag {
  const char* name;
  bool CliOptions::*field;
};

constexpr Flag kFlags[] = {
    {"--no-skin-check", &CliOptions::no_skin_check},
    {"--no-banner-check", &CliOptions::no_banner_check},
    {"--no-thumbnail-check", &CliOptions::no_thumbnail_check},
    {"--move-non-skin", &CliOptions::move_non_skin},
    {"--delete-source", &CliOptions::delete_source},
    {"--confirm-overwrite", &CliOptions::confirm_overwrite},
    {"--settings", &CliOptions::use_stored_settings},
    {"--dry-run", &CliOptions::dry_run},
    {"--quiet", &CliOptions::quiet},
    {"--trash", &CliOptions::trash},
    {"--exclude-junk", &CliOptions::exclude_junk},
    {"--keep-tree", &CliOptions::keep_tree},
    {"--all-permit-levels", &CliOptions::all_permit_levels},
};

// The longest keep of a journal: a hundred years.
constexpr int kMaxJournalDays = 36500;

bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  if (text.front() == '+') text.remove_prefix(1);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::string RangeError(const char* name, int low, int high,
                       const std::string& value) {
  return FillText(
      Tr("vesk-cli", "%1 takes a whole number from %2 to %3, not '%4'"),
      {name, std::to_string(low), std::to_string(high), value});
}

}  // namespace

Excludes CliOptions::Excluded() const {
  Excludes excluded;
  for (const std::string& pattern : excludes) excluded.Add(pattern);
  if (exclude_junk) excluded.AddJunk();
  return excluded;
}

RunSettings CliOptions::Apply(RunSettings s) const {
  if (permit) s.permit_level = *permit;
  if (determine) s.determine_level = *determine;
  if (accuracy) s.accuracy_level = *accuracy;
  if (thumbnail) s.thumbnail_level = *thumbnail;
  if (banner) s.banner_level = *banner;
  if (no_skin_check) s.skin_check = 0;
  if (no_banner_check) s.banner_check = 0;
  if (no_thumbnail_check) s.thumbnail_check = 0;
  if (move_non_skin) s.move_non_skin = true;
  if (delete_source) s.delete_source = 1;
  if (confirm_overwrite) s.confirm_overwrite = 1;
  return s;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  CliOptions& o = parsed.options;
  bool judge = false;
  bool only_operands = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_operands || arg.size() < 2 || arg[0] != '-' || arg == "-") {
      o.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_operands = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    // Takes the option's value, inline or from the next argument.
    auto value = [&](std::string& out) {
      if (inline_value) {
        out = *inline_value;
        return true;
      }
      if (i + 1 >= args.size()) {
        parsed.error = FillText(Tr("vesk-cli", "%1 needs a value"), {name});
        return false;
      }
      out = args[++i];
      return true;
    };

    if (name == "--help" || name == "-h") {
      o.mode = CliOptions::Mode::kHelp;
      return parsed;
    }
    if (name == "--version") {
      o.mode = CliOptions::Mode::kVersion;
      return parsed;
    }
    if (name == "--judge") {
      if (inline_value) {
        parsed.error =
            Tr("vesk-cli", "--judge takes no value; name the files after it");
        return parsed;
      }
      judge = true;
      continue;
    }
    bool known = false;
    for (const Flag& f : kFlags) {
      if (name == f.name) {
        if (inline_value) {
          parsed.error = FillText(Tr("vesk-cli", "%1 takes no value"), {name});
          return parsed;
        }
        o.*f.field = true;
        known = true;
      }
    }
    for (const Range& r : kRanges) {
      if (name == r.name) {
        std::string text;
        if (!value(text)) return parsed;
        int v = 0;
        if (!ParseInt(text, v) || v < r.low || v > r.high) {
          parsed.error = RangeError(r.name, r.low, r.high, text);
          return parsed;
        }
        o.*r.field = v;
        known = true;
      }
    }
    if (name == "--jobs") {
      std::string text;
      if (!value(text)) return parsed;
      int v = 0;
      if (!ParseInt(text, v) || v < 1 || v > kMaxJobs) {
        parsed.error = RangeError("--jobs", 1, kMaxJobs, text);
        return parsed;
      }
      o.jobs = v;
      known = true;
    }
    if (name == "--journal-days") {
      std::string text;
      if (!value(text)) return parsed;
      int v = 0;
      if (!ParseInt(text, v) || v < 0 || v > kMaxJournalDays) {
        parsed.error = RangeError("--journal-days", 0, kMaxJournalDays, text);
        return parsed;
      }
      o.journal_days = v;
      known = true;
    }
    if (name == "--memory-budget") {
      std::string text;
      if (!value(text)) return parsed;
      int v = 0;
      if (!ParseInt(text, v) || v < 16 || v > kMaxBudgetMb) {
        parsed.error = RangeError("--memory-budget", 16, kMaxBudgetMb, text);
        return parsed;
      }
      o.memory_budget_mb = v;
      known = true;
    }
    if (name == "--formats") {
      std::string text, bad;
      if (!value(text)) return parsed;
      const std::optional<FormatSet> set = FormatSet::Parse(text, &bad);
      if (!set) {
        parsed.error = FillText(
            Tr("vesk-cli", "--formats takes a list of %1 (or all), not '%2'"),
            {PictureExtensionList(), bad.empty() ? text : bad});
        return parsed;
      }
      o.formats = *set;
      known = true;
    }
    if (name == "--exclude") {
      std::string text;
      if (!value(text)) return parsed;
      if (text.empty()) {
        parsed.error = Tr("vesk-cli", "--exclude needs a pattern");
        return parsed;
      }
      o.excludes.push_back(text);
      known = true;
    }
    if (name == "--report") {
      std::string text;
      if (!value(text)) return parsed;
      if (text.empty()) {
        parsed.error = Tr(
            "vesk-cli", "--report needs a file name, or - for standard output");
        return parsed;
      }
      o.report = text;
      known = true;
    }
    if (!known) {
      parsed.error = FillText(Tr("vesk-cli", "unknown option '%1'"), {arg});
      return parsed;
    }
  }

  if (judge) {
    o.mode = CliOptions::Mode::kJudge;
    if (o.operands.empty()) {
      parsed.error = Tr("vesk-cli", "--judge needs at least one file");
    }
    return parsed;
  }
  if (o.all_permit_levels) {
    parsed.error = Tr("vesk-cli", "--all-permit-levels goes with --judge");
    return parsed;
  }
  if (o.trash && !o.delete_source && !o.use_stored_settings) {
    parsed.error = Tr("vesk-cli", "--trash goes with --delete-source");
    return parsed;
  }
  const bool stored_folders = o.use_stored_settings && o.operands.empty();
  if (o.operands.size() != 2 && !stored_folders) {
    parsed.error =
        o.operands.size() < 2
            ? Tr("vesk-cli", "name the TARGET and the DESTINATION folders")
            : Tr("vesk-cli",
                 "too many operands: give one TARGET and one DESTINATION");
  }
  return parsed;
}

namespace {

// The junk preset's names, wrapped to the help's column.
std::string JunkList() {
  std::string text, line = "                        ";
  for (const char* pattern : Excludes::JunkPatterns()) {
    const std::string item = std::string(" ") + pattern;
    if (line.size() + item.size() > 78) {
      text += line + "\n";
      line = "                        ";
    }
    line += item;
  }
  return text + line + "\n";
}

}  // namespace

std::string UsageText() {
  // One message a section, so that a translation keeps the columns of each;
  // the list of formats and the junk preset's names are put in as they are.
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
      Tr("vesk-cli", R"(Settings (defaults are the window program's):
  --permit N             skin-colour tolerance, 5 to 20 (tenths; default 15)
  --determine N          skin share in percent above which a picture is
                         skin-coloured, 1 to 20 (default 5)
  --accuracy N           sampling step in pixels, 1 to 40 (default 10)
  --thumbnail N          size at or below which a picture is a thumbnail,
                         1 to 300 (default 100)
  --banner N             aspect-ratio limit of a banner, 15 to 50 (tenths;
                         default 30)
  --no-skin-check        no skin-colour test
  --no-banner-check      no banner test
  --no-thumbnail-check   no thumbnail test
  --move-non-skin        copy the pictures judged not skin-coloured (banners
                         and thumbnails among them) instead of the skin ones
  --delete-source        delete each source file after its copy is complete
  --trash                with --delete-source: move each source to the
                         desktop's trash of its own volume instead of deleting
                         it; a source whose volume has no usable trash is kept
  --confirm-overwrite    ask on the terminal before overwriting an identical
                         file (without a terminal: overwrite, and say so)
  --settings             start from the window program's stored settings;
                         without TARGET and DESTINATION, its stored folders
)"),
      //: %1: the formats' names; %2: the junk preset's names, one or more
      //: whole lines.
      FillText(Tr("vesk-cli", R"(What is read, and where copies go:
  --formats LIST         the picture formats read, a comma-separated list of
                         %1,
                         or all (default jpg,jpeg,bmp)
  --exclude PATTERN      leave out, as if absent, the folders and files whose
                         name matches the shell-style PATTERN, or, for a
                         PATTERN with a "/", whose path below TARGET does;
                         may be given more than once
  --exclude-junk         leave out what other programs leave in picture
                         folders:
%2  --keep-tree            copy each picture into the same folder below
                         DESTINATION as it lies in below TARGET (folders made
                         as needed) instead of into DESTINATION itself
)"),
               {PictureExtensionList(), JunkList()}),
      Tr("vesk-cli", R"(Run:
  --all-permit-levels    with --judge: each line also holds the skin samples
                         at every PermitLevel (an array)
  --dry-run              judge and report only; nothing on disk changes, and
                         the destination is not created
  --report FILE          one JSON line per picture file reached, in
                         processing order; - for standard output (the summary
                         is then not printed)
  --jobs N               decoding workers, 1 to 256 (default: every core)
  --memory-budget MB     memory in MiB, at least 16, that the decoders share
                         for the buffers that grow with a picture's area
                         (default: half the memory the process may use); a
                         picture that needs more than all of it is error 7
  --quiet                no progress on the terminal
  --journal-days N       keep run journals N days, 0 to 36500 (0: for ever;
                         default: the store's [Extra] Journal Days, else 90)
  --help                 this text
  --version              the program's version
)"),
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
