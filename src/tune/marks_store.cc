#include "tune/marks_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace vesk::tune {
namespace {

constexpr char kHeader[] = "# vesk-tune marks";

// Names are bytes: percent-encoding keeps every byte, blanks and line
// breaks included, on one line of plain text.
QByteArray Encoded(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toPercentEncoding("/");
}

std::string Decoded(const QByteArray& text) {
  return QByteArray::fromPercentEncoding(text).toStdString();
}

}  // namespace

QString MarksFilePath(const std::string& folder) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArray::fromStdString(folder), QCryptographicHash::Sha1);
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/marks/") + QString::fromLatin1(digest.toHex()) +
         QStringLiteral(".marks");
}

MarkMap LoadMarks(const std::string& folder) {
  MarkMap marks;
  QFile file(MarksFilePath(folder));
  if (!file.open(QIODevice::ReadOnly)) return marks;
  bool ours = false;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0) continue;
    const QByteArray word = line.left(blank);
    const std::string value = Decoded(line.mid(blank + 1));
    if (word == "folder") {
      // Two folders whose digests meet would read each other's marks.
      ours = value == folder;
    } else if (ours && word == "skin") {
      marks[value] = Mark::kSkin;
    } else if (ours && word == "nonskin") {
      marks[value] = Mark::kNotSkin;
    }
  }
  return marks;
}

bool SaveMarks(const std::string& folder, const MarkMap& marks) {
  const QString path = MarksFilePath(folder);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(kHeader);
  file.write("\nfolder " + Encoded(folder) + "\n");
  for (const auto& [relative, mark] : marks) {
    if (mark == Mark::kNone) continue;
    file.write(mark == Mark::kSkin ? "skin " : "nonskin ");
    file.write(Encoded(relative) + "\n");
  }
  return file.commit();
}

MarkMap MarksOf(const JudgedList& list) {
  MarkMap marks;
  for (int64_t i = 0; i < list.size(); ++i) {
    if (list.mark(i) != Mark::kNone) marks[list.RelativePath(i)] = list.mark(i);
  }
  return marks;
}

}  // namespace vesk::tune
