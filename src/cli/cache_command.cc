/*
 * Runs the maintenance commands on the store of tallies and turns each outcome into an exit
 * status. CacheCommand is the way in: it sorts out the arguments and hands import to Import, while
 * stats, prune and clear share one path of opening the store, acting and reporting. Import looks
 * over the reports with OtherVersions before it opens the store, then reads them a second time
 * through ReportFile, line by line, into a ReportImporter. Both paths look at the store's
 * problem() last, after the work, so a failure met on the way still decides the exit status.
 */
#include "cli/cache_command.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "cache/report_import.h"
#include "cache/shard_report.h"
#include "cache/tally_store.h"
#include "cli/cli_common.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The call must be qualified: inside this namespace the plain name finds this one-argument
// function first and hides the shared one with two.
std::string Tr(const char* source) { return vesk::Tr("vesk-cli", source); }

constexpr char kUsage[] =
    "Usage: vesk-cli cache stats|prune|clear\n"
    "   or: vesk-cli cache import --target TARGET REPORT...\n\n"
    "The store of tallies lets a picture that has not changed be judged\n"
    "without being decoded again. stats shows what it holds; prune removes\n"
    "the pictures that the current rule and decoders cannot use and gives\n"
    "their room back; clear empties it. import loads the reports of\n"
    "vesk-cli --judge --target (- for standard input), made on this or\n"
    "another machine: each picture is found by its path below TARGET here,\n"
    "and taken only when its size and modification time are those judged.\n"
    "The store is %1.\n";

// Says why the store could not be opened, or that a damaged one was set
// aside; returns whether there is a store to work on.
bool Report(const TallyStore::Opened& opened, const fs::path& path) {
  const std::string shown = ForTerminal(path.native());
  // There is no default, so a compiler that checks switches over enums can point out a status
  // added later. kFailed leaves the switch for the general message below.
  switch (opened.status) {
    case TallyStore::OpenStatus::kOpened:
      return true;
    case TallyStore::OpenStatus::kSetAside:
      std::fprintf(stderr, "vesk-cli: %s\n",
                   FillText(Tr("the tally store %1 was damaged (%2); it was "
                               "set aside as %3 and a new one made"),
                            {shown, opened.reason,
                             ForTerminal(opened.set_aside.native())})
                       .c_str());
      // A new store stands in the damaged one's place, so the command goes on; the message is a
      // warning and does not change the exit status.
      return true;
    case TallyStore::OpenStatus::kLocked:
      std::fprintf(stderr, "vesk-cli: %s\n",
                   FillText(Tr("the tally store %1 is held by another "
                               "program (%2); try again later"),
                            {shown, opened.reason})
                       .c_str());
      return false;
    case TallyStore::OpenStatus::kFailed:
      break;
  }
  std::fprintf(
      stderr, "vesk-cli: %s\n",
      FillText(Tr("cannot open the tally store %1: %2"), {shown, opened.reason})
          .c_str());
  return false;
}

void PrintStats(const TallyStoreStats& s, const fs::path& path) {
  std::printf("%s\n",
              FillText(Tr("store: %1"), {ForTerminal(path.native())}).c_str());
  const auto line = [](const char* label, int64_t value) {
    std::printf("%s\n", FillText(Tr(label), {std::to_string(value)}).c_str());
  };
  line("pictures: %1", s.pictures);
  line("usable by this program: %1", s.usable);
  // Worked out rather than stored: 120 pictures of which 100 are usable leave 20 for prune to
  // remove.
  line("of other versions (removed by prune): %1", s.pictures - s.usable);
  line("with content hash: %1", s.with_hash);
  line("decode errors: %1", s.errors);
  line("tallies (a picture at one AccuracyLevel): %1", s.steps);
  line("bytes on disk: %1", s.file_bytes);
}

// One report, a line at a time; - is standard input.
class ReportFile {
 public:
  // Members are initialised in the order they are declared, so errno is read straight after fopen.
  // open_errno_ has to stay declared after file_, or it would test a pointer not yet set.
  explicit ReportFile(const std::string& name)
      : name_(name),
        file_(name == "-" ? stdin : std::fopen(name.c_str(), "rb")),
        open_errno_(file_ == nullptr ? errno : 0) {}
  // A copy would free the same buffer and close the same stream twice.
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile() {
    std::free(buffer_);  // getline's
    // Standard input was not opened here, so it is left open.
    if (file_ != nullptr && file_ != stdin) std::fclose(file_);
  }

