#include "settings/stored_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vesk {
namespace {

constexpr char kStoreName[] = "Tamberlo File Checker.ini";
constexpr char kSection[] = "Setting";
constexpr char kExtraSection[] = "Extra";

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return text.substr(begin, end - begin);
}

// A value as text, whatever form the INI reader gave it: a hand-edited line
// with commas comes back as a list, which is joined as it was written.
std::string ValueText(const QVariant& value) {
  if (value.typeId() == QMetaType::QStringList) {
    return value.toStringList().join(QStringLiteral(", ")).toStdString();
  }
  return value.toString().toStdString();
}

// The largest store that is read. The program's own store is well under a
// kilobyte, and two folder texts at their longest, escaped, stay far below
// this; a larger file under the store's name is not one the program wrote,
// and it is not read at all, so that a file of gigabytes costs no memory.
constexpr size_t kMaxStoreBytes = size_t{1} << 20;

// What lies under the store's name, looked at before the INI reader opens
// it: a named pipe would block the reader for ever, a folder or a looping
// link cannot be read at all, and a huge file would be read whole.
enum class StoreFile { kMissing, kRegular, kUnusable };

struct StoreBytes {
  StoreFile kind = StoreFile::kMissing;
  std::string bytes;  // the whole store, for kRegular
};

StoreBytes ReadStoreBytes(const std::string& path) {
  StoreBytes out;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return out;
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A dangling link: no store yet.
    out.kind = errno == ENOENT ? StoreFile::kMissing : StoreFile::kUnusable;
    return out;
  }
  out.kind = StoreFile::kUnusable;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= kMaxStoreBytes) {
    // One byte more than the cap is asked for, so a file that grew since
    // the fstat is still seen to be too large.
    out.bytes.resize(kMaxStoreBytes + 1);
    size_t got = 0;
    ssize_t n = 0;
    while (got < out.bytes.size() && (n = ::read(fd, out.bytes.data() + got,
                                                 out.bytes.size() - got)) > 0) {
      got += static_cast<size_t>(n);
    }
    if (n >= 0 && got <= kMaxStoreBytes) {
      out.bytes.resize(got);
      out.kind = StoreFile::kRegular;
    }
  }
  ::close(fd);
  if (out.kind != StoreFile::kRegular) out.bytes.clear();
  return out;
}

// `text` with its %XX escapes decoded, as the INI reader decodes section
// and key names.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The values of the settings section as they stand in the file, before the
// INI reader unescapes them: for each key, the text after "=" on the key's
// last line (the one the reader uses), blanks around it removed.
std::map<std::string, std::string> RawValues(const std::string& bytes) {
  std::map<std::string, std::string> values;
  bool in_section = false;
  size_t begin = 0;
  while (begin < bytes.size()) {
    size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = Trimmed(bytes.substr(begin, end - begin));
    begin = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      in_section =
          PercentDecoded(Trimmed(line.substr(1, line.size() - 2))) == kSection;
      continue;
    }
    const size_t equals = line.find('=');
    if (!in_section || equals == std::string::npos) continue;
    values[PercentDecoded(Trimmed(line.substr(0, equals)))] =
        Trimmed(line.substr(equals + 1));
  }
  return values;
}

// How the INI writer puts each of `texts` (key, text) into a store, found by
// writing them into a scratch store: its escaping is its own, and only the
// writer itself can tell it. Empty when no scratch store can be written.
std::map<std::string, std::string> WrittenForms(
    const std::vector<std::pair<std::string, std::string>>& texts) {
  QTemporaryDir scratch;
  if (!scratch.isValid()) return {};
  const QString file = scratch.filePath(QStringLiteral("scratch.ini"));
  {
    QSettings store(file, QSettings::IniFormat);
    store.beginGroup(QString::fromUtf8(kSection));
    for (const auto& [key, text] : texts) {
      store.setValue(QString::fromUtf8(key), QString::fromStdString(text));
    }
    store.endGroup();
    store.sync();
    if (store.status() != QSettings::NoError) return {};
  }
  QFile written(file);
  if (!written.open(QIODevice::ReadOnly)) return {};
  return RawValues(written.readAll().toStdString());
}

// The kind of failure behind a store that could not be written, for a
// writer that does not say: a full or read-only file system is told apart,
// anything else is a plain access error.
int SaveFailureNumber(const std::string& path) {
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  struct statvfs fs;
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &fs) == 0) {
    if (fs.f_flag & ST_RDONLY) return err::kPermissionDenied;
    if (fs.f_bavail == 0) return err::kDiskFull;
  }
  if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
    return ErrorNumberForErrno(errno);
  }
  return err::kPathFileAccess;
}

}  // namespace

std::string StoredSettingsPath() {
  return (QStandardPaths::writableLocation(
              QStandardPaths::GenericConfigLocation) +
          QLatin1Char('/') + QString::fromUtf8(kStoreName))
      .toStdString();
}

