/*
 * Records a run as it happens, one JSON line per event, through one JournalFile. Started opens the
 * file and must come first; Ended writes the totals and closes it. While holding_ is set, Put
 * keeps the lines of copies and overwrites in memory until WriteHeldLines, but lines of other
 * kinds go straight to the file. Held lines must therefore be written before a deletion that
 * relies on them, and before Ended, which does not write them itself.
 */
#include "journal/journal_writer.h"

#include <sys/stat.h>

#include <QJsonObject>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// The start and end lines are built as a QJsonObject because they hold strings, booleans and
// nested objects, for which JournalLine has no methods.
QJsonObject Line(const char* op) {
  QJsonObject line;
  line.insert(QStringLiteral("op"), QLatin1String(op));
  return line;
}

}  // namespace

void RunJournal::Started(const RunSettings& settings) {
  RemoveOldJournals(options_.folder, options_.keep_days);
  const JournalTime now = JournalTimeNow();
  file_ = JournalFile::Create(options_.folder, now.stem);
  QJsonObject line = Line("start");
  line.insert(QLatin1String(kFormatKey), kFormat);
  line.insert(QStringLiteral("kind"), QStringLiteral("run"));
  line.insert(QStringLiteral("version"),
              QString::fromStdString(options_.version));
  line.insert(QStringLiteral("started"), QString::fromStdString(now.iso));
  line.insert(QStringLiteral("started_unix"),
              static_cast<qint64>(now.unix_seconds));
  PutPath(line, "target", settings.target_folder);
  PutPath(line, "destination", settings.destination_folder);
  line.insert(QStringLiteral("settings"), SettingsObject(settings));
  line.insert(QStringLiteral("trash"), options_.trash);
  line.insert(QStringLiteral("destination_made"), options_.destination_made);
  // Create made the file's name durable; this flush does the same for its first line, so both are
  // on disk when Started returns.
  file_.Append(line, true);
}

void RunJournal::Copied(const fs::path& source, const fs::path& target,
                        const FileVersion& version, const ContentHash& hash) {
  Put(JournalLine("copy")
          .Path("source", source)
          .Path("target", target)
          .Int("size", version.size)
          .Int("mtime_s", version.mtime_seconds)
          .Int("mtime_ns", version.mtime_nanoseconds)
          .Hash("hash", hash),
      &JournalEnd::Recorded::copies);
}

void RunJournal::Overwrote(const fs::path& source, const fs::path& target,
                           const ContentHash& hash,
                           const std::optional<ReplacedFile>& replaced) {
  JournalLine line("overwrite");
  line.Path("source", source).Path("target", target);
  // The copy has just been given its name and carries the source's size and
  // modification time: what a restore of the source gives it back.
  struct stat st;
  // lstat looks at the name itself, so a link is not taken for the copy. If it fails or finds no
  // regular file, the line goes out without size and time instead of stopping the run.
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    line.Int("size", st.st_size)
        .Int("mtime_s", st.st_mtim.tv_sec)
        .Int("mtime_ns", st.st_mtim.tv_nsec);
  }
  // What the file was before: its mode and time come back with an undo.
  if (replaced) {
    line.Int("old_mode", replaced->mode)
        .Int("old_mtime_s", replaced->mtime_seconds)
        .Int("old_mtime_ns", replaced->mtime_nanoseconds);
  }
  Put(line.Hash("hash", hash), &JournalEnd::Recorded::overwrites);
}

// The member pointer picks the counter, copies or overwrites. It goes up after the append, so a
// line whose write threw is not counted.
void RunJournal::Put(JournalLine& line, int64_t JournalEnd::Recorded::*count) {
  if (holding_) {
    held_ += line.Finish();
    ++(held_counts_.*count);
  } else {
    file_.Append(line.Finish(), false);
    ++(recorded_.*count);
  }
}

void RunJournal::WriteHeldLines() {
  // The hold ends and the held state is emptied before the write, so a throw cannot make a second
  // call write the same lines twice. The counts join recorded_ only after the write: with 3 copies
  // and 1 overwrite held, a failure adds neither.
  holding_ = false;
  const std::string lines = std::move(held_);
  held_.clear();
  const JournalEnd::Recorded held = held_counts_;
  held_counts_ = {};
  file_.Append(lines, false);
  recorded_.copies += held.copies;
  recorded_.overwrites += held.overwrites;
}

void RunJournal::WillDelete(const fs::path& source, const fs::path& copy) {
  // Write-ahead: on disk, with the copy's line before it, before the source
  // goes.
  file_.Append(
      JournalLine("delete").Path("source", source).Path("copy", copy).Finish(),
      true);
  ++recorded_.deleted;
}

