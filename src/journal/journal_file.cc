/*
 * Keeps a journal as a file of one JSON object per line, which is appended to and not rewritten.
 * JournalFile::Create claims a new name and locks the file, both forms of Append end in one write
 * loop, and Syncer hands out a later flush. Lines come from a QJsonObject or from JournalLine,
 * which writes the JSON text itself; PutPath and JournalLine::Path must agree on keys and escapes,
 * because GetPath reads what either wrote. SettingsObject and SettingsFrom turn a run's settings
 * into an object and back.
 */
#include "journal/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include "base/error.h"
#include "base/text.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Every printable ASCII character but "%" stays as it is, so that the exact
// bytes of a name are still readable where they can be.
const QByteArray kKeptAsIs =
    QByteArrayLiteral(" !\"#$&'()*+,/:;<=>?@[\\]^`{|}");

constexpr char kHex[] = "0123456789abcdef";

// A path that is not UTF-8 is written twice: as readable text under its key,
// and exactly, percent-encoded, under the key with this added, which
// GetPath prefers.
constexpr char kExactSuffix[] = "_bytes";

// "%" itself becomes "%25", which keeps the decoding in GetPath exact: the bytes "a%" and 0xFF
// give "a%25%FF", plain ASCII.
QByteArray ExactBytes(const QByteArray& raw) {
  return raw.toPercentEncoding(kKeptAsIs);
}

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

void MakeFolder(const fs::path& folder) {
  std::error_code ec;
  // An error here goes unread: without its parent the mkdir below fails too and reports it. A
  // folder already there keeps the mode it has.
  fs::create_directories(folder.parent_path(), ec);
  // The journals name the user's files: the folder is the user's alone.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    ThrowErrno(errno, "cannot create the journal folder " + Quote(folder));
  }
}

}  // namespace

JournalFile JournalFile::Create(const fs::path& folder,
                                const std::string& stem) {
  MakeFolder(folder);
  // Held open so that each openat and the final fsync act on the same folder, even if its path is
  // renamed meanwhile.
  const UniqueFd dir(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir)
    ThrowErrno(errno, "cannot open the journal folder " + Quote(folder));
  JournalFile file;
  for (int n = 1;; ++n) {
    const std::string name =
        stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".jsonl";
    // O_EXCL makes the test for a taken name and the creation one step: two runs with the stem "s"
    // get "s.jsonl" and "s-2.jsonl", not one shared file.
    file.fd_ = UniqueFd(::openat(
        dir.get(), name.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.fd_) {
      file.path_ = folder / name;
      break;
    }
    if (errno != EEXIST || n >= 1000) {
      ThrowErrno(errno, "cannot create a journal in " + Quote(folder));
    }
  }
  // l_start and l_len stay 0, which locks the whole file however far it grows. The lock belongs to
  // this open file, so closing another descriptor of the same journal in this process does not
  // drop it, as it would a classic fcntl lock.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Where the file system has no such locks, an undo cannot tell a running
  // run from an ended one by the lock alone; it still sees the missing end.
  ::fcntl(file.fd_.get(), F_OFD_SETLK, &lock);
  // Flushing a file need not flush its entry in the folder, so a crash could lose the name without
  // this. EINVAL passes: some file systems cannot flush a folder.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) {
    ThrowErrno(errno, "cannot write the journal folder " + Quote(folder));
  }
  return file;
}

std::string JournalFile::id() const { return path_.stem().string(); }

void JournalFile::Append(const QJsonObject& line, bool durable) {
  QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact);
  bytes.append('\n');
  Append(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
         durable);
}

