#include "journal/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "fileutil/unique_fd.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr char kInfoSuffix[] = ".trashinfo";
constexpr size_t kInfoSuffixLength = sizeof(kInfoSuffix) - 1;
// Names tried before a trash counts as unusable: every step is bounded, so
// a trash that refuses every name never holds the run.
constexpr int kNameAttempts = 1000;
// A trashed name is never cut shorter than this, whatever the file system
// says; names longer than the limit keep their extension when it is short.
constexpr size_t kShortestLimit = 32;
constexpr size_t kLongestExtension = 16;

// Why one trash cannot take a source; the caller reports it and keeps the
// source.
class NoTrash : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

[[noreturn]] void Fail(const std::string& what, int error) {
  throw NoTrash(what + ": " + ErrnoText(error));
}

// A folder of a trash, made when missing (mode 0700: a trash is private)
// and opened; the trash's own folders are never reached through a link.
UniqueFd OpenOrMake(int at, const fs::path& at_path, const std::string& name,
                    bool follow) {
  if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail("cannot make " + Quote(at_path / name), errno);
  }
  const int flags =
      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(at, name.c_str(), flags));
  if (!fd) Fail("cannot open " + Quote(at_path / name) + " as a folder", errno);
  return fd;
}

struct OpenTrash {
  fs::path path;  // the trash folder, holding files/ and info/
  fs::path top;   // the volume's top folder; empty for the home trash
  UniqueFd files;
  UniqueFd info;
};

// The trash folder `dir` (the user's own, on the source's file system) with
// its files/ and info/ folders, made when missing.
OpenTrash Complete(const UniqueFd& dir, const fs::path& path,
                   const fs::path& top, dev_t device) {
  struct stat st;
  if (::fstat(dir.get(), &st) != 0)
    Fail("cannot look at " + Quote(path), errno);
  if (st.st_uid != ::getuid()) {
    throw NoTrash(Quote(path) + " belongs to another user");
  }
  if (st.st_dev != device) {
    throw NoTrash(Quote(path) + " is on another file system");
  }
  OpenTrash trash{path, top, OpenOrMake(dir.get(), path, "files", false),
                  OpenOrMake(dir.get(), path, "info", false)};
  return trash;
}

// The device the home trash is (or would be made) on: that of the trash
// folder, else of its nearest existing parent.
std::optional<dev_t> HomeDevice(const fs::path& data_home) {
  if (data_home.empty() || !data_home.is_absolute()) return std::nullopt;
  fs::path at = data_home / "Trash";
  for (;;) {
    struct stat st;
    if (::stat(at.c_str(), &st) == 0) return st.st_dev;
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
}

OpenTrash HomeTrash(const fs::path& data_home, dev_t device) {
  if (data_home.empty() || !data_home.is_absolute()) {
    throw NoTrash("no home folder for the home trash");
  }
  // The data folder and its parents are made as the base directory rules
  // have them (0700), level by level from the root: never anything under
  // the working directory.
  UniqueFd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) Fail("cannot open /", errno);
  fs::path at_path = "/";
  for (const fs::path& part : data_home.relative_path()) {
    if (part.empty() || part == ".") continue;
    at = OpenOrMake(at.get(), at_path, part.native(), true);
    at_path /= part;
  }
  const UniqueFd trash = OpenOrMake(at.get(), at_path, "Trash", false);
  return Complete(trash, data_home / "Trash", {}, device);
}

// The top folder of the file system `folder` (a path without links) is on:
// the last folder up from it on the same device.
fs::path TopOf(const fs::path& folder, dev_t device) {
  fs::path top = folder;
  while (top.has_relative_path()) {
    const fs::path parent = top.parent_path();
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    top = parent;
  }
  return top;
}

