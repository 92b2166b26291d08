// The pieces every journal shares: a file that only grows, a line at a
// time, and the fields of its lines (paths as exact bytes, content hashes,
// the thirteen settings). Used by the run's journal and by the undo's.
#pragma once

#include <QJsonObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fileutil/unique_fd.h"
#include "journal/journal.h"

namespace vesk {

// A journal being written: created new (never over another file), locked
// for as long as it is open so that an undo can tell a run still going from
// one that ended, and written one whole line per call.
class JournalFile {
 public:
  JournalFile() = default;
  // Creates "<stem>.jsonl" in `folder` (made when missing, private to the
  // user), or "<stem>-2.jsonl" and so on when the name is taken, and makes
  // its name durable. Throws VeskError when it cannot.
  static JournalFile Create(const std::filesystem::path& folder,
                            const std::string& stem);

  bool open() const { return fd_.valid(); }
  const std::filesystem::path& path() const { return path_; }
  std::string id() const;

  // Appends `line` and a line break in one write; with `durable`, on disk
  // (with every earlier line) before it returns. Throws VeskError.
  void Append(const QJsonObject& line, bool durable);
  // Appends `lines`, whole lines each ended by its line break, in as few
  // writes as the system takes; with `durable`, on disk when it returns.
  void Append(std::string_view lines, bool durable);
  void Close() { fd_.reset(); }
  // A call that puts every line written so far on disk, which may be made
  // on another thread while more lines are written, until Close. Throws
  // VeskError when it cannot.
  std::function<void()> Syncer() const;

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
  bool torn_ = false;  // the last write stopped within its line
};

// The local time now as "YYYYMMDD-HHMMSS" (a journal's stem) and as ISO
// 8601 with the offset, and its seconds.
struct JournalTime {
  std::string stem;
  std::string iso;
  int64_t unix_seconds = 0;
};
JournalTime JournalTimeNow();

// A path under `key`: its text in UTF-8 when it is valid UTF-8, else the
// readable form (U+FFFD for the bytes that are not) and the exact bytes,
// percent-encoded, under "<key>_bytes".
void PutPath(QJsonObject& line, const char* key,
             const std::filesystem::path& path);
// The path under `key` as PutPath or JournalLine::Path wrote it; nullopt
// when missing.
std::optional<std::filesystem::path> GetPath(const QJsonObject& line,
                                             const char* key);

// The hash 32 hexadecimal digits spell; nullopt for any other text.
std::optional<ContentHash> ParseHash(const QString& text);

// A line built straight as its JSON text, the fields in the order they are
// put, for the lines a run writes for every copy: as a QJsonObject turned
// into a QJsonDocument, their building took a third of the time of the
// thread that names the copies. A journal reads them as it reads any line.
class JournalLine {
 public:
  explicit JournalLine(std::string_view op);
  JournalLine& Int(std::string_view key, int64_t value);
  JournalLine& Path(std::string_view key, const std::filesystem::path& path);
  JournalLine& Hash(std::string_view key, const ContentHash& hash);
  // The whole line, ended by its line break, for JournalFile::Append; the
  // builder is spent.
  std::string Finish();

 private:
  void Key(std::string_view key);
  void Text(std::string_view utf8);  // quoted, valid UTF-8 only

  std::string text_;
};

QJsonObject SettingsObject(const RunSettings& settings);
RunSettings SettingsFrom(const QJsonObject& object);

// The fields a line shares (op and the journal's format) on an object.
inline constexpr char kFormatKey[] = "vesk_journal";
inline constexpr int kFormat = 1;

}  // namespace vesk