  bool opened() const { return file_ != nullptr; }
  int open_errno() const { return open_errno_; }
  // The next line without its break into `line`; false at the end.
  bool Next(std::string& line) {
    // getline enlarges buffer_ when a line needs it and reuses it on the next call. It needs a
    // stream, so callers test opened() first. A negative result means the end or a read error;
    // failed() tells the two apart afterwards.
    const ssize_t got = getline(&buffer_, &capacity_, file_);
    if (got < 0) return false;
    size_t size = static_cast<size_t>(got);
    // A last line that has no break is still returned. A '\r' before the break stays in the line.
    if (size > 0 && buffer_[size - 1] == '\n') --size;
    line.assign(buffer_, size);
    return true;
  }
  bool failed() const { return file_ != nullptr && std::ferror(file_) != 0; }
  std::string shown() const {
    return name_ == "-" ? Tr("standard input") : ForTerminal(name_);
  }

 private:
  std::string name_;
  std::FILE* file_;
  int open_errno_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
};

void SayError(const std::string& message) {
  std::fprintf(stderr, "vesk-cli: %s\n", message.c_str());
}

// Why the reports cannot be imported, for the first whose lines were made
// by another rule or other decoders; "" when none is. A report is written
// by one program, so its first picture's line speaks for it. Standard
// input is read once only: its lines are checked as they are imported.
std::string OtherVersions(const std::vector<std::string>& reports,
                          const TallyVersions& versions) {
  for (const std::string& name : reports) {
    if (name == "-") continue;
    ReportFile report(name);
    std::string line;
    std::string why;
    // A report that cannot be opened is passed over here; Import opens it again and reports the
    // error there. Lines that do not read as a shard line are skipped until one does.
    while (report.opened() && report.Next(line)) {
      const std::optional<ShardLine> read = ReadShardLine(line, why);
      if (!read) continue;
      const std::string differ = VersionsDiffer(*read, versions);
      // The first line that reads well settles the report, so a matching one ends the reading of
      // this file and the next report is tried.
      if (differ.empty()) break;
      return FillText(Tr("%1 was judged by another version of the program "
                         "(%2): nothing was imported; judge its pictures "
                         "again with this one"),
                      {report.shown(), differ});
    }
  }
  return {};
}

// What the import came to, on standard output.
void PrintImported(const ImportCounts& c) {
  std::printf(
      "%s\n",
      FillText(Tr("imported %1 pictures; not imported: %2 changed since they "
                  "were judged, %3 missing below the target, %4 of other "
                  "versions; %5 lines without tallies"),
               {std::to_string(c.imported), std::to_string(c.changed),
                std::to_string(c.missing), std::to_string(c.other_versions),
                std::to_string(c.not_shard_lines)})
          .c_str());
}

