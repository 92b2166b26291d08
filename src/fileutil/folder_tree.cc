#include "fileutil/folder_tree.h"

#include <dirent.h>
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

using FolderId = std::pair<dev_t, ino_t>;

struct Subfolder {
  std::string name;
  FolderId id;
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// `text` without its trailing separators; the root stays "/".
std::string WithoutTrailingSeparators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string JoinPath(const std::string& parent, const std::string& name) {
  std::string child = parent;
  if (child.empty() || child.back() != '/') child += '/';
  child += name;
  return child;
}

// The folders directly inside `folder` (links to folders included), in name
// order. A folder that cannot be opened or read yields what was read so far,
// usually nothing: it stays in the list and is simply not descended into.
std::vector<Subfolder> ReadSubfolders(const std::string& folder) {
  std::vector<Subfolder> subfolders;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return subfolders;
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (IsDotOrDotDot(entry->d_name)) continue;
    const unsigned char type = entry->d_type;
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;
    // Following links here is what lets a link to a folder be listed; the
    // device and inode it reaches are what keep a looping link from being
    // entered forever. d_ino alone would not do: at a mount point it names
    // the covered folder, not the mounted one.
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, 0) != 0) continue;
    if (!S_ISDIR(st.st_mode)) continue;
    subfolders.push_back({entry->d_name, {st.st_dev, st.st_ino}});
  }
  ::closedir(dir);
  std::sort(subfolders.begin(), subfolders.end(),
            [](const Subfolder& a, const Subfolder& b) {
              return NameLess(a.name, b.name);
            });
  return subfolders;
}

// Appends the tree below `folder`, depth first, each folder before its own
// subfolders. An explicit stack instead of recursion keeps a deep tree from
// exhausting a worker thread's stack, and each folder's directory handle is
// closed before its subfolders are opened, so depth costs no descriptors.
void AppendTree(const std::string& folder, FolderList& list,
                std::set<FolderId>& visited) {
  struct Frame {
    std::string path;
    std::vector<Subfolder> subfolders;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({folder, ReadSubfolders(folder)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.subfolders.size()) {
      stack.pop_back();
      continue;
    }
    const Subfolder& sub = top.subfolders[top.next++];
    // A folder already listed (reached again through a link) is left out
    // altogether: entering it again could never end for a link to an
    // ancestor, and listing it twice would count and copy its files twice.
    if (!visited.insert(sub.id).second) continue;
    std::string child = JoinPath(top.path, sub.name);
    list.Append(child);
    std::vector<Subfolder> below = ReadSubfolders(child);
    stack.push_back({std::move(child), std::move(below)});
  }
}

char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

int64_t ListFolderTree(const std::filesystem::path& target, FolderList& list) {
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
  const std::filesystem::path top = WithTrailingSeparator(bare);
  list.Append(top);
  if (!S_ISDIR(st.st_mode)) {
    throw VeskError(err::kPathNotFound, "Not a folder: " + bare);
  }
  std::set<FolderId> visited{{st.st_dev, st.st_ino}};
  AppendTree(top.native(), list, visited);
  return list.size() - 1;
}

int64_t CountFolders(const std::filesystem::path& target, FolderList& list) {
  return ListFolderTree(target, list);
}

void ListSubfolders(const std::filesystem::path& folder, FolderList& list) {
  std::set<FolderId> visited;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
  AppendTree(folder.native(), list, visited);
}

std::vector<std::string> ListOrdinaryFiles(
    const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) ThrowErrno(errno, folder.native());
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
  if (read_error != 0) ThrowErrno(read_error, folder.native());
  std::sort(names.begin(), names.end(), NameLess);
  return names;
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