void JournalFile::Append(std::string_view lines, bool durable) {
  // Empty text means no flush either, and no error for a closed file; RunJournal::WriteHeldLines
  // comes here with it when nothing was held.
  if (lines.empty()) return;
  std::string ended;
  // A line a failed write left half-written is ended first, so that it
  // costs only itself when the journal is read.
  if (torn_) {
    // The view is pointed at ended, which is declared outside this block because the loop below
    // still reads it. If {"op":"co was left behind, the line break closes it and the new lines
    // start clean.
    ended.reserve(lines.size() + 1);
    ended.append(1, '\n').append(lines);
    lines = ended;
  }
  const auto what = [this] {
    return "cannot write the journal " + Quote(path_);
  };
  if (!fd_) throw VeskError(err::kPathFileAccess, what() + ": closed");
  size_t done = 0;
  while (done < lines.size()) {
    const ssize_t n =
        ::write(fd_.get(), lines.data() + done, lines.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Stopped within a line (not between two): the next write ends it.
      if (done > 0) torn_ = lines[done - 1] != '\n';
      ThrowErrno(errno, what());
    }
    done += static_cast<size_t>(n);
  }
  torn_ = false;
  if (durable && ::fdatasync(fd_.get()) != 0) ThrowErrno(errno, what());
}

// The function copies the descriptor's number and the message, not the object, so it reads no
// member that an Append on another thread may change. It does not keep the file open: after Close
// the number may belong to another file.
std::function<void()> JournalFile::Syncer() const {
  const std::string what = "cannot write the journal " + Quote(path_);
  if (!fd_) throw VeskError(err::kPathFileAccess, what + ": closed");
  return [fd = fd_.get(), what] {
    if (::fdatasync(fd) != 0) ThrowErrno(errno, what);
  };
}

JournalTime JournalTimeNow() {
  JournalTime t;
  const std::time_t now = std::time(nullptr);
  t.unix_seconds = static_cast<int64_t>(now);
  struct tm local;
  ::localtime_r(&now, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
  t.stem = buffer;
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
  t.iso = buffer;
  // "+0900" as ISO 8601 writes it: "+09:00".
  if (t.iso.size() >= 5) t.iso.insert(t.iso.size() - 2, ":");
  return t;
}

void PutPath(QJsonObject& line, const char* key, const fs::path& path) {
  const std::string& bytes = path.native();
  const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
  line.insert(QLatin1String(key), QString::fromUtf8(raw));
  if (!IsValidUtf8(bytes)) {
    line.insert(QLatin1String(key) + QLatin1String(kExactSuffix),
                QString::fromLatin1(ExactBytes(raw)));
  }
}

std::optional<fs::path> GetPath(const QJsonObject& line, const char* key) {
  const QJsonValue exact =
      line.value(QLatin1String(key) + QLatin1String(kExactSuffix));
  if (exact.isString()) {
    const QByteArray bytes =
        QByteArray::fromPercentEncoding(exact.toString().toLatin1());
    return fs::path(bytes.toStdString());
  }
  const QJsonValue text = line.value(QLatin1String(key));
  if (!text.isString()) return std::nullopt;
  return fs::path(text.toString().toStdString());
}

JournalLine::JournalLine(std::string_view op) {
  text_.reserve(256);
  text_ = "{";
  Key("op");
  Text(op);
}

void JournalLine::Key(std::string_view key) {
  // The text starts as "{", so a length of 1 means that no field came before and no comma is due.
  if (text_.size() > 1) text_ += ',';
  Text(key);
  text_ += ':';
}

void JournalLine::Text(std::string_view utf8) {
  text_ += '"';
  size_t plain = 0;  // start of the run of bytes that go as they are
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up, the parts of longer UTF-8 characters, do not look like
    // control bytes. For a"b the loop appends a and then \", and the append after the loop adds b.
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    text_.append(utf8.substr(plain, i - plain));
    plain = i + 1;
    text_ += '\\';
    switch (c) {
      case '"':
        text_ += '"';
        break;
      case '\\':
        text_ += '\\';
        break;
      case '\b':
        text_ += 'b';
        break;
      case '\f':
        text_ += 'f';
        break;
      case '\n':
        text_ += 'n';
        break;
      case '\r':
        text_ += 'r';
        break;
      case '\t':
        text_ += 't';
        break;
      default:
        text_ += "u00";
        text_ += kHex[c >> 4];
        text_ += kHex[c & 0xf];
    }
  }
  text_.append(utf8.substr(plain));
  text_ += '"';
}

