/*
 * Reads journals back from disk, lists the runs they describe and deletes old ones. There are two
 * ways in: ReadJournal goes through a file line by line, while ListedEntry fetches only the first
 * and last lines by position and turns to ReadJournal when an unused journal carries no recorded
 * counts. ListRuns merges undo journals into the runs they name and sorts the result by start, an
 * order LatestUndoable depends on. Unreadable input shows up as nullopt, false, null or a skipped
 * entry, and damaged lines after the header set `cut`.
 */
#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

#include "fileutil/unique_fd.h"
#include "journal/journal_file.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr char kSuffix[] = ".jsonl";

// A missing key or a value that is not a number gives nullopt, which callers can tell from a
// recorded 0. The value passes through a double, so integers are exact up to 2^53.
std::optional<int64_t> Number(const QJsonObject& line, const char* key) {
  const QJsonValue value = line.value(QLatin1String(key));
  if (!value.isDouble()) return std::nullopt;
  return static_cast<int64_t>(value.toDouble());
}

std::optional<QJsonObject> ParseLine(const std::string& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return std::nullopt;
  }
  return document.object();
}

// Only the format, the op and the kind can reject a line, and all three are checked before
// anything is written, so a refused line leaves `header` as it was. A missing start time becomes
// 0, which ListRuns sorts ahead of runs with a positive one.
bool ReadHeader(const QJsonObject& line, JournalHeader& header) {
  if (line.value(QLatin1String(kFormatKey)).toInt() != kFormat ||
      line.value(QStringLiteral("op")).toString() != QStringLiteral("start")) {
    return false;
  }
  const QString kind = line.value(QStringLiteral("kind")).toString();
  if (kind == QStringLiteral("run")) {
    header.kind = JournalHeader::Kind::kRun;
  } else if (kind == QStringLiteral("undo")) {
    header.kind = JournalHeader::Kind::kUndo;
  } else {
    return false;
  }
  header.version =
      line.value(QStringLiteral("version")).toString().toStdString();
  header.started =
      line.value(QStringLiteral("started")).toString().toStdString();
  header.started_unix = Number(line, "started_unix").value_or(0);
  header.target = GetPath(line, "target").value_or(fs::path());
  header.destination = GetPath(line, "destination").value_or(fs::path());
  header.settings =
      SettingsFrom(line.value(QStringLiteral("settings")).toObject());
  header.trash = line.value(QStringLiteral("trash")).toBool();
  header.destination_made =
      line.value(QStringLiteral("destination_made")).toBool();
  header.undoes = line.value(QStringLiteral("undoes")).toString().toStdString();
  return true;
}

using Kind = JournalAction::Kind;

// The ops of the lines between the first and the last, and the key of the
// path that goes into `target`.
struct Op {
  const char* name;
  Kind kind;
  const char* source_key;
  const char* target_key;
};

// A null source key means the line has no source path, and ReadAction then leaves `source` empty
// instead of refusing the line.
constexpr Op kOps[] = {
    {"copy", Kind::kCopy, "source", "target"},
    {"overwrite", Kind::kOverwrite, "source", "target"},
    {"delete", Kind::kDelete, "source", "copy"},
    {"trash", Kind::kTrash, "source", "trashed"},
    {"mkdir", Kind::kMadeFolder, nullptr, "folder"},
    {"will-copy", Kind::kWillCopy, "source", "target"},
    {"restored", Kind::kRestored, "source", "from"},
    {"will-remove", Kind::kWillRemove, nullptr, "target"},
    {"left", Kind::kLeft, nullptr, "path"},
};

// Finds the op's row in kOps and reads the paths under the keys it names. An op outside the table,
// a missing required path or a hash that does not parse gives nullopt; ReadJournal then sets `cut`
// and carries on with the next line.
std::optional<JournalAction> ReadAction(const QJsonObject& line) {
  const QString op = line.value(QStringLiteral("op")).toString();
  for (const Op& known : kOps) {
    if (op != QLatin1String(known.name)) continue;
    JournalAction action;
    action.kind = known.kind;
    if (known.source_key != nullptr) {
      const auto source = GetPath(line, known.source_key);
      if (!source) return std::nullopt;
      action.source = *source;
    }
    const auto target = GetPath(line, known.target_key);
    // Only a restored line may lack its second path; its `target` is then empty.
    if (!target && known.kind != Kind::kRestored) return std::nullopt;
    action.target = target.value_or(fs::path());
    action.size = Number(line, "size");
    action.mtime_seconds = Number(line, "mtime_s");
    action.mtime_nanoseconds = Number(line, "mtime_ns");
    action.old_mode = Number(line, "old_mode");
    action.old_mtime_seconds = Number(line, "old_mtime_s");
    action.old_mtime_nanoseconds = Number(line, "old_mtime_ns");
    if (line.contains(QStringLiteral("hash"))) {
      action.hash = ParseHash(line.value(QStringLiteral("hash")).toString());
      if (!action.hash) return std::nullopt;
    }
    action.reason =
        line.value(QStringLiteral("reason")).toString().toStdString();
    // A copy without its bytes' hash and size cannot prove anything later.
    if ((action.kind == Kind::kCopy || action.kind == Kind::kOverwrite) &&
        !action.hash) {
      return std::nullopt;
    }
    return action;
  }
  return std::nullopt;
}

