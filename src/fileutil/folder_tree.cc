#include "fileutil/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vesk {
namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// How many of the deepest folders being listed keep their descriptor open
// (besides the top of the tree, which always does). Going back up to a folder
// whose descriptor was closed costs one open of "..", so a small window is
// enough, and the listing's descriptors do not grow with the depth.
constexpr size_t kOpenFrames = 2;

FolderIdentity IdentityOfStat(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// `text` without its trailing separators; the root stays "/".
std::string WithoutTrailingSeparators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Opens `name` in `dir_fd` as a folder (following a link) and, when
// `expected` is given, checks it is that folder. Returns an invalid
// descriptor with errno set when it cannot be opened, and with errno 0 when
// it is another folder.
UniqueFd OpenFolderAt(int dir_fd, const char* name,
                      const FolderIdentity* expected) {
  UniqueFd fd(::openat(dir_fd, name, kFolderOpenFlags));
  if (!fd.valid()) return fd;
  if (expected != nullptr) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (IdentityOfStat(st) != *expected) {
      errno = 0;
      return UniqueFd();
    }
  }
  return fd;
}

// A fresh open of the folder open as `folder_fd`, for reading its entries:
// its own position, so the caller's descriptor is neither moved nor closed.
DIR* OpenEntries(int folder_fd) {
  const int fd = ::openat(folder_fd, ".", kFolderOpenFlags);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return dir;
}

struct Subfolder {
  std::string name;
  bool through_link = false;
};

// The folders directly inside the folder open as `fd` (links to folders
// included), in name order. A folder that cannot be read yields what was
// read so far, usually nothing: it stays in the list and is simply not
// descended into.
std::vector<Subfolder> ReadSubfolders(int fd) {
  std::vector<Subfolder> subfolders;
  DIR* dir = OpenEntries(fd);
  if (dir == nullptr) return subfolders;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsDotOrDotDot(entry->d_name)) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : 0;
    }
    if (type == DT_LNK) {
      // Following links here is what lets a link to a folder be listed.
      struct stat st;
      if (::fstatat(fd, entry->d_name, &st, 0) != 0) continue;
      if (!S_ISDIR(st.st_mode)) continue;
    } else if (type != DT_DIR) {
      continue;
    }
    subfolders.push_back({entry->d_name, type == DT_LNK});
  }
  ::closedir(dir);
  std::sort(subfolders.begin(), subfolders.end(),
            [](const Subfolder& a, const Subfolder& b) {
              return NameLess(a.name, b.name);
            });
  return subfolders;
}

// A folder of the tree being listed, on the stack of AppendTree.
struct Frame {
  int64_t index;
  UniqueFd fd;
  bool through_link;  // so ".." leads elsewhere than to the parent
  std::vector<Subfolder> subfolders;
  size_t next = 0;
  std::string relative;  // its path below the top, "" for the top
};

// Gives the frame at the top of `stack`, below the one just `left`, its
// descriptor back; false when the tree changed so that it cannot be
// reached as the folder listed.
bool Reopen(std::vector<Frame>& stack, const Frame& left,
            const FolderList& list) {
  Frame& frame = stack.back();
  const FolderIdentity& identity = list.Identity(frame.index);
  if (!left.through_link && left.fd.valid()) {
    frame.fd = OpenFolderAt(left.fd.get(), "..", &identity);
    if (frame.fd.valid()) return true;
  }
  // Down from the nearest folder still open (the top always is).
  size_t open = stack.size() - 1;
  while (!stack[open].fd.valid()) --open;
  for (size_t k = open + 1; k < stack.size(); ++k) {
    stack[k].fd =
        OpenFolderAt(stack[k - 1].fd.get(), list.Name(stack[k].index).c_str(),
                     &list.Identity(stack[k].index));
    if (!stack[k].fd.valid()) return false;
  }
  return true;
}