JournalLine& JournalLine::Int(std::string_view key, int64_t value) {
  Key(key);
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars has room and cannot
  // fail.
  char digits[24];
  auto* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text_.append(digits, end);
  return *this;
}

JournalLine& JournalLine::Path(std::string_view key, const fs::path& path) {
  const std::string& bytes = path.native();
  Key(key);
  if (IsValidUtf8(bytes)) {
    Text(bytes);
    return *this;
  }
  // As PutPath writes it: the same readable text and the same escapes.
  const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // The trip through QString puts U+FFFD for the broken bytes, which gives Text the valid UTF-8 it
  // needs.
  const QByteArray readable = QString::fromUtf8(raw).toUtf8();
  Text(std::string_view(readable.constData(),
                        static_cast<size_t>(readable.size())));
  Key(std::string(key) + kExactSuffix);
  const QByteArray exact = ExactBytes(raw);
  Text(std::string_view(exact.constData(), static_cast<size_t>(exact.size())));
  return *this;
}

JournalLine& JournalLine::Hash(std::string_view key, const ContentHash& hash) {
  Key(key);
  text_ += '"';
  for (const uint8_t byte : hash) {
    text_ += kHex[byte >> 4];
    text_ += kHex[byte & 0xf];
  }
  text_ += '"';
  return *this;
}

std::string JournalLine::Finish() {
  text_ += "}\n";
  return std::move(text_);
}

std::optional<ContentHash> ParseHash(const QString& text) {
  if (text.size() != 32) return std::nullopt;
  for (const QChar c : text) {
    if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f'))) {
      return std::nullopt;
    }
  }
  const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
  ContentHash hash;
  std::memcpy(hash.data(), bytes.constData(), hash.size());
  return hash;
}

namespace {

// Ties a JSON key to its RunSettings member, so that writing and reading walk the same table.
// Renaming a key makes journals already written read as if they lacked that setting.
struct IntField {
  const char* key;
  int RunSettings::*field;
};

constexpr IntField kIntFields[] = {
    {"skin_check", &RunSettings::skin_check},
    {"delete_source", &RunSettings::delete_source},
    {"banner_check", &RunSettings::banner_check},
    {"thumbnail_check", &RunSettings::thumbnail_check},
    {"confirm_overwrite", &RunSettings::confirm_overwrite},
    {"permit_level", &RunSettings::permit_level},
    {"determine_level", &RunSettings::determine_level},
    {"accuracy_level", &RunSettings::accuracy_level},
    {"thumbnail_level", &RunSettings::thumbnail_level},
    {"banner_level", &RunSettings::banner_level},
};

}  // namespace

QJsonObject SettingsObject(const RunSettings& s) {
  QJsonObject o;
  for (const IntField& f : kIntFields) {
    o.insert(QLatin1String(f.key), s.*f.field);
  }
  o.insert(QStringLiteral("move_non_skin"), s.move_non_skin);
  PutPath(o, "destination_folder", s.destination_folder);
  PutPath(o, "target_folder", s.target_folder);
  return o;
}

RunSettings SettingsFrom(const QJsonObject& o) {
  RunSettings s;
  for (const IntField& f : kIntFields) {
    // A missing or non-integer value leaves the member as RunSettings sets it up. The fields below
    // differ: a missing move_non_skin reads as false and a missing folder as an empty path.
    s.*f.field = o.value(QLatin1String(f.key)).toInt(s.*f.field);
  }
  s.move_non_skin = o.value(QStringLiteral("move_non_skin")).toBool();
  s.destination_folder =
      GetPath(o, "destination_folder").value_or(fs::path()).native();
  s.target_folder = GetPath(o, "target_folder").value_or(fs::path()).native();
  return s;
}

}  // namespace vesk