// Missing counters read as 0 and missing flags as false. `recorded` is set only when the line
// holds that object, so ListedEntry can tell a count of zero changes from no count at all.
JournalEnd ReadEnd(const QJsonObject& line) {
  JournalEnd end;
  const QJsonObject c = line.value(QStringLiteral("counters")).toObject();
  const auto counter = [&c](const char* key) {
    return static_cast<int64_t>(c.value(QLatin1String(key)).toDouble());
  };
  end.counters.total_files = counter("total_files");
  end.counters.copied_files = counter("copied_files");
  end.counters.overwritten_files = counter("overwritten_files");
  end.counters.error_files = counter("error_files");
  end.counters.skin_files = counter("skin_files");
  end.counters.non_skin_files = counter("non_skin_files");
  end.counters.thumbnails = counter("thumbnails");
  end.counters.banners = counter("banners");
  end.stopped = line.value(QStringLiteral("stopped")).toBool();
  end.elapsed_seconds =
      line.value(QStringLiteral("elapsed_seconds")).toDouble();
  end.complete = line.value(QStringLiteral("complete")).toBool();
  const QJsonValue recorded = line.value(QStringLiteral("recorded"));
  if (recorded.isObject()) {
    const QJsonObject r = recorded.toObject();
    const auto count = [&r](const char* key) {
      return static_cast<int64_t>(r.value(QLatin1String(key)).toDouble());
    };
    end.recorded = JournalEnd::Recorded{count("copy"), count("overwrite"),
                                        count("delete"), count("trash")};
  }
  return end;
}

// The suffix has 6 characters without its terminating null, so a name needs at least 7: "a.jsonl"
// passes, ".jsonl" does not. Other names starting with a dot are passed over too.
bool IsJournalName(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.size() > sizeof kSuffix - 1 && name.ends_with(kSuffix) &&
         name.front() != '.';
}

}  // namespace

fs::path JournalFolder() {
  // The XDG rules: a relative $XDG_STATE_HOME is to be ignored.
  const char* state = std::getenv("XDG_STATE_HOME");
  fs::path base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    // With HOME unset or empty the base becomes /.local/state.
    const char* home = std::getenv("HOME");
    base = fs::path(home != nullptr && home[0] != '\0' ? home : "/") /
           ".local" / "state";
  }
  return base / "vesk" / "runs";
}

std::optional<Journal> ReadJournal(const fs::path& file) {
  std::vector<JournalAction> actions;
  std::optional<Journal> journal = ReadJournal(
      file, [&actions](JournalAction&& a) { actions.push_back(std::move(a)); });
  if (journal) journal->actions = std::move(actions);
  return journal;
}

// The header is checked before any action is handed out, so every nullopt return comes before the
// first call of `each`. A caller that gets nullopt has therefore received no actions.
std::optional<Journal> ReadJournal(
    const fs::path& file, const std::function<void(JournalAction&&)>& each) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Journal journal;
  journal.file = file;
  journal.id = file.stem().string();
  std::string text;
  bool first = true;
  while (std::getline(in, text)) {
    // getline sets eof with text in hand only when it ran out of bytes before a line break. A file
    // ending in a line break instead fails on the next call and leaves the loop with `cut`
    // unchanged.
    if (in.eof()) {
      // The last line has no line break: a crash cut it, it is not read.
      journal.cut = true;
      break;
    }
    const std::optional<QJsonObject> line = ParseLine(text);
    if (first) {
      if (!line || !ReadHeader(*line, journal.header)) return std::nullopt;
      first = false;
      continue;
    }
    // A damaged line does not stop the reading: later whole lines are still delivered, with `cut`
    // telling the caller that something is missing.
    if (!line) {
      journal.cut = true;
      continue;
    }
    // Reading goes on after an end line, so a second one would replace the first.
    if (line->value(QStringLiteral("op")).toString() == QStringLiteral("end")) {
      journal.end = ReadEnd(*line);
      continue;
    }
    // A verdict a user's mark decided changed nothing on disk.
    if (line->value(QStringLiteral("op")).toString() ==
        QStringLiteral("mark")) {
      continue;
    }
    if (std::optional<JournalAction> action = ReadAction(*line)) {
      each(std::move(*action));
    } else {
      journal.cut = true;
    }
  }
  // Still waiting for the header means the file was empty or held one line with no line break.
  if (first) return std::nullopt;
  return journal;
}