std::function<void()> RunJournal::WillPlace(
    const std::vector<Placement>& placements) {
  std::string lines;
  for (const Placement& placement : placements) {
    lines += JournalLine("will-copy")
                 .Path("source", placement.source)
                 .Path("target", placement.target)
                 .Finish();
  }
  // Written but not yet flushed: the lines are sure to be on disk only once the returned function
  // has run. They are not counted in recorded_.
  file_.Append(lines, false);
  return file_.Syncer();
}

namespace {

// The "delete" lines of `deletions`, one after another.
std::string DeletionLines(const std::vector<RunRecorder::Deletion>& deletions) {
  std::string lines;
  for (const RunRecorder::Deletion& deletion : deletions) {
    lines += JournalLine("delete")
                 .Path("source", deletion.source)
                 .Path("copy", deletion.copy)
                 .Finish();
  }
  return lines;
}

}  // namespace

void RunJournal::WillDeleteAll(const std::vector<Deletion>& deletions) {
  const std::string lines = DeletionLines(deletions);
  // One flush for them all: before any of them goes.
  file_.Append(lines, true);
  recorded_.deleted += static_cast<int64_t>(deletions.size());
}

std::function<void()> RunJournal::WillDeleteLater(
    const std::vector<Deletion>& deletions) {
  const std::string lines = DeletionLines(deletions);
  // Unlike WillDeleteAll, this leaves the flush to the caller, who must run the returned function
  // before deleting any of these sources. The count rises at once, since it is of lines and not of
  // files gone.
  file_.Append(lines, false);
  recorded_.deleted += static_cast<int64_t>(deletions.size());
  return file_.Syncer();
}

void RunJournal::MadeFolder(const fs::path& folder) {
  file_.Append(JournalLine("mkdir").Path("folder", folder).Finish(), false);
}

void RunJournal::VerdictFromMark(const fs::path& picture, bool skin) {
  // A line that cannot be written costs only this record: what the run
  // changes is recorded in lines of its own, which do stop it.
  try {
    // If the failed write got part of the line out, JournalFile remembers it and the next Append
    // ends the fragment first, so later lines stay readable.
    file_.Append(JournalLine("mark")
                     .Path("source", picture)
                     .Int("skin", skin ? 1 : 0)
                     .Finish(),
                 false);
  } catch (...) {  // NOLINT(bugprone-empty-catch): see above
  }
}

void RunJournal::Trashed(const fs::path& source, const fs::path& in_trash) {
  file_.Append(JournalLine("trash")
                   .Path("source", source)
                   .Path("trashed", in_trash)
                   .Finish(),
               true);
  ++recorded_.trashed;
}

void RunJournal::Ended(const RunResult& result) {
  const RunCounters& c = result.counters;
  QJsonObject counters;
  counters.insert(QStringLiteral("total_files"),
                  static_cast<qint64>(c.total_files));
  counters.insert(QStringLiteral("copied_files"),
                  static_cast<qint64>(c.copied_files));
  counters.insert(QStringLiteral("overwritten_files"),
                  static_cast<qint64>(c.overwritten_files));
  counters.insert(QStringLiteral("error_files"),
                  static_cast<qint64>(c.error_files));
  counters.insert(QStringLiteral("skin_files"),
                  static_cast<qint64>(c.skin_files));
  counters.insert(QStringLiteral("non_skin_files"),
                  static_cast<qint64>(c.non_skin_files));
  counters.insert(QStringLiteral("thumbnails"),
                  static_cast<qint64>(c.thumbnails));
  counters.insert(QStringLiteral("banners"), static_cast<qint64>(c.banners));
  QJsonObject line = Line("end");
  line.insert(QStringLiteral("counters"), counters);
  line.insert(QStringLiteral("stopped"), result.stopped);
  line.insert(QStringLiteral("elapsed_seconds"), result.elapsed_seconds);
  // What the lines above hold, so that a listing need not read them.
  QJsonObject recorded;
  recorded.insert(QStringLiteral("copy"),
                  static_cast<qint64>(recorded_.copies));
  recorded.insert(QStringLiteral("overwrite"),
                  static_cast<qint64>(recorded_.overwrites));
  recorded.insert(QStringLiteral("delete"),
                  static_cast<qint64>(recorded_.deleted));
  recorded.insert(QStringLiteral("trash"),
                  static_cast<qint64>(recorded_.trashed));
  line.insert(QStringLiteral("recorded"), recorded);
  // The end line is flushed before Close gives up the descriptor and the lock with it, so whoever
  // finds the lock free after a normal end also finds this line. Functions from WillPlace and
  // WillDeleteLater must have finished by then, as they use the same descriptor.
  file_.Append(line, true);
  file_.Close();
}

}  // namespace vesk
