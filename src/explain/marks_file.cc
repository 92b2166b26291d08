/*
 * Keeps the marks of one picture tree in a small text file and answers, for a path, which mark
 * still holds. MarksKeyOf gives the tree's folder one spelling, and MarksFileOf turns that into a
 * file name, so readers and writers must use the same key to meet in the same file. WriteMarks and
 * ReadMarks share a format of one line per mark, its words split by blanks. MarkLookup loads the
 * marks once, then checks each file it is asked about against the version kept with its mark.
 */
#include "explain/marks_file.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <utility>

#include "fileutil/folder_tree.h"

namespace vesk {
namespace {

// ReadMarks needs no special case for this line: its first word is `#`, which matches no known
// word.
constexpr char kHeader[] = "# vesk-tune marks";

// Names are bytes: percent-encoding keeps every byte, blanks and line
// breaks included, on one line of plain text.
QByteArray Encoded(const std::string& bytes) {
  // The slash is left as it is for readability: `a b/c.jpg` becomes `a%20b/c.jpg`. With no blank
  // left in a name, ReadMarks can split lines at blanks.
  return QByteArray::fromStdString(bytes).toPercentEncoding("/");
}

std::string Decoded(const QByteArray& text) {
  return QByteArray::fromPercentEncoding(text).toStdString();
}

// "device inode size mtime_s mtime_ns ctime_s ctime_ns".
QByteArray VersionText(const FileVersion& v) {
  // Seven numbers of at most 20 characters, six blanks and the closing zero take 147 bytes, so
  // nothing is truncated.
  char buffer[200];
  std::snprintf(buffer, sizeof buffer,
                "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64
                " %" PRId64 " %" PRId64,
                v.device, v.inode, v.size, v.mtime_seconds, v.mtime_nanoseconds,
                v.ctime_seconds, v.ctime_nanoseconds);
  return buffer;
}

std::optional<FileVersion> ParsedVersion(const QList<QByteArray>& words) {
  // Nine words: the kind, the name and the seven numbers in VersionText's order. A mark without a
  // version has two. One unreadable number drops the whole version, since half of one could not be
  // compared.
  if (words.size() != 9) return std::nullopt;
  bool ok[7];
  FileVersion v;
  v.device = words[2].toULongLong(&ok[0]);
  v.inode = words[3].toULongLong(&ok[1]);
  v.size = words[4].toLongLong(&ok[2]);
  v.mtime_seconds = words[5].toLongLong(&ok[3]);
  v.mtime_nanoseconds = words[6].toLongLong(&ok[4]);
  v.ctime_seconds = words[7].toLongLong(&ok[5]);
  v.ctime_nanoseconds = words[8].toLongLong(&ok[6]);
  for (const bool read : ok) {
    if (!read) return std::nullopt;
  }
  return v;
}

}  // namespace

std::filesystem::path MarksFileOf(const std::string& folder) {
  // The digest gives a name of fixed length without slashes, however long the folder's path. It is
  // taken over the exact bytes, so `/a` and `/a/` have different files.
  const QByteArray digest = QCryptographicHash::hash(
      QByteArray::fromStdString(folder), QCryptographicHash::Sha1);
  // Named for the tuning window, whichever program asks.
  const QString path =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
      QStringLiteral("/vesk-tune/marks/") +
      QString::fromLatin1(digest.toHex()) + QStringLiteral(".marks");
  return path.toStdString();
}

KeptMarks ReadMarks(const std::string& folder) {
  KeptMarks marks;
  QFile file(QString::fromStdString(MarksFileOf(folder).string()));
  if (!file.open(QIODevice::ReadOnly)) return marks;
  // Marks count only after a folder line that matches, which is why WriteMarks puts that line
  // first.
  bool ours = false;
  while (!file.atEnd()) {
    const QList<QByteArray> words = file.readLine().trimmed().split(' ');
    if (words.size() < 2) continue;
    const QByteArray& word = words[0];
    const std::string value = Decoded(words[1]);
    if (word == "folder") {
      // Two folders whose digests meet would read each other's marks.
      ours = value == folder;
    } else if (ours && (word == "skin" || word == "nonskin")) {
      // A name listed twice keeps its last mark.
      marks[value] = {word == "skin" ? MarkKind::kSkin : MarkKind::kNotSkin,
                      ParsedVersion(words)};
    }
  }
  return marks;
}

bool WriteMarks(const std::string& folder, const KeptMarks& marks) {
  const QString path = QString::fromStdString(MarksFileOf(folder).string());
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  // QSaveFile writes to a temporary file; leaving before commit() keeps the old marks. A failed
  // write makes commit() return false, so the writes are not checked one by one.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(kHeader);
  file.write("\nfolder " + Encoded(folder) + "\n");
  for (const auto& [relative, mark] : marks) {
    QByteArray line = mark.kind == MarkKind::kSkin ? "skin " : "nonskin ";
    line += Encoded(relative);
    if (mark.version) line += " " + VersionText(*mark.version);
    file.write(line + "\n");
  }
  return file.commit();
}

std::string MarksKeyOf(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) absolute = folder;
  return WithTrailingSeparator(absolute).native();
}

MarkLookup::MarkLookup(const std::filesystem::path& target)
    : MarkLookup(MarksKeyOf(target), ReadMarks(MarksKeyOf(target))) {}

MarkLookup::MarkLookup(std::string key, KeptMarks marks)
    : key_(std::move(key)), marks_(std::move(marks)) {}

std::optional<bool> MarkLookup::operator()(const std::filesystem::path& path) {
  // With the key `/data/in/`, the path `/data/in/a/b.jpg` is looked up as `a/b.jpg`. A path that
  // does not begin with the key is made absolute and tried again; the separator MarksKeyOf adds to
  // it is stripped before the lookup.
  std::string full = path.native();
  if (full.compare(0, key_.size(), key_) != 0) full = MarksKeyOf(path);
  while (!full.empty() && full.back() == '/') full.pop_back();
  if (full.compare(0, key_.size(), key_) != 0) return std::nullopt;
  const auto found = marks_.find(full.substr(key_.size()));
  if (found == marks_.end()) return std::nullopt;
  const KeptMark& mark = found->second;
  if (!mark.version) {
    ignored_.push_back({path, "the file was not recorded with its mark"});
    return std::nullopt;
  }
  // A file that cannot be looked at has no version, which differs from the one kept, so its mark
  // is ignored as well.
  if (VersionNow(path) != mark.version) {
    ignored_.push_back({path, "the file changed since it was marked"});
    return std::nullopt;
  }
  return mark.kind == MarkKind::kSkin;
}

std::optional<FileVersion> VersionNow(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return VersionOf(st);
}

}  // namespace vesk