// Appends the tree below entry `top` of `list`, open as `top_fd`, depth
// first, each folder before its own subfolders. An explicit stack instead of
// recursion keeps a deep tree from exhausting a worker thread's stack. Each
// folder is opened through its parent's descriptor, never by its full path,
// so depth has no limit; only the top and the deepest few folders keep their
// descriptors open, and a folder whose descriptor was closed is reached
// again through ".." of its subfolder (checked against its identity).
void AppendTree(int64_t top, UniqueFd top_fd, const FolderIdentity& target,
                FolderList& list, std::set<FolderIdentity>& visited,
                const FolderSkip& skip, int64_t* skipped) {
  std::vector<Frame> stack;
  {
    std::vector<Subfolder> subs = ReadSubfolders(top_fd.get());
    stack.push_back({top, std::move(top_fd), false, std::move(subs), 0, ""});
  }

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.subfolders.size()) {
      Frame left = std::move(stack.back());
      stack.pop_back();
      if (!stack.empty() && !stack.back().fd.valid() &&
          !Reopen(stack, left, list)) {
        // Its remaining subfolders cannot be told from whatever took their
        // place: they are left out rather than listed from elsewhere.
        stack.back().next = stack.back().subfolders.size();
      }
      continue;
    }
    const Subfolder& sub = frame.subfolders[frame.next++];
    std::string relative =
        frame.relative.empty() ? sub.name : frame.relative + "/" + sub.name;
    if (skip && skip(relative, sub.name)) {
      if (skipped != nullptr) ++*skipped;
      continue;
    }
    UniqueFd fd = OpenFolderAt(frame.fd.get(), sub.name.c_str(), nullptr);
    struct stat st;
    if (fd.valid() ? ::fstat(fd.get(), &st) != 0
                   : ::fstatat(frame.fd.get(), sub.name.c_str(), &st, 0) != 0) {
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    // The device and inode, not d_ino: at a mount point d_ino names the
    // covered folder, not the mounted one. A folder already listed (reached
    // again through a link) is left out altogether: entering it again could
    // never end for a link to an ancestor, and listing it twice would count
    // and copy its files twice.
    const FolderIdentity identity = IdentityOfStat(st);
    if (!visited.insert(identity).second) continue;
    bool inside = list.InsideTarget(frame.index);
    if (sub.through_link) {
      inside = fd.valid() && FolderLiesUnder(fd.get(), target);
    }
    const int64_t index =
        list.AppendChild(frame.index, sub.name, identity, inside);
    if (!fd.valid()) continue;  // listed, but nothing below it can be read
    std::vector<Subfolder> below = ReadSubfolders(fd.get());
    const bool through_link = sub.through_link;
    stack.push_back({index, std::move(fd), through_link, std::move(below), 0,
                     std::move(relative)});
    if (stack.size() > kOpenFrames + 1) {
      stack[stack.size() - 1 - kOpenFrames].fd.reset();
    }
  }
}

char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

FolderIdentity IdentityOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) ThrowErrno(errno, "fstat");
  return IdentityOfStat(st);
}

std::filesystem::path FolderList::Path(int64_t i) const {
  std::vector<int64_t> chain;
  for (int64_t k = i; k >= 0; k = At(k).parent) chain.push_back(k);
  std::string text;
  text.reserve(At(i).path_size);
  // From the top down: the chain runs from the folder up.
  for (size_t k = chain.size(); k-- > 0;) {
    if (!text.empty() && text.back() != '/') text += '/';
    text += At(chain[k]).name;
  }
  return text;
}

void FolderList::Append(const std::filesystem::path& p) {
  Entry entry;
  entry.name = p.native();
  entry.path_size = entry.name.size();
  entries_.push_back(std::move(entry));
}

int64_t FolderList::AppendTop(std::string path, const FolderIdentity& identity,
                              bool inside_target) {
  Entry entry;
  entry.inside_target = inside_target;
  entry.name = std::move(path);
  entry.path_size = entry.name.size();
  entry.identity = identity;
  entry.has_identity = true;
  entries_.push_back(std::move(entry));
  return size() - 1;
}

int64_t FolderList::AppendChild(int64_t parent, std::string name,
                                const FolderIdentity& identity,
                                bool inside_target) {
  const Entry& up = At(parent);
  Entry entry;
  entry.path_size = up.path_size + name.size() +
                    (up.name.empty() || up.name.back() != '/' ? 1 : 0);
  entry.name = std::move(name);
  entry.parent = parent;
  entry.identity = identity;
  entry.has_identity = true;
  entry.inside_target = inside_target;
  entries_.push_back(std::move(entry));
  return size() - 1;
}

UniqueFd FolderList::Open(int64_t i) const {
  // The chain from entry i up to its first folder; the deepest folder on it
  // whose path the system accepts is opened by name, the rest below it one
  // name at a time.
  std::vector<int64_t> chain;
  for (int64_t k = i; k >= 0; k = At(k).parent) chain.push_back(k);
  size_t start = 0;
  while (start + 1 < chain.size() && At(chain[start]).path_size >= PATH_MAX) {
    ++start;
  }
  UniqueFd fd;
  for (size_t c = start + 1; c-- > 0;) {
    const Entry& entry = At(chain[c]);
    const FolderIdentity* expected =
        entry.has_identity ? &entry.identity : nullptr;
    if (c == start) {
      fd = OpenFolderAt(AT_FDCWD, Path(chain[c]).c_str(), expected);
    } else {
      fd = OpenFolderAt(fd.get(), entry.name.c_str(), expected);
    }
    if (!fd.valid()) {
      const std::string shown = Path(i).native();
      if (errno != 0) ThrowErrno(errno, shown);
      throw VeskError(err::kPathNotFound,
                      "no longer the folder that was listed: " + shown);
    }
  }
  return fd;
}