namespace {

void WriteRows(QSettings& store, const RunSettings& settings,
               std::span<const char* const> keys);

// Writes a whole new store at `path`: `fill` puts its keys into a new file
// that then replaces the old one, so that a crash never leaves half a store.
// The failure when the file cannot be written or put in place.
std::optional<Failure> WriteWholeStore(
    const std::string& path, const std::function<void(QSettings&)>& fill) {
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  std::remove(temporary.c_str());
  {
    QSettings store(QString::fromStdString(temporary), QSettings::IniFormat);
    fill(store);
    store.sync();
    if (store.status() != QSettings::NoError) {
      std::remove(temporary.c_str());
      return Failure{SaveFailureNumber(path), path + ": cannot be written"};
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    std::remove(temporary.c_str());
    return Failure{ErrorNumberForErrno(saved), path + ": " + ErrnoText(saved)};
  }
  return std::nullopt;
}

}  // namespace

bool StoredTextToInt(const std::string& text, int& value) {
  const std::string t = Trimmed(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  if (i == t.size()) return false;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    if (v > 32768) return false;
  }
  if (negative) v = -v;
  if (v < -32768 || v > 32767) return false;
  value = static_cast<int>(v);
  return true;
}

bool StoredTextToBool(const std::string& text, bool& value) {
  const std::string t = Trimmed(text);
  std::string lower;
  for (char c : t)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true") {
    value = true;
    return true;
  }
  if (lower == "false") {
    value = false;
    return true;
  }
  if (t.empty()) return false;
  char* end = nullptr;
  const double number = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return false;
  value = number != 0;
  return true;
}

namespace {

// The check boxes, the levels and the choice of pictures, read from the
// open settings section: a number must lie in its row's range.
void ReadNumbers(QSettings& store, StoredSettings& out) {
  for (const SettingRow& row : kSettingRows) {
    const QString key = QString::fromUtf8(row.key);
    if (!store.contains(key)) continue;
    const std::string text = ValueText(store.value(key));
    bool read = false;
    if (const auto* number = std::get_if<int RunSettings::*>(&row.field)) {
      int value = 0;
      read =
          StoredTextToInt(text, value) && value >= row.low && value <= row.high;
      if (read) out.settings.** number = value;
    } else if (const auto* choice =
                   std::get_if<bool RunSettings::*>(&row.field)) {
      bool value = false;
      read = StoredTextToBool(text, value);
      if (read) out.settings.** choice = value;
    } else {
      continue;  // a folder text, read on its own
    }
    if (!read) out.reset_keys.emplace_back(row.key);
  }
}

// The folder texts' keys and fields.
std::vector<std::pair<const char*, std::string RunSettings::*>> FolderRows() {
  std::vector<std::pair<const char*, std::string RunSettings::*>> rows;
  for (const SettingRow& row : kSettingRows) {
    if (const auto* text =
            std::get_if<std::string RunSettings::*>(&row.field)) {
      rows.emplace_back(row.key, *text);
    }
  }
  return rows;
}

}  // namespace

StoredSettings LoadStoredSettings() {
  StoredSettings out;
  const std::string path = StoredSettingsPath();
  const StoreBytes raw = ReadStoreBytes(path);
  switch (raw.kind) {
    case StoreFile::kMissing:
      return out;
    case StoreFile::kUnusable:
      out.reset_keys.push_back(path);
      return out;
    case StoreFile::kRegular:
      break;
  }
  QSettings store(QString::fromStdString(path), QSettings::IniFormat);
  // A file that the program never wrote (no section of ours in it, or no
  // INI at all) is thrown away as a whole, and the user hears of it once.
  if (store.status() != QSettings::NoError ||
      (!raw.bytes.empty() &&
       !store.childGroups().contains(QString::fromUtf8(kSection)))) {
    out.reset_keys.push_back(path);
    return out;
  }
  store.beginGroup(QString::fromUtf8(kSection));
  ReadNumbers(store, out);
  // A folder text is used only as it was written. The INI reader unescapes
  // backslashes, drops quotes, cuts at ";" and splits at commas, so a
  // hand-edited "C:\photos" or "/a,b" would silently become another folder:
  // such a text is reset and named instead. A text stands as it was meant
  // when the reader gives it back unchanged, or when it is exactly what the
  // writer makes of the text the reader gives (the program's own stores).
  const std::vector<std::pair<const char*, std::string RunSettings::*>>
      folder_rows = FolderRows();
  const std::map<std::string, std::string> raw_values = RawValues(raw.bytes);
  std::vector<std::pair<std::string, std::string>> unsure;
  for (const auto& [key, field] : folder_rows) {
    out.settings.*field =
        ValueText(store.value(QString::fromUtf8(key), QString()));
    const auto it = raw_values.find(key);
    if (it != raw_values.end() && it->second != out.settings.*field) {
      unsure.emplace_back(key, out.settings.*field);
    }
  }
  store.endGroup();
  if (!unsure.empty()) {
    const std::map<std::string, std::string> written = WrittenForms(unsure);
    for (const auto& [key, field] : folder_rows) {
      const auto it = written.find(key);
      if (written.empty() || it == written.end() ||
          it->second == raw_values.at(key)) {
        continue;
      }
      out.settings.*field = RunSettings().*field;
      out.reset_keys.emplace_back(key);
    }
  }
  return out;
}