OpenTrash VolumeTrash(const fs::path& top, dev_t device) {
  const UniqueFd top_fd(
      ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top_fd) Fail("cannot open " + Quote(top), errno);
  const std::string uid = std::to_string(::getuid());
  // An administrator's .Trash serves only as a real folder with the sticky
  // bit: in any other, one user could remove or replace another's trash.
  const UniqueFd shared(::openat(
      top_fd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (shared && ::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
    try {
      const fs::path path = top / ".Trash" / uid;
      const UniqueFd own = OpenOrMake(shared.get(), top / ".Trash", uid, false);
      return Complete(own, path, top, device);
    } catch (const NoTrash&) {
      // The user's own trash of the volume then, as for a volume without one.
    }
  }
  const std::string name = ".Trash-" + uid;
  const UniqueFd own = OpenOrMake(top_fd.get(), top, name, false);
  return Complete(own, top / name, top, device);
}

// The name the source takes in the trash at attempt `n` (0: its own name,
// then "stem.2.ext", "stem.3.ext"...), at most `limit` bytes: a longer stem
// is cut, at a character's start where the name is UTF-8.
std::string Candidate(const std::string& name, int n, size_t limit) {
  std::string stem = name;
  std::string extension;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 &&
      name.size() - dot <= kLongestExtension) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  const std::string tail =
      (n == 0 ? std::string() : "." + std::to_string(n + 1)) + extension;
  if (stem.size() + tail.size() > limit) {
    size_t cut = limit > tail.size() ? limit - tail.size() : 1;
    if (IsValidUtf8(stem)) {
      while (cut > 1 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
        --cut;
    }
    stem.resize(cut);
  }
  return stem + tail;
}

// The trash record's text: the path as a URL path (every byte but letters,
// digits, "-._~" and "/" percent-encoded) and the local time.
std::string InfoText(const std::string& path) {
  const QByteArray encoded =
      QByteArray::fromStdString(path).toPercentEncoding("/");
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char date[32];
  std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + encoded.toStdString() +
         "\nDeletionDate=" + date + "\n";
}

// Writes all of `text` and flushes it to disk; false with errno set when it
// cannot (a full volume gives ENOSPC here, never an empty record).
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0;
}

// Renames without replacing. Where the file system lacks the no-replace
// flag (exFAT through FUSE, some network file systems) a look then a plain
// rename: safe here, since the name is reserved by its record, made with
// O_EXCL in the user's private trash.
int MoveNoReplace(int from, const std::string& name, int to,
                  const std::string& target) {
  if (::renameat2(from, name.c_str(), to, target.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  struct stat st;
  if (::fstatat(to, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::renameat(from, name.c_str(), to, target.c_str());
}

size_t NameLimit(const OpenTrash& trash) {
  const long files = ::fpathconf(trash.files.get(), _PC_NAME_MAX);
  const long info = ::fpathconf(trash.info.get(), _PC_NAME_MAX);
  size_t limit = 255;
  if (files > 0) limit = std::min(limit, static_cast<size_t>(files));
  if (info > 0) {
    limit = std::min(limit, static_cast<size_t>(info) - kInfoSuffixLength);
  }
  return std::max(limit, kShortestLimit);
}

// Trashes `name` of `folder` into `trash`, recording `path`: the record
// first, complete and on disk, then the rename. Any failure removes the
// record and throws NoTrash with the source still in its folder.
fs::path MoveInto(const OpenTrash& trash, int folder, const std::string& name,
                  const std::string& path) {
  const std::string text = InfoText(path);
  size_t limit = NameLimit(trash);
  const fs::path info_path = trash.path / "info";
  for (int n = 0; n < kNameAttempts; ++n) {
    const std::string candidate = Candidate(name, n, limit);
    const std::string info_name = candidate + kInfoSuffix;
    const auto shorter = [&] {
      if (limit == kShortestLimit) return false;
      limit = std::max(kShortestLimit, limit * 3 / 4);
      return true;
    };
    UniqueFd info(::openat(trash.info.get(), info_name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600));
    if (!info) {
      if (errno == EEXIST || (errno == ENAMETOOLONG && shorter())) continue;
      Fail("cannot make " + Quote(info_path / info_name), errno);
    }
    const auto discard = [&] {
      ::unlinkat(trash.info.get(), info_name.c_str(), 0);
    };
    if (!WriteAll(info.get(), text) || ::fsync(trash.info.get()) != 0) {
      const int error = errno;
      discard();
      Fail("cannot write " + Quote(info_path / info_name), error);
    }
    info.reset();
    if (MoveNoReplace(folder, name, trash.files.get(), candidate) != 0) {
      const int error = errno;
      discard();
      if (error == EEXIST || (error == ENAMETOOLONG && shorter())) continue;
      Fail("cannot move it into " + Quote(trash.path / "files"), error);
    }
    // The move is made; a failed flush of the folders cannot undo it.
    ::fsync(trash.files.get());
    ::fsync(folder);
    return trash.path / "files" / candidate;
  }
  throw NoTrash("no free name in " + Quote(trash.path / "files"));
}

// $XDG_DATA_HOME, else ~/.local/share of a home folder that exists: a home
// such as /nonexistent is never made for the sake of a trash.
fs::path DefaultDataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && fs::path(data).is_absolute()) return data;
  const char* home = std::getenv("HOME");
  struct stat st;
  if (home != nullptr && fs::path(home).is_absolute() &&
      ::stat(home, &st) == 0 && S_ISDIR(st.st_mode)) {
    return fs::path(home) / ".local" / "share";
  }
  return {};
}

// Moves `name` of `folder`, just found to be the file copied, into its
// volume's trash (the home trash for the home's volume, under `data_home`).
fs::path MoveChecked(const fs::path& data_home, const OpenFolder& folder,
                     const std::string& name, const FileVersion& copied_from) {
  const fs::path source = folder.path / name;
  // The name itself, not a link to the file copied: a link is kept.
  struct stat now;
  if (::fstatat(folder.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(now.st_mode) ||
      static_cast<uint64_t>(now.st_dev) != copied_from.device ||
      static_cast<uint64_t>(now.st_ino) != copied_from.inode) {
    throw VeskError(err::kPathFileAccess,
                    Quote(source) + " changed while it was copied; kept");
  }
  // The record names the folder by its path: the path, without links, must
  // still lead to the folder the run holds open.
  std::error_code error;
  const fs::path real = fs::canonical(folder.path, error);
  struct stat by_path, held;
  if (error || ::stat(real.c_str(), &by_path) != 0 ||
      ::fstat(folder.fd, &held) != 0 || by_path.st_dev != held.st_dev ||
      by_path.st_ino != held.st_ino) {
    throw VeskError(err::kPathFileAccess,
                    Quote(source) + ": its folder moved meanwhile; kept");
  }
  try {
    const std::optional<dev_t> home = HomeDevice(data_home);
    if (home && *home == now.st_dev) {
      return MoveInto(HomeTrash(data_home, now.st_dev), folder.fd, name,
                      (real / name).native());
    }
    const fs::path top = TopOf(real, now.st_dev);
    const fs::path relative = real.lexically_relative(top);
    const fs::path recorded =
        relative == "." ? fs::path(name) : relative / name;
    return MoveInto(VolumeTrash(top, now.st_dev), folder.fd, name,
                    recorded.native());
  } catch (const NoTrash& e) {
    throw VeskError(
        err::kPathFileAccess,
        Quote(source) + ": no usable trash; kept (" + e.what() + ")");
  }
}

}  // namespace

DesktopTrash::DesktopTrash() : data_home_(DefaultDataHome()) {}

DesktopTrash::DesktopTrash(fs::path data_home)
    : data_home_(std::move(data_home)) {}

fs::path DesktopTrash::MoveToTrash(const OpenFolder& folder,
                                   const std::string& name,
                                   const FileVersion& copied_from) {
  return MoveToTrash(folder, name, copied_from, std::nullopt);
}

fs::path DesktopTrash::MoveToTrash(
    const OpenFolder& folder, const std::string& name,
    const FileVersion& copied_from,
    const std::optional<ContentHash>& copied_hash) {
  // As a deletion, by the deletion's own check: a source written to or
  // replaced since the copy read it has no complete copy yet, and a move
  // into the trash moves the change time of the file's other names as a
  // deletion does.
  fs::path in_trash;
  RemoveCopiedSource(folder, name, copied_from, copied_hash, [&] {
    in_trash = MoveChecked(data_home_, folder, name, copied_from);
  });
  return in_trash;
}

}  // namespace vesk