namespace {

// Journals started within one second are named "<time>", "<time>-2",
// "<time>-3", ... in the order they were made: "-10" comes after "-9",
// which a comparison of the names alone would put first (and so take an
// older run for the latest).
std::pair<std::string, uint64_t> StartOrder(const std::string& id) {
  const size_t dash = id.rfind('-');
  // A lone dash belongs to the time itself, so "a-1200" gives {"a-1200", 1}, while "a-1200-10"
  // gives {"a-1200", 10} and sorts after "a-1200-9". The number 1 puts the unsuffixed id before
  // "-2". The length test allows at most 9 digits, so stoull cannot overflow.
  if (dash == std::string::npos || dash + 1 == id.size() ||
      id.find_first_not_of("0123456789", dash + 1) != std::string::npos ||
      id.size() - dash > 10 || id.find('-') == dash) {
    return {id, 1};
  }
  return {id.substr(0, dash), std::stoull(id.substr(dash + 1))};
}

}  // namespace

namespace {

// The first line of a journal and its last whole line, read by their
// positions: a journal's lines between can be many megabytes.
struct HeadAndTail {
  std::string head;
  std::string tail;   // empty when the first line is the only one
  bool more = false;  // bytes after the first line
  bool torn = false;  // the file does not end with a line break
};

// A first line longer than this is no journal's (it holds four paths).
constexpr size_t kLongestHead = size_t{1} << 20;
constexpr size_t kChunk = 4096;

// Repeats pread until the whole range is in, since one call may return less than asked. End of
// file counts as failure, so a file shortened after its size was taken never leaves part of the
// buffer unfilled.
bool ReadAt(int fd, char* buffer, size_t size, off_t at) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(fd, buffer + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<HeadAndTail> ReadHeadAndTail(const fs::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  // The size is taken once: lines that a live writer appends after this point are not looked at.
  const auto size = static_cast<size_t>(st.st_size);
  HeadAndTail read;
  char chunk[kChunk];
  size_t head_end = std::string::npos;  // the first line break
  for (size_t at = 0; at < size && head_end == std::string::npos;
       at += kChunk) {
    const size_t n = std::min(kChunk, size - at);
    // The limit is tested on the chunk's start, so the first line break has to lie within the
    // first 1 MiB, or 256 chunks.
    if (at >= kLongestHead ||
        !ReadAt(fd.get(), chunk, n, static_cast<off_t>(at)))
      return std::nullopt;
    const std::string_view piece(chunk, n);
    const size_t found = piece.find('\n');
    // With no break in the piece `found` is npos, and substr then keeps the whole piece.
    read.head.append(piece.substr(0, found));
    if (found != std::string_view::npos) head_end = at + found;
  }
  if (head_end == std::string::npos) return std::nullopt;
  read.more = size > head_end + 1;
  if (!read.more) return read;
  // The last whole line ends at the last line break; it starts after the
  // one before it, searched backwards a chunk at a time.
  std::string back;  // the bytes from `from` to the end, read so far
  size_t from = size;
  for (;;) {
    // The scan stops right after the first line, so the header is never taken for the tail. `from`
    // is still beyond that point whenever the loop repeats, so n is at least 1 and `back` is not
    // empty below.
    const size_t n = std::min(kChunk, from - (head_end + 1));
    from -= n;
    back.insert(0, n, '\0');
    if (!ReadAt(fd.get(), back.data(), n, static_cast<off_t>(from)))
      return std::nullopt;
    const size_t last_break = back.rfind('\n');
    if (last_break != std::string::npos) {
      // For "A\nB\n" the last break is at 3 and the one before at 1, so the tail is "B". For
      // "A\nB" the only break is at 1, so the tail is "A" and the journal is torn. A break at 0 is
      // handled apart because 0 - 1 would wrap to npos and find the same break again.
      const size_t start = last_break == 0 ? std::string::npos
                                           : back.rfind('\n', last_break - 1);
      // With no earlier break the line may begin in a chunk not read yet. Offset 0 of `back` is
      // its true start only once `from` has reached the end of the first line.
      if (start != std::string::npos || from == head_end + 1) {
        const size_t begin = start == std::string::npos ? 0 : start + 1;
        read.torn = back.back() != '\n';
        read.tail = back.substr(begin, last_break - begin);
        return read;
      }
    } else if (from == head_end + 1) {
      read.torn = true;  // one torn line after the first
      return read;
    }
    if (back.size() > kLongestHead) {
      // No end's line is this long: the journal is read whole instead.
      read.torn = back.back() != '\n';
      return read;
    }
  }
}

void CountOne(const JournalAction& a, RunEntry& entry) {
  switch (a.kind) {
    case Kind::kCopy:
      ++entry.copies;
      break;
    case Kind::kOverwrite:
      ++entry.overwrites;
      break;
    case Kind::kDelete:
      ++entry.deleted;
      break;
    case Kind::kTrash:
      ++entry.trashed;
      break;
    default:
      break;
  }
}

void Count(const std::vector<JournalAction>& actions, RunEntry& entry) {
  // ReadRun passes a copy of a listed entry that may already hold counts; without this reset they
  // would be added twice.
  entry.copies = entry.overwrites = entry.deleted = entry.trashed = 0;
  for (const JournalAction& a : actions) CountOne(a, entry);
  entry.counted = true;
}

// The entry of one journal from its first and last lines; nullopt when it
// is no journal.
std::optional<RunEntry> ListedEntry(const fs::path& file) {
  const std::optional<HeadAndTail> read = ReadHeadAndTail(file);
  if (!read) return std::nullopt;
  RunEntry entry;
  Journal& journal = entry.journal;
  journal.file = file;
  journal.id = file.stem().string();
  const std::optional<QJsonObject> head = ParseLine(read->head);
  if (!head || !ReadHeader(*head, journal.header)) return std::nullopt;
  journal.cut = read->torn;
  entry.has_changes = read->more;
  // An empty tail does not parse, so a journal with only a header, or with one torn line after it,
  // gets no end.
  if (const std::optional<QJsonObject> tail = ParseLine(read->tail);
      tail &&
      tail->value(QStringLiteral("op")).toString() == QStringLiteral("end")) {
    journal.end = ReadEnd(*tail);
  }
  // ListRuns needs only the `undoes` id and the end of an undo's journal, so its counts and
  // running state are left at their defaults.
  if (journal.header.kind == JournalHeader::Kind::kUndo) return entry;
  if (journal.end && journal.end->recorded) {
    const JournalEnd::Recorded& r = *journal.end->recorded;
    entry.copies = r.copies;
    entry.overwrites = r.overwrites;
    entry.deleted = r.deleted;
    entry.trashed = r.trashed;
    entry.counted = true;
    return entry;
  }
  // The lock is asked about only when there is no end line. A running journal with further lines
  // stays uncounted, and Changed() then answers from has_changes.
  entry.running = !journal.end && JournalInUse(file);
  if (!entry.running && entry.has_changes) {
    // Killed, or of an older version: only its lines say what it did.
    if (const std::optional<Journal> whole = ReadJournal(file)) {
      Count(whole->actions, entry);
    }
  } else if (!entry.has_changes) {
    entry.counted = true;
  }
  return entry;
}

}  // namespace

bool JournalInUse(const fs::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  // The zeros matter: F_OFD_GETLK requires l_pid to be 0, and a start and length of 0 cover the
  // whole file. The call takes no lock; the kernel sets l_type to F_UNLCK when nothing stands in
  // the way and otherwise describes the blocking lock. A failed open or query gives false.
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  // The writer's lock is a write lock over the whole file: a read lock
  // would meet it.
  return ::fcntl(fd.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

std::vector<RunEntry> ListRuns(const fs::path& folder) {
  std::vector<RunEntry> runs;
  std::map<std::string, RunEntry::Undo> undone;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!IsJournalName(it->path()) || !it->is_regular_file(ec)) continue;
    std::optional<RunEntry> entry = ListedEntry(it->path());
    if (!entry) continue;
    const Journal& journal = entry->journal;
    if (journal.header.kind == JournalHeader::Kind::kUndo) {
      // A new map entry starts at kNo. kDone is final: one partial and one complete undo of the
      // same run give kDone in whichever order the folder lists them.
      RunEntry::Undo& state = undone[journal.header.undoes];
      if (journal.end && journal.end->complete) {
        state = RunEntry::Undo::kDone;
      } else if (state != RunEntry::Undo::kDone) {
        state = RunEntry::Undo::kPartly;
      }
      continue;
    }
    runs.push_back(std::move(*entry));
  }
  // Directory order is arbitrary, so an undo's journal can turn up before its run's; the two are
  // matched only after the whole folder has been read.
  for (RunEntry& entry : runs) {
    const auto it = undone.find(entry.journal.id);
    if (it != undone.end()) entry.undo = it->second;
  }
  // Runs of the same second fall back to StartOrder, which compares the time text first and then
  // the suffix as a number.
  std::sort(runs.begin(), runs.end(), [](const RunEntry& a, const RunEntry& b) {
    if (a.journal.header.started_unix != b.journal.header.started_unix) {
      return a.journal.header.started_unix < b.journal.header.started_unix;
    }
    return StartOrder(a.journal.id) < StartOrder(b.journal.id);
  });
  return runs;
}

std::optional<RunEntry> ReadRun(const RunEntry& listed, bool keep_actions) {
  // Working on a copy carries over `undo` and `running`, which the journal's own lines do not
  // give, and leaves `listed` unchanged on failure.
  RunEntry entry = listed;
  if (!keep_actions) {
    entry.copies = entry.overwrites = entry.deleted = entry.trashed = 0;
    int64_t lines = 0;
    std::optional<Journal> journal =
        ReadJournal(listed.journal.file, [&entry, &lines](JournalAction&& a) {
          CountOne(a, entry);
          ++lines;
        });
    if (!journal) return std::nullopt;
    entry.counted = true;
    // This is stricter than the listing, which counts any bytes after the first line: a journal
    // holding just a header and an end line now has no changes.
    entry.has_changes = lines > 0;
    entry.journal = std::move(*journal);
    return entry;
  }
  std::optional<Journal> journal = ReadJournal(listed.journal.file);
  if (!journal) return std::nullopt;
  Count(journal->actions, entry);
  entry.has_changes = !journal->actions.empty();
  entry.journal = std::move(*journal);
  return entry;
}

// Walks from the back, so `runs` must be sorted oldest first. With A changed, B already undone and
// C without changes, the result is A. The pointer refers into `runs` and is valid only as long as
// that vector is left unchanged.
const RunEntry* LatestUndoable(const std::vector<RunEntry>& runs) {
  for (size_t i = runs.size(); i-- > 0;) {
    const RunEntry& run = runs[i];
    if (run.running) return &run;
    if (run.Changed() && run.undo != RunEntry::Undo::kDone) return &run;
  }
  return nullptr;
}

const RunEntry* FindRun(const std::vector<RunEntry>& runs,
                        const std::string& name) {
  // Ids and file names are tried across all runs first, so a plain name is settled without
  // touching the disk.
  for (const RunEntry& entry : runs) {
    if (entry.journal.id == name ||
        entry.journal.file.filename().string() == name) {
      return &entry;
    }
  }
  std::error_code ec;
  // A relative path is resolved against the working directory, and links and ".." are followed, so
  // different spellings of one journal's path compare equal.
  const fs::path wanted = fs::weakly_canonical(fs::path(name), ec);
  if (ec) return nullptr;
  for (const RunEntry& entry : runs) {
    if (fs::weakly_canonical(entry.journal.file, ec) == wanted && !ec) {
      return &entry;
    }
  }
  return nullptr;
}

void RemoveOldJournals(const fs::path& folder, int days) {
  if (days <= 0) return;
  // The product needs 64 bits: 36500 days are 3,153,600,000 seconds, more than a 32-bit int holds.
  const int64_t cutoff =
      static_cast<int64_t>(std::time(nullptr)) - int64_t{days} * 86400;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!IsJournalName(it->path())) continue;
    struct stat st;
    // lstat does not follow links, so a symbolic link is skipped instead of being judged by the
    // age of the file it points to.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    // A file written exactly at the cutoff stays.
    if (static_cast<int64_t>(st.st_mtim.tv_sec) < cutoff) {
      ::unlink(it->path().c_str());
    }
  }
}

}  // namespace vesk