StoredExtras LoadStoredExtras() {
  StoredExtras out;
  const std::string path = StoredSettingsPath();
  if (ReadStoreBytes(path).kind != StoreFile::kRegular) return out;
  QSettings store(QString::fromStdString(path), QSettings::IniFormat);
  store.beginGroup(QString::fromUtf8(kExtraSection));
  const QString key = QStringLiteral("Journal Days");
  if (store.contains(key)) {
    int days = 0;
    if (StoredTextToInt(ValueText(store.value(key)), days) && days >= 0 &&
        days <= 36500) {
      out.journal_days = days;
    } else {
      out.reset_keys.emplace_back("Journal Days");
    }
  }
  const QString cache = QStringLiteral("Tally Cache");
  if (store.contains(cache)) {
    int on = 0;
    if (StoredTextToInt(ValueText(store.value(cache)), on) &&
        (on == 0 || on == 1)) {
      out.tally_cache = on == 1;
    } else {
      out.reset_keys.emplace_back("Tally Cache");
    }
  }
  return out;
}

std::optional<Failure> SaveStoredSettings(const RunSettings& settings) {
  // The store is written whole into a new file that then replaces the old
  // one: whatever was there (a damaged file, a pipe, a link) is not merged
  // into it, and a crash never leaves half a store.
  const std::string path = StoredSettingsPath();
  return WriteWholeStore(path, [&](QSettings& store) {
    WriteRows(store, settings, kStoredSettingKeys);
    // The extra section goes over as it stands.
    if (ReadStoreBytes(path).kind == StoreFile::kRegular) {
      QSettings old(QString::fromStdString(path), QSettings::IniFormat);
      old.beginGroup(QString::fromUtf8(kExtraSection));
      for (const QString& key : old.childKeys()) {
        store.setValue(
            QString::fromUtf8(kExtraSection) + QLatin1Char('/') + key,
            old.value(key));
      }
    }
  });
}

std::string SaveFailureText(const Failure& failure) {
  // In the window's language: its installed catalogue translates each line;
  // the path and the number stay as they are.
  std::string text = QCoreApplication::translate("StoredSettings",
                                                 "設定を保存できませんでした。")
                         .toStdString() +
                     "\r\n" + StoredSettingsPath();
  switch (failure.number) {
    case err::kDiskFull:
      return text + "\r\n" +
             QCoreApplication::translate("StoredSettings",
                                         "ディスクの空き容量が不足しています")
                 .toStdString();
    case err::kPermissionDenied:
      return text + "\r\n" +
             QCoreApplication::translate("StoredSettings",
                                         "書き込みが許可されていません")
                 .toStdString();
    default:
      return text + "\r\n(Error №" + std::to_string(failure.number) + ")";
  }
}

namespace {

// The stored text of one key.
QString StoredText(const RunSettings& settings, const std::string& key) {
  for (const SettingRow& row : kSettingRows) {
    if (key != row.key) continue;
    if (const auto* number = std::get_if<int RunSettings::*>(&row.field)) {
      return QString::number(settings.**number);
    }
    if (const auto* choice = std::get_if<bool RunSettings::*>(&row.field)) {
      return settings.**choice ? QStringLiteral("True")
                               : QStringLiteral("False");
    }
    return QString::fromStdString(
        settings.*std::get<std::string RunSettings::*>(row.field));
  }
  return {};
}

void WriteRows(QSettings& store, const RunSettings& settings,
               std::span<const char* const> keys) {
  store.beginGroup(QString::fromUtf8(kSection));
  for (const char* key : keys) {
    store.setValue(QString::fromUtf8(key), StoredText(settings, key));
  }
  store.endGroup();
}

}  // namespace

std::optional<Failure> SaveStoredSettingKeys(
    const RunSettings& settings, std::span<const char* const> keys) {
  const std::string path = StoredSettingsPath();
  const StoreBytes raw = ReadStoreBytes(path);
  const Failure not_ours{err::kPathFileAccess,
                         path + ": holds no settings store to keep"};
  if (raw.kind == StoreFile::kUnusable) return not_ours;
  std::vector<std::pair<QString, QVariant>> kept;
  if (raw.kind == StoreFile::kRegular) {
    QSettings old(QString::fromStdString(path), QSettings::IniFormat);
    // A file the loader would throw away as a whole is not ours to keep
    // half of.
    if (old.status() != QSettings::NoError ||
        (!raw.bytes.empty() &&
         !old.childGroups().contains(QString::fromUtf8(kSection)))) {
      return not_ours;
    }
    for (const QString& key : old.allKeys()) {
      kept.emplace_back(key, old.value(key));
    }
  }
  return WriteWholeStore(path, [&](QSettings& store) {
    for (const auto& [key, value] : kept) store.setValue(key, value);
    WriteRows(store, settings, keys);
  });
}

}  // namespace vesk
