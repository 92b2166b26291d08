#include "fileutil/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <locale.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <wctype.h>

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"

namespace vesk {

std::string GetExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot + 1));
}

std::string RenameStem(std::string_view name) {
  // Only the last extension goes: "a.b.jpg" keeps "a.b". A name without a
  // dot never comes here from the transfer; it is kept whole.
  const size_t dot = name.rfind('.');
  std::string stem(name.substr(0, dot));
  stem += '_';
  return stem;
}

bool FileExists(const std::filesystem::path& path) noexcept {
  // A name is taken by anything at all: a folder, a file nobody may read, a
  // link whose target is gone. lstat answers for the entry itself, so none
  // of these can be mistaken for a free name and then overwritten.
  try {
    std::string text = path.native();
    if (text.empty()) return false;
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    struct stat st;
    return ::lstat(text.c_str(), &st) == 0;
  } catch (...) {
    return false;
  }
}

namespace {

// The user's home folder: $HOME, else the password database's entry.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    return home;
  }
  // The reentrant lookup: another thread may look up users meanwhile.
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::string AbsoluteFolderText(const std::string& text) {
  if (text.empty()) return text;
  // "~" and "~/..." are the home folder, as in every shell; "~name" is left
  // alone (a folder may really be called so).
  if (text == "~" || text.starts_with("~/")) {
    std::string home = HomeFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (!home.empty() && home.front() == '/') {
      return home == "/" && text.size() > 1 ? text.substr(1)
                                            : home + text.substr(1);
    }
  }
  std::filesystem::path p(text);
  if (p.is_absolute()) return text;
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) return text;
  std::filesystem::path clean;
  for (const std::filesystem::path& step : abs) {
    if (step.empty() || step == ".") continue;
    clean /= step;
  }
  return clean.string();
}

namespace {

// File system kinds (statfs f_type) that fold letter case.
constexpr unsigned long kFoldingKinds[] = {
    0x4d44,      // FAT (vfat, msdos)
    0x2011BAB0,  // exFAT
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2/SMB3
    0x482b,      // HFS+
};

// The name with the case of its ASCII letters swapped, or "" when it has
// none.
std::string OtherCase(const std::string& name) {
  std::string other = name;
  bool letters = false;
  for (char& c : other) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      letters = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      letters = true;
    }
  }
  return letters ? other : std::string();
}

// Looks at the names of `dir`: true when a name's other case is not among
// them yet opens all the same; nullopt when no name can tell.
std::optional<bool> FoldingSeenIn(const std::filesystem::path& dir,
                                  const std::string& only = {}) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::set<std::string> names;
  while (const struct dirent* e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    if (name == "." || name == ".." || (!only.empty() && name != only)) {
      continue;
    }
    const std::string other = OtherCase(name);
    if (other.empty() || names.contains(other)) continue;
    struct stat st;
    return fstatat(AT_FDCWD, (dir / other).c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
           0;
  }
  return std::nullopt;
}

}  // namespace

bool FoldsLetterCase(const std::filesystem::path& folder) noexcept {
  try {
    std::filesystem::path dir = folder;
    if (!dir.has_filename()) dir = dir.parent_path();
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool casefold_flag =
        ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL);
    struct statfs fs_info;
    const bool kind_known = fstatfs(fd, &fs_info) == 0;
    close(fd);
    if (casefold_flag) return true;
    if (kind_known) {
      for (unsigned long kind : kFoldingKinds) {
        if (static_cast<unsigned long>(fs_info.f_type) == kind) return true;
      }
    }
    if (const auto seen = FoldingSeenIn(dir)) return *seen;
    // The folder's own name, in its parent, when both lie on one volume.
    struct stat self, parent;
    const std::filesystem::path up = dir.parent_path();
    if (dir.has_filename() && stat(dir.c_str(), &self) == 0 &&
        stat(up.c_str(), &parent) == 0 && self.st_dev == parent.st_dev) {
      return FoldingSeenIn(up, dir.filename().string()).value_or(false);
    }
    return false;
  } catch (...) {
    return false;
  }
}

std::string FoldedName(std::string_view name) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string out;
  out.reserve(name.size());
  std::mbstate_t state{};
  for (size_t i = 0; i < name.size();) {
    const size_t length = Utf8SequenceLength(name, i);
    if (length <= 1 || utf8 == nullptr) {
      const char c = name[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      ++i;
      continue;
    }
    wchar_t wide = 0;
    state = std::mbstate_t{};
    const locale_t previous = uselocale(utf8);
    // With a state of its own each call is safe beside other threads.
    const size_t used =
        std::mbrtowc(  // NOLINT(concurrency-mt-unsafe): a state of its own
            &wide, name.data() + i, length, &state);
    const auto lower = static_cast<wchar_t>(
        used == length ? towlower_l(static_cast<wint_t>(wide), utf8) : 0);
    char bytes[MB_LEN_MAX];
    state = std::mbstate_t{};
    const size_t made =
        lower != 0 ? std::wcrtomb(  // NOLINT(concurrency-mt-unsafe): as above
                         bytes, lower, &state)
                   : static_cast<size_t>(-1);
    uselocale(previous);
    if (made == static_cast<size_t>(-1)) {
      out.append(name.substr(i, length));
    } else {
      out.append(bytes, made);
    }
    i += length;
  }
  return out;
}

}  // namespace vesk
