/*
 * Holds the command line's options as one compile-time table and supplies the functions that read
 * the option values needing more than a number or a flag. Each row pairs a name, a range and an
 * untranslated help text with what the option acts on: a CliOptions member, a mode or one of the
 * Take functions. Those functions share one contract: on success they store the value and return
 * an empty string, otherwise they return a translated message and leave the options as they were.
 * Format names are worked out from PictureExtensions(), so the value reader, its error message and
 * the lists shown to the user agree on them.
 */
#include "cli/option_table.h"

#include <QtGlobal>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <string_view>
#include <vector>

#include "i18n/language.h"

namespace vesk::option_table {

// Translates at the moment of the call. The table cannot do so, being constexpr: its help texts
// are wrapped in QT_TRANSLATE_NOOP, which marks a literal for translation but leaves it in its
// source language, so whoever shows a row's help has to look it up first.
std::string Tr(const char* context, const char* source) {
  return CatalogueText(context, source);
}

namespace {

// More workers than this only add memory: no machine here has the cores.
constexpr int kMaxJobs = 256;
// A budget of more than 16 TiB for one picture's buffers is no limit.
constexpr int kMaxBudgetMb = 16 << 20;
// The longest keep of a journal: a hundred years.
constexpr int kMaxJournalDays = 36500;
// The option of a level: its range, default and units are the settings
// table's, so that the parser and the usage say what the window does.
constexpr Option LevelOption(const char* name, Setting setting,
                             const char* help,
                             std::optional<int> CliOptions::*field) {
  // This is evaluated while the constexpr table is built, so a setting outside kSettingRows stops
  // the compilation instead of failing at run time.
  const SettingRow& row = kSettingRows.at(setting);
  // The order follows Option's members. The 0 stands where other rows give a letter such as 'j',
  // and the last two values carry the setting's tenths flag and its default, which rows written
  // out by hand leave at their initial values.
  return {name, "N",   row.low, row.high,   Section::kSettings,
          help, field, 0,       row.tenths, row.fallback};
}

// A picture format's name, for a reader of one or two extensions: the
// longer of them, the later on a tie ("jpeg" for jpg and jpeg, "tiff",
// "heif"), so that a reader added to the table brings its name along. A
// reader of more extensions (camera RAW) has a name of the table's own,
// which FormatSet::Parse reads.
struct FormatName {
  // A view into the extension table's text, not a copy, so that text has to outlive the
  // FormatName.
  std::string_view name;
  // What ties the extensions of one reader together: FormatNames groups by it, and
  // WithFormatsExpanded uses it to get from a name back to the extensions.
  PictureKind kind;
};

// Makes one pass over the extension table, grouping by kind and keeping the best name so far, then
// drops the kinds with more than two extensions. The result follows the order in which the kinds
// first appear in the table, so reordering the table also reorders the texts built from it.
std::vector<FormatName> FormatNames() {
  std::vector<FormatName> names;
  // Runs parallel to `names`: counts[i] is the number of extensions seen so far for names[i].
  std::vector<int> counts;
  for (const PictureExtension& e : PictureExtensions()) {
    const auto same =
        std::find_if(names.begin(), names.end(),
                     [&](const FormatName& n) { return n.kind == e.kind; });
    // The first extension of a kind opens its entry in both vectors, which must grow together or
    // the index taken from `same` would point at another kind's count.
    if (same == names.end()) {
      names.push_back({e.name, e.kind});
      counts.push_back(1);
      continue;
    }
    ++counts[static_cast<size_t>(same - names.begin())];
    // The >= lets a later extension win a tie. With jpg followed by jpeg, 4 >= 3 replaces the name
    // by "jpeg"; were jpeg first, 3 >= 4 fails and "jpeg" stays.
    if (e.name.size() >= same->name.size()) same->name = e.name;
  }
  // The filter needs a pass of its own, since a kind's final count is known only once the whole
  // table has been read.
  std::vector<FormatName> named;
  for (size_t i = 0; i < names.size(); ++i) {
    if (counts[i] <= 2) named.push_back(names[i]);
  }
  return named;
}

// Compares the exact spelling, with no folding of case and no trimming, so callers pass names
// written as the table writes them. FormatNameList uses it to tell plain extensions from names
// that stand for a format.
bool IsExtension(std::string_view name) {
  const auto table = PictureExtensions();
  return std::any_of(table.begin(), table.end(),
                     [&](const PictureExtension& e) { return e.name == name; });
}

// What --formats takes: the formats' names, then the extensions that are no
// format's name.
std::string FormatChoices() {
  // Computed once for the whole loop, as each call to FormatNames walks the extension table again.
  const std::vector<FormatName> names = FormatNames();
  std::string extensions;
  for (const PictureExtension& e : PictureExtensions()) {
    // An extension that serves as its format's name is already in the first part. For a reader of
    // jpg and jpeg, "jpeg" is skipped here and "jpg" goes into the second part.
    const bool named =
        std::any_of(names.begin(), names.end(),
                    [&](const FormatName& n) { return n.name == e.name; });
    if (!named) {
      extensions += (extensions.empty() ? "" : ", ") + std::string(e.name);
    }
  }
  // The semicolon parts the names from the remaining extensions; FormatNameList also brings in the
  // names that FormatNames leaves out for having too many extensions.
  return FormatNameList() + "; " + extensions;
}

// Each item of `list` that names a format, in any letter case, as every
// extension of its reader ("tiff" reads .tif too); the other items as they
// are, for FormatSet::Parse to take or refuse.
std::string WithFormatsExpanded(std::string_view list) {
  // Matching is against format names alone. "jpeg" therefore widens to all extensions of its
  // reader, while "jpg", which is not the name when jpeg is there too, passes through and still
  // means jpg by itself.
  const std::vector<FormatName> names = FormatNames();
  std::string out;
  for (;;) {
    const size_t comma = list.find(',');
    // Without a further comma, `comma` is npos and substr takes all that is left, which makes this
    // the last pass.
    std::string item(list.substr(0, comma));
    std::string key;
    for (const char c : item) {
      // The key is for comparison only: blanks are dropped wherever they stand and letters
      // lowered, so " TIFF" is looked up as "tiff". An item that matches nothing keeps its own
      // case and blanks in the output.
      if (c != ' ' && c != '\t') {
        // The cast to unsigned char is required: std::tolower is undefined for negative values,
        // which the bytes of a non-ASCII character can be where char is signed.
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    const auto named =
        std::find_if(names.begin(), names.end(),
                     [&](const FormatName& n) { return n.name == key; });
    if (named != names.end()) {
      // The typed text is replaced as a whole, so "TIFF" becomes "tif,tiff" if those are the
      // reader's extensions in table order. The name is itself one of them and thus stays in the
      // list.
      item.clear();
      for (const PictureExtension& e : PictureExtensions()) {
        if (e.kind != named->kind) continue;
        item += (item.empty() ? "" : ",") + std::string(e.name);
      }
    }
    out += (out.empty() ? "" : ",") + item;
    // The test comes after the item has been appended, so the last item is kept, and before
    // remove_prefix, where npos + 1 would wrap round to 0 and the loop would read the same item
    // for ever.
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

// Names are expanded before FormatSet::Parse sees the list, so a format name and its spelled-out
// extensions lead to the same set. The message quotes the item Parse objected to, or the whole
// argument when Parse names none.
std::string TakeFormats(CliOptions& o, const std::string& text) {
  std::string bad;
  const std::optional<FormatSet> set =
      FormatSet::Parse(WithFormatsExpanded(text), &bad);
  if (!set) {
    return FillText(Tr("vesk-cli",
                       "--formats takes a list of formats or extensions, %1 "
                       "(or all), not '%2'"),
                    {FormatChoices(), bad.empty() ? text : bad});
  }
  // Replaces the set instead of adding to it: of two accepted --formats, the later one counts.
  o.formats = *set;
  return {};
}

// The one reader here that adds to its field, which is what lets --exclude be given several times.
// The pattern is stored as typed; nothing but emptiness is checked.
std::string TakeExclude(CliOptions& o, const std::string& text) {
  if (text.empty()) return Tr("vesk-cli", "--exclude needs a pattern");
  o.excludes.push_back(text);
  return {};
}

// An empty name is refused here, as a usage error, before anything tries to open it.
std::string TakeReport(CliOptions& o, const std::string& text) {
  if (text.empty()) {
    return Tr("vesk-cli",
              "--report needs a file name, or - for standard output");
  }
  // "-" is stored like any other name. OpenReport in main.cc turns it into standard output, and
  // WithOutputWritten looks at it again to word its message.
  o.report = text;
  return {};
}

// Checks only that a name was given; whether the folder exists or can be written is not looked at
// here.
std::string TakeExplain(CliOptions& o, const std::string& text) {
  if (text.empty()) return Tr("vesk-cli", "--explain needs a folder");
  o.explain = text;
  return {};
}

std::string TakeFilesFrom(CliOptions& o, const std::string& text) {
  if (text.empty()) {
    return Tr("vesk-cli",
              "--files-from needs a file name, or - for standard input");
  }
  // "-" is kept as it is here too, so the code that opens the list has to recognise it as standard
  // input.
  o.files_from = text;
  return {};
}

std::string TakeTarget(CliOptions& o, const std::string& text) {
  if (text.empty()) return Tr("vesk-cli", "--target needs a folder");
  // Kept in a field of its own, apart from the target folder that Batch in main.cc takes from the
  // first operand.
  o.judge_target = text;
  return {};
}

// Reads "K/N", 1 <= K <= N: more shards than this is no library's need.
constexpr int kMaxShards = 1000000;
// Splits at the first slash and reads both sides as whole decimal numbers. "3/8" gives shard_index
// 3 and shard_count 8; "0/8", "9/8", "3/" and "1/2/3" are refused. The index is stored as typed,
// counting from 1.
std::string TakeShard(CliOptions& o, const std::string& text) {
  const size_t slash = text.find('/');
  // Reads the characters from `from` up to `to` and succeeds only if they are one complete number
  // that fits an int.
  const auto number = [&](size_t from, size_t to, int& out) {
    const char* first = text.data() + from;
    const char* last = text.data() + std::min(to, text.size());
    // std::from_chars accepts no leading blank or plus sign and reports overflow in `ec`. It stops
    // quietly at the first character that is no digit, hence the check that `end` reached `last`:
    // in "1/2/3" the second part stops at the slash.
    const auto [end, ec] = std::from_chars(first, last, out);
    return first != last && ec == std::errc() && end == last;
  };
  int k = 0;
  int n = 0;
  // The order matters: the missing slash is tested first, so that `number` never works from npos,
  // and the range is tested once both values are read. A minus sign does parse, and k < 1 then
  // refuses it. As k is at least 1 and not above n, n cannot be 0 either.
  if (slash == std::string::npos || !number(0, slash, k) ||
      !number(slash + 1, text.size(), n) || k < 1 || k > n || n > kMaxShards) {
    return FillText(Tr("vesk-cli",
                       "--shard takes K/N, the K-th of N shards (1 <= K <= "
                       "N <= %1), not '%2'"),
                    {std::to_string(kMaxShards), text});
  }
  // Both fields are set together and only after all checks, so an index is never stored without
  // the count it belongs to.
  o.shard_index = k;
  o.shard_count = n;
  return {};
}

// Every option, in the usage's order.
constexpr Option kOptions[] = {
    // --judge is in the usage's first lines.
    {"--judge", nullptr, 0, 0, Section::kUnlisted, nullptr,
     CliOptions::Mode::kJudge},
    LevelOption(
        "--permit", kPermitLevel,
        //: %1 to %2: the range; %5: the default; %6 to %7: the range as
        //: the window shows it.
        QT_TRANSLATE_NOOP("vesk-cli",
                          "skin-colour tolerance, %1 to %2 (tenths; default "
                          "%5),\nor as the window shows it, %6 to %7"),
        &CliOptions::permit),
    LevelOption(
        "--determine", kDetermineLevel,
        QT_TRANSLATE_NOOP("vesk-cli",
                          "skin share in percent above which a picture is\n"
                          "skin-coloured, %1 to %2 (default %5)"),
        &CliOptions::determine),
    LevelOption(
        "--accuracy", kAccuracyLevel,
        QT_TRANSLATE_NOOP("vesk-cli",
                          "sampling step in pixels, %1 to %2 (default %5)"),
        &CliOptions::accuracy),
    LevelOption(
        "--thumbnail", kThumbnailLevel,
        QT_TRANSLATE_NOOP("vesk-cli",
                          "size at or below which a picture is a thumbnail,\n"
                          "%1 to %2 (default %5)"),
        &CliOptions::thumbnail),
    LevelOption(
        "--banner", kBannerLevel,
        QT_TRANSLATE_NOOP("vesk-cli",
                          "aspect-ratio limit of a banner, %1 to %2 (tenths;\n"
                          "default %5), or as the window shows it, %6 to %7"),
        &CliOptions::banner),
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
                       "or all (default jpg,jpeg,bmp); a camera RAW file is\n"
                       "judged on the full-size JPEG preview it embeds"),
     TakeFormats},
    {"--exclude", "PATTERN", 0, 0, Section::kInput,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "leave out, as if absent, the folders and files whose\n"
                       "name matches the shell-style PATTERN, or, for a\n"
                       "PATTERN with a \"/\", whose path below %8 does;\n"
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
    {"--explain", "DIR", 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "with --judge: write into DIR, for each picture, a\n"
                       "small PNG of its sample points, skin ones tinted\n"
                       "with a white dot, the others with a black dot; its\n"
                       "line names it (explain) and gives the threshold\n"
                       "(threshold_permille)"),
     TakeExplain},
    {"--files-from", "FILE", 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "with --judge: judge too the files FILE names, one a\n"
                       "line, after those on the command line; - for\n"
                       "standard input"),
     TakeFilesFrom},
    {"--target", "DIR", 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "with --judge: the files named lie below DIR; each\n"
                       "line names its picture below DIR and adds the file's\n"
                       "identity and tallies, for vesk-cli cache import; a\n"
                       "picture the store of tallies holds unchanged is not\n"
                       "decoded again, and a file whose extension --formats\n"
                       "does not name is passed over"),
     TakeTarget},
    {"--shard", "K/N", 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "with --target: judge only the K-th of N shards, the\n"
                       "files whose path below DIR hashes to it"),
     TakeShard},
    {"--null", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "with --files-from: each name ends with a NUL byte\n"
                       "instead of a newline, so that any name can be listed"),
     &CliOptions::null_separated, '0'},
    {"--marks", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "a picture marked skin or not skin in vesk-tune is\n"
                       "taken as its mark says (verdict_from: mark); a mark\n"
                       "on a file changed since is ignored and listed"),
     &CliOptions::marks},
    {"--dry-run", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "judge and report only; nothing on disk changes, and\n"
                       "the destination is not created"),
     &CliOptions::dry_run, 'n'},
    {"--report", "FILE", 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "one JSON line per picture file reached, in\n"
                       "processing order; - for standard output (the summary\n"
                       "is then not printed)"),
     TakeReport},
    {"--jobs", "N", 1, kMaxJobs, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "decoding workers, %1 to %2 (default: every core)"),
     &CliOptions::jobs, 'j'},
    {"--memory-budget", "MB", 16, kMaxBudgetMb, Section::kRun,
     //: %1: the least budget.
     QT_TRANSLATE_NOOP("vesk-cli",
                       "memory in MiB, at least %1, that the decoders share\n"
                       "for the buffers that grow with a picture's area\n"
                       "(default: half the memory the process may use); a\n"
                       "picture that needs more than all of it is error 7"),
     &CliOptions::memory_budget_mb},
    {"--no-cache", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "judge every picture afresh: the store of tallies\n"
                       "($XDG_CACHE_HOME/vesk/tallies.sqlite), where a run\n"
                       "finds the pictures it judged before unchanged, is\n"
                       "neither read nor written (default: the store's\n"
                       "[Extra] Tally Cache, else used)"),
     &CliOptions::no_cache},
    {"--quiet", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli", "no progress on the terminal"),
     &CliOptions::quiet, 'q'},
    {"--verbose", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "name the JPEG library and whether its grid route\n"
                       "is on, on standard error, before anything else"),
     &CliOptions::verbose},
    {"--journal-days", "N", 0, kMaxJournalDays, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli",
                       "keep run journals N days, %1 to %2 (0: for ever;\n"
                       "default: the store's [Extra] Journal Days, else 90)"),
     &CliOptions::journal_days},
    {"--help", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli", "this text"), CliOptions::Mode::kHelp, 'h'},
    {"--version", nullptr, 0, 0, Section::kRun,
     QT_TRANSLATE_NOOP("vesk-cli", "the program's version"),
     CliOptions::Mode::kVersion, 'V'},
};