UniqueFd FolderOpener::Open(int64_t i) {
  UniqueFd fd;
  if (last_fd_.valid()) {
    // The folders from i up to its first one, in decreasing index order (a
    // parent is always listed before its subfolders).
    std::vector<int64_t> chain;
    for (int64_t k = i; k >= 0; k = list_.Parent(k)) chain.push_back(k);
    auto on_chain = [&](int64_t k) {
      return std::binary_search(chain.rbegin(), chain.rend(), k);
    };
    // Up from the folder opened last to the nearest folder on i's chain.
    int64_t k = last_;
    fd = std::move(last_fd_);
    while (fd.valid() && !on_chain(k)) {
      const int64_t parent = list_.Parent(k);
      if (parent < 0 || !list_.HasIdentity(parent)) {
        fd.reset();
        break;
      }
      fd = OpenFolderAt(fd.get(), "..", &list_.Identity(parent));
      k = parent;
    }
    if (fd.valid()) {
      // Down by name from there to i.
      auto down = std::find(chain.begin(), chain.end(), k);
      while (down != chain.begin()) {
        --down;
        const int64_t child = *down;
        fd = OpenFolderAt(
            fd.get(), list_.Name(child).c_str(),
            list_.HasIdentity(child) ? &list_.Identity(child) : nullptr);
        if (!fd.valid()) {
          const std::string shown = list_.Path(i).native();
          last_ = -1;
          if (errno != 0) ThrowErrno(errno, shown);
          throw VeskError(err::kPathNotFound,
                          "no longer the folder that was listed: " + shown);
        }
      }
    }
  }
  last_ = -1;
  if (!fd.valid()) fd = list_.Open(i);
  last_fd_.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (last_fd_.valid()) last_ = i;
  return fd;
}

int64_t ListFolderTree(const std::filesystem::path& target, FolderList& list,
                       const FolderSkip& skip, int64_t* skipped) {
  list.Clear();
  std::filesystem::path absolute = target;
  if (!target.empty() && target.is_relative()) {
    // Resolved once, here: the working directory is never changed, so worker
    // threads and later relative paths are not affected by the listing.
    std::error_code ec;
    absolute = std::filesystem::absolute(target, ec);
    if (ec) absolute.clear();
  }
  struct stat st;
  const std::string bare = WithoutTrailingSeparators(absolute.native());
  if (bare.empty() || ::stat(bare.c_str(), &st) != 0) {
    list.Append({});
    return -1;
  }
  std::string top = WithTrailingSeparator(bare).native();
  if (!S_ISDIR(st.st_mode)) {
    list.Append(std::move(top));
    throw VeskError(err::kPathNotFound, "Not a folder: " + bare);
  }
  UniqueFd fd(::open(bare.c_str(), kFolderOpenFlags));
  if (fd.valid() && ::fstat(fd.get(), &st) != 0) fd.reset();
  const FolderIdentity identity = IdentityOfStat(st);
  list.AppendTop(std::move(top), identity);
  if (!fd.valid()) return 0;  // a target that cannot be read lists alone
  std::set<FolderIdentity> visited{identity};
  AppendTree(0, std::move(fd), identity, list, visited, skip, skipped);
  return list.size() - 1;
}

std::vector<std::string> ListOrdinaryFiles(
    const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), kFolderOpenFlags));
  if (!fd.valid()) ThrowErrno(errno, folder.native());
  return ListOrdinaryFiles(fd.get(), folder.native());
}

std::vector<std::string> ListOrdinaryFiles(int folder_fd,
                                           const std::string& shown,
                                           bool sorted) {
  DIR* dir = OpenEntries(folder_fd);
  if (dir == nullptr) ThrowErrno(errno, shown);
  const int fd = ::dirfd(dir);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') {
      const unsigned char type = entry->d_type;
      bool regular = type == DT_REG;
      if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat st;
        regular =
            ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
      }
      if (regular) names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) ThrowErrno(read_error, shown);
  if (sorted) std::sort(names.begin(), names.end(), NameLess);
  return names;
}

bool FolderLiesUnder(int folder_fd, const FolderIdentity& top,
                     int* error) noexcept {
  const auto failed = [error] {
    if (error != nullptr) *error = errno;
    return false;
  };
  if (error != nullptr) *error = 0;
  struct stat st;
  if (::fstat(folder_fd, &st) != 0) return failed();
  FolderIdentity here = IdentityOfStat(st);
  UniqueFd fd;
  int at = folder_fd;
  while (here != top) {
    UniqueFd up(::openat(at, "..", kFolderOpenFlags));
    if (!up.valid() || ::fstat(up.get(), &st) != 0) return failed();
    const FolderIdentity above = IdentityOfStat(st);
    if (above == here) return false;  // the root: its ".." is itself
    here = above;
    fd = std::move(up);
    at = fd.get();
  }
  return true;
}

bool NameLess(const std::string& a, const std::string& b) noexcept {
  // Letters fold to upper case, as the directory order of the classic file
  // systems does: "_" (after "Z") then sorts after every letter.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto fa = static_cast<unsigned char>(FoldCase(a[i]));
    const auto fb = static_cast<unsigned char>(FoldCase(b[i]));
    if (fa != fb) return fa < fb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal but for case: plain byte order, so the order is total.
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
      });
}

std::filesystem::path WithTrailingSeparator(const std::filesystem::path& p) {
  if (p.empty()) return p;
  std::string text = WithoutTrailingSeparators(p.native());
  if (text.back() != '/') text += '/';
  return text;
}

}  // namespace vesk
