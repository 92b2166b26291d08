// The command line of vesk-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/run.h"

namespace vesk {

struct CliOptions {
  enum class Mode { kBatch, kJudge, kHelp, kVersion };
  Mode mode = Mode::kBatch;
  bool use_stored_settings = false;  // --settings
  bool dry_run = false;
  bool quiet = false;
  bool verbose = false;               // --verbose: the JPEG library named first
  bool all_permit_levels = false;     // --judge: skin counts at levels 5..20
  std::optional<std::string> report;  // file name, "-" for standard output
  // --judge --explain: the folder the pictures' sample marks go into.
  std::optional<std::string> explain;
  // --judge --files-from: a file (- for standard input) that names more
  // files to judge after the operands, one a line, or each ended by a NUL
  // byte with --null (-0).
  std::optional<std::string> files_from;
  bool null_separated = false;
  // --judge --target: the folder tree the files named lie in; each line
  // then names its picture below it and carries what the store of tallies
  // keeps of it. --shard K/N: only the files whose path below it falls in
  // shard K of N (a count of 0: every file).
  std::optional<std::string> judge_target;
  int shard_index = 0;
  int shard_count = 0;

  bool marks = false;     // --marks: the tuning window's marks go first
  int jobs = 0;           // 0: every core
  bool trash = false;     // --trash: sources to the trash
  bool no_cache = false;  // --no-cache: the store of tallies left alone
  // --journal-days: how long run journals are kept (0: for ever); unset:
  // the store's, else the default.
  std::optional<int> journal_days;
  // The decoders' shared memory budget in MiB; 0: half the memory the
  // process may use.
  int64_t memory_budget_mb = 0;
  std::vector<std::string> operands;  // TARGET DESTINATION, or the files

  // The settings named on the command line; they win over the base settings
  // (the defaults, or the stored ones with --settings).
  std::optional<int> permit, determine, accuracy, thumbnail, banner;
  bool no_skin_check = false;
  bool no_banner_check = false;
  bool no_thumbnail_check = false;
  bool move_non_skin = false;
  bool delete_source = false;
  bool confirm_overwrite = false;

  // What a run reads and where its copies go.
  FormatSet formats = FormatSet::Default();  // --formats
  std::vector<std::string> excludes;         // --exclude, in order
  bool exclude_junk = false;                 // --exclude-junk
  bool keep_tree = false;                    // --keep-tree
  // The excludes as the run takes them.
  Excludes Excluded() const;

  // `base` with the options applied.
  RunSettings Apply(RunSettings base) const;
};

struct ParsedCommandLine {
  CliOptions options;
  std::string error;  // empty when the command line is usable
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// vesk-tune's command line, read by the same table: --formats, --exclude,
// --exclude-junk, --help, --version, and at most one FOLDER (the operand).
ParsedCommandLine ParseTuneCommandLine(const std::vector<std::string>& args);

std::string UsageText();

// vesk-tune's --help or --version, looked for before its window's
// application takes Qt's own options out of the command line (that
// application needs a display, the usage must not): an option the table
// does not know is passed over. kBatch when neither is asked.
CliOptions::Mode TuneEarlyMode(const std::vector<std::string>& args);

// vesk-tune's usage: the options it takes, from the table vesk-cli's is
// made from.
std::string TuneUsageText();

// The programs' version, "1.2.0".
std::string ProgramVersion();

}  // namespace vesk