// The options vesk-tune takes: what is read, whether the store of tallies
// is used, --help and --version.
constexpr std::string_view kTuneOptions[] = {"--formats",      "--exclude",
                                             "--exclude-junk", "--no-cache",
                                             "--help",         "--version"};

}  // namespace

// The span refers to an array of static storage, so callers may keep it, and pointers to its rows,
// for as long as the program runs.
std::span<const Option> Options() { return kOptions; }

// The command-line program takes the whole table; for another program the name must be listed in
// kTuneOptions. A row added to kOptions is thus not taken there until its name is added to that
// list as well.
bool Takes(Program program, const Option& option) {
  return program == Program::kCli ||
         std::find(std::begin(kTuneOptions), std::end(kTuneOptions),
                   option.name) != std::end(kTuneOptions);
}

// Joins two sources: the names derived from the extension table, then those entries of
// PictureExtensionList() that are not extensions, which are the names the table gives for itself.
// Derived names are themselves extensions, so the second step cannot repeat them.
std::string FormatNameList() {
  std::string out;
  for (const FormatName& n : FormatNames()) {
    out += (out.empty() ? "" : ", ") + std::string(n.name);
  }
  const std::string listed = PictureExtensionList();
  for (size_t start = 0; start < listed.size();) {
    // find returns npos for the last item, and the min brings that back to the length of the text.
    // For "jpg, bmp" the first item ends at 3 and the second at 8.
    const size_t end = std::min(listed.find(", ", start), listed.size());
    const std::string item = listed.substr(start, end - start);
    if (!IsExtension(item)) out += ", " + item;
    // Steps over the comma and the blank. After the last item this lands past the end of the text
    // (8 + 2 = 10 in that case), which ends the loop.
    start = end + 2;
  }
  return out;
}

// Writes a count of tenths with one decimal, using integers so that no rounding or locale comes
// in: 125 gives "12.5", 120 gives "12.0" and 5 gives "0.5". It is meant for values of zero and
// above.
std::string InWindowUnits(int tenths) {
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace vesk::option_table
