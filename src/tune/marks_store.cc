#include "tune/marks_store.h"

#include "explain/marks_file.h"

namespace vesk::tune {

QString MarksFilePath(const std::string& folder) {
  return QString::fromStdString(MarksFileOf(folder).native());
}

MarkMap LoadMarks(const std::string& folder) {
  MarkMap marks;
  for (const auto& [relative, kept] : ReadMarks(folder)) {
    marks[relative] =
        kept.kind == MarkKind::kSkin ? Mark::kSkin : Mark::kNotSkin;
  }
  return marks;
}

bool SaveMarks(const std::string& folder, const MarkMap& marks) {
  // A mark keeps the identity of the file it was set on; a new or changed
  // mark takes the file's identity now, so that a run can tell a file that
  // changed after it was marked.
  const KeptMarks before = ReadMarks(folder);
  KeptMarks kept;
  for (const auto& [relative, mark] : marks) {
    if (mark == Mark::kNone) continue;
    const MarkKind kind =
        mark == Mark::kSkin ? MarkKind::kSkin : MarkKind::kNotSkin;
    const auto old = before.find(relative);
    if (old != before.end() && old->second.kind == kind &&
        old->second.version) {
      kept[relative] = old->second;
    } else {
      kept[relative] = {kind, VersionNow(folder + relative)};
    }
  }
  return WriteMarks(folder, kept);
}

}  // namespace vesk::tune