// `vesk-cli cache import --target TARGET REPORT...`.
int Import(const std::vector<std::string>& args, const fs::path& path) {
  std::optional<std::string> target;
  std::vector<std::string> reports;
  for (size_t i = 2; i < args.size(); ++i) {
    // "--target" as the very last argument has no value to take; it falls through to the dash test
    // below and is refused as an unknown option. When the target is given twice, the later one
    // counts.
    if (args[i] == "--target" && i + 1 < args.size()) {
      target = args[++i];
    } else if (args[i].rfind("--target=", 0) == 0) {
      // 9 is the length of "--target=". Nothing after the sign gives an empty target, which the
      // check below treats as none.
      target = args[i].substr(9);
    } else if (args[i] != "-" && args[i].rfind('-', 0) == 0) {
      return UsageError(FillText(Tr("cache import takes --target and the "
                                    "reports, not '%1'"),
                                 {ForTerminal(args[i])}));
    } else {
      reports.push_back(args[i]);
    }
  }
  if (!target || target->empty() || reports.empty()) {
    return UsageError(
        Tr("cache import wants --target TARGET and one or more "
           "reports"));
  }
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is accepted as the target.
  if (::stat(target->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SayError(FillText(Tr("the target %1 is not a folder here"),
                      {ForTerminal(*target)}));
    return kExitFolders;
  }
  const TallyVersions versions = CurrentTallyVersions();
  // Checked before the store is opened, so an import refused for its versions leaves the store
  // untouched. The importer below gets the same versions, so both judge by one measure.
  if (const std::string other = OtherVersions(reports, versions);
      !other.empty()) {
    SayError(other);
    return kExitUsage;
  }
  const TallyStore::Opened opened = TallyStore::Open(path);
  if (!Report(opened, path)) return kExitFolders;
  ReportImporter importer(*opened.store, *target, versions);
  bool unreadable = false;
  for (const std::string& name : reports) {
    ReportFile report(name);
    std::string line;
    while (report.opened() && report.Next(line)) {
      if (!line.empty()) importer.Take(line);
    }
    // A report that fails does not end the import: the lines read before the failure have already
    // been given to the importer, and the remaining reports are still read. The failure shows in
    // the exit status.
    if (!report.opened() || report.failed()) {
      SayError(
          FillText(Tr("cannot read the report %1: %2"),
                   {report.shown(),
                    ErrnoText(report.opened() ? errno : report.open_errno())}));
      unreadable = true;
    }
  }
  // Flushed before the counts are printed and problem() is read, so that trouble in this step can
  // still be reported below.
  opened.store->Flush();
  PrintImported(importer.counts());
  // OtherVersions looks at one line of each named report and skips standard input, so lines of
  // other versions can still turn up during the import.
  if (importer.counts().other_versions > 0) {
    SayError(
        Tr("lines judged by another version of the program were not "
           "imported"));
  }
  // A failing store outranks unreadable reports and lines of other versions: its status is
  // returned in place of kExitFileErrors.
  if (!opened.store->problem().empty()) {
    SayError(FillText(Tr("the tally store %1 failed: %2"),
                      {ForTerminal(path.native()), opened.store->problem()}));
    return kExitFolders;
  }
  return unreadable || importer.counts().other_versions > 0 ? kExitFileErrors
                                                            : kExitDone;
}

}  // namespace

bool IsCacheCommand(const std::string& first) { return first == "cache"; }

int CacheCommand(const std::vector<std::string>& args) {
  const fs::path path = TallyStorePath();
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::fputs(FillText(Tr(kUsage), {ForTerminal(path.native())}).c_str(),
               stdout);
    return kExitDone;
  }
  // Dispatched before the count of arguments is checked, because import takes more than the two
  // that the other actions allow.
  if (args.size() >= 2 && args[1] == "import") return Import(args, path);
  if (args.size() != 2) {
    return UsageError(Tr("cache wants one of stats, prune, clear, import"));
  }
  const std::string& action = args[1];
  // The name is checked before the store is looked for, so a mistyped action is a usage error even
  // where no store exists yet.
  if (action != "stats" && action != "prune" && action != "clear") {
    return UsageError(
        FillText(Tr("unknown cache command '%1'"), {ForTerminal(action)}));
  }
  std::error_code ec;
  // The error_code form keeps a failed lookup from throwing. Without a store, prune and clear
  // succeed without a word.
  if (!fs::exists(path, ec)) {
    // Nothing judged yet: nothing to make just to say so.
    if (action == "stats") PrintStats({}, path);
    return kExitDone;
  }
  const TallyStore::Opened opened = TallyStore::Open(path);
  if (!Report(opened, path)) return kExitFolders;
  TallyStore& store = *opened.store;
  if (action == "stats") {
    PrintStats(store.Stats(), path);
  } else if (action == "prune") {
    const int64_t removed = store.Prune();
    std::printf("%s\n", FillText(Tr("removed %1 pictures of other versions"),
                                 {std::to_string(removed)})
                            .c_str());
  } else {
    store.Clear();
    std::printf(
        "%s\n",
        FillText(Tr("emptied %1"), {ForTerminal(path.native())}).c_str());
  }
  // Looked at after the action, so the action's own line may already be on standard output when
  // this failure is reported.
  if (!store.problem().empty()) {
    std::fprintf(stderr, "vesk-cli: %s\n",
                 FillText(Tr("the tally store %1 failed: %2"),
                          {ForTerminal(path.native()), store.problem()})
                     .c_str());
    return kExitFolders;
  }
  return kExitDone;
}

}  // namespace vesk
