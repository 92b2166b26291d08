#include "journal/journal_writer.h"

#include <sys/stat.h>

#include <QJsonObject>

namespace vesk {

namespace fs = std::filesystem;

namespace {

QJsonObject Line(const char* op) {
  QJsonObject line;
  line.insert(QStringLiteral("op"), QLatin1String(op));
  return line;
}

void PutVersion(QJsonObject& line, int64_t size, int64_t seconds,
                int64_t nanoseconds) {
  line.insert(QStringLiteral("size"), static_cast<qint64>(size));
  line.insert(QStringLiteral("mtime_s"), static_cast<qint64>(seconds));
  line.insert(QStringLiteral("mtime_ns"), static_cast<qint64>(nanoseconds));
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
  file_.Append(line, true);
}

void RunJournal::Copied(const fs::path& source, const fs::path& target,
                        const FileVersion& version, const ContentHash& hash) {
  QJsonObject line = Line("copy");
  PutPath(line, "source", source);
  PutPath(line, "target", target);
  PutVersion(line, version.size, version.mtime_seconds,
             version.mtime_nanoseconds);
  line.insert(QStringLiteral("hash"), HashText(hash));
  Put(line);
}

void RunJournal::Overwrote(const fs::path& source, const fs::path& target,
                           const ContentHash& hash) {
  QJsonObject line = Line("overwrite");
  PutPath(line, "source", source);
  PutPath(line, "target", target);
  // The copy has just been given its name and carries the source's size and
  // modification time: what a restore of the source gives it back.
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    PutVersion(line, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  line.insert(QStringLiteral("hash"), HashText(hash));
  Put(line);
}

void RunJournal::Put(const QJsonObject& line) {
  if (holding_) {
    held_.push_back(line);
  } else {
    file_.Append(line, false);
  }
}

void RunJournal::WriteHeldLines() {
  holding_ = false;
  std::vector<QJsonObject> lines = std::move(held_);
  held_.clear();
  file_.AppendAll(lines, false);
}

void RunJournal::WillDelete(const fs::path& source, const fs::path& copy) {
  QJsonObject line = Line("delete");
  PutPath(line, "source", source);
  PutPath(line, "copy", copy);
  // Write-ahead: on disk, with the copy's line before it, before the source
  // goes.
  file_.Append(line, true);
}

std::function<void()> RunJournal::WillPlace(
    const std::vector<Placement>& placements) {
  std::vector<QJsonObject> lines;
  for (const Placement& placement : placements) {
    QJsonObject& line = lines.emplace_back(Line("will-copy"));
    PutPath(line, "source", placement.source);
    PutPath(line, "target", placement.target);
  }
  file_.AppendAll(lines, false);
  return file_.Syncer();
}

void RunJournal::WillDeleteAll(const std::vector<Deletion>& deletions) {
  std::vector<QJsonObject> lines;
  for (const Deletion& deletion : deletions) {
    QJsonObject& line = lines.emplace_back(Line("delete"));
    PutPath(line, "source", deletion.source);
    PutPath(line, "copy", deletion.copy);
  }
  // One flush for them all: before any of them goes.
  file_.AppendAll(lines, true);
}

void RunJournal::MadeFolder(const fs::path& folder) {
  QJsonObject line = Line("mkdir");
  PutPath(line, "folder", folder);
  file_.Append(line, false);
}

void RunJournal::Trashed(const fs::path& source, const fs::path& in_trash) {
  QJsonObject line = Line("trash");
  PutPath(line, "source", source);
  PutPath(line, "trashed", in_trash);
  file_.Append(line, true);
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
  file_.Append(line, true);
  file_.Close();
}

}  // namespace vesk
