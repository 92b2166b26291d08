#include "settings/stored_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk {
namespace {

constexpr char kStoreName[] = "Tamberlo File Checker.ini";
constexpr char kSection[] = "Setting";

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

struct IntRow {
  const char* key;
  int RunSettings::*field;
  int low;
  int high;
};

// Rows 1 to 10: a check box accepts 0, 1 and 2 (greyed), a scroll bar its
// range.
constexpr IntRow kIntRows[10] = {
    {"Tamberlo Check", &RunSettings::skin_check, 0, 2},
    {"File Delete", &RunSettings::delete_source, 0, 2},
    {"Banner Check", &RunSettings::banner_check, 0, 2},
    {"Sumnail Check", &RunSettings::thumbnail_check, 0, 2},
    {"OverWrite Check", &RunSettings::confirm_overwrite, 0, 2},
    {"Permit Level", &RunSettings::permit_level, 5, 20},
    {"Determine Level", &RunSettings::determine_level, 1, 20},
    {"Accuracy Level", &RunSettings::accuracy_level, 1, 40},
    {"Sumnail Level", &RunSettings::thumbnail_level, 1, 300},
    {"Banner Level", &RunSettings::banner_level, 15, 50},
};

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

}  // namespace

std::string StoredSettingsPath() {
  return (QStandardPaths::writableLocation(
              QStandardPaths::GenericConfigLocation) +
          QLatin1Char('/') + QString::fromUtf8(kStoreName))
      .toStdString();
}

namespace {

void WriteRows(QSettings& store, const RunSettings& settings);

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
  for (const IntRow& row : kIntRows) {
    const QString key = QString::fromUtf8(row.key);
    if (!store.contains(key)) continue;
    int value = 0;
    if (StoredTextToInt(ValueText(store.value(key)), value) &&
        value >= row.low && value <= row.high) {
      out.settings.*row.field = value;
    } else {
      out.reset_keys.emplace_back(row.key);
    }
  }
  const QString move_key = QStringLiteral("Move Tamberlo");
  if (store.contains(move_key)) {
    bool value = false;
    if (StoredTextToBool(ValueText(store.value(move_key)), value)) {
      out.settings.move_non_skin = value;
    } else {
      out.reset_keys.emplace_back("Move Tamberlo");
    }
  }
  out.settings.destination_folder =
      ValueText(store.value(QStringLiteral("Shift Folder"), QString()));
  out.settings.target_folder =
      ValueText(store.value(QStringLiteral("Object Folder"), QString()));
  store.endGroup();
  return out;
}

void SaveStoredSettings(const RunSettings& settings) {
  // The store is written whole into a new file that then replaces the old
  // one: whatever was there (a damaged file, a pipe, a link) is not merged
  // into it, and a crash never leaves half a store.
  const std::string path = StoredSettingsPath();
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  std::remove(temporary.c_str());
  {
    QSettings store(QString::fromStdString(temporary), QSettings::IniFormat);
    WriteRows(store, settings);
    store.sync();
    if (store.status() != QSettings::NoError) {
      std::remove(temporary.c_str());
      return;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
  }
}

namespace {

void WriteRows(QSettings& store, const RunSettings& settings) {
  store.beginGroup(QString::fromUtf8(kSection));
  for (const IntRow& row : kIntRows) {
    store.setValue(QString::fromUtf8(row.key),
                   QString::number(settings.*row.field));
  }
  store.setValue(QStringLiteral("Move Tamberlo"),
                 settings.move_non_skin ? QStringLiteral("True")
                                        : QStringLiteral("False"));
  store.setValue(QStringLiteral("Shift Folder"),
                 QString::fromStdString(settings.destination_folder));
  store.setValue(QStringLiteral("Object Folder"),
                 QString::fromStdString(settings.target_folder));
  store.endGroup();
}

}  // namespace

}  // namespace vesk
