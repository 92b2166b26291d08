// Listing of the target folder tree and of a folder's ordinary files.
//
// The tree is listed through folder descriptors, each folder opened relative
// to its parent's, so a folder whose full path is longer than the system
// accepts (PATH_MAX) is listed like any other. The list keeps each folder's
// name, parent and identity instead of its full path, so its memory grows
// with the number of folders, not with the square of the depth.
//
// How the rest of the engine works on a listed folder, whatever happens to
// the tree meanwhile:
//   UniqueFd dir = list.Open(i);      // throws when it is gone or replaced
//                                     // (FolderOpener in listing order)
//   ListOrdinaryFiles(dir.get(), list.Path(i).native());
//   openat(dir.get(), name, ...), fstatat(dir.get(), name, ...),
//   unlinkat(dir.get(), name, 0)       // never by the full path
// Open() checks the folder it reaches against the device and inode that the
// listing saw, so a folder renamed, exchanged or replaced by a link since the
// listing is refused instead of being worked on; everything done through the
// descriptor afterwards stays in that one folder however its path changes.
// Path() is for showing and reporting only: it may be longer than PATH_MAX,
// and opening it by name could reach another folder than the one listed.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fileutil/unique_fd.h"

namespace vesk {

// Which folder on disk: the same identity is the same folder, whatever path
// leads to it.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  // NOLINTNEXTLINE(modernize-use-nullptr): the defaulted comparison has no 0
  auto operator<=>(const FolderIdentity&) const = default;
};

// The identity of the folder (or file) open as `fd`. Throws VeskError when
// fstat fails.
FolderIdentity IdentityOf(int fd);

// The folders of one target tree, as the run reads them by index.
// Entry 0 is the target, ending in the native separator; every other entry is
// a full path without a trailing separator, depth first, each folder before
// its subfolders, siblings in name order (NameLess).
// The const members may be called from several threads at once.
class FolderList {
 public:
  int64_t size() const { return static_cast<int64_t>(entries_.size()); }
  // The full path of entry `i`, built on each call (see Path()).
  std::filesystem::path operator[](int64_t i) const { return Path(i); }
  // The full path of entry `i`, for showing and reporting. It may be longer
  // than the system accepts; never open it by name (see Open()).
  std::filesystem::path Path(int64_t i) const;
  // The last part of entry `i`'s path (its name in its parent folder); for
  // an entry without a parent, its whole path.
  const std::string& Name(int64_t i) const { return At(i).name; }
  // The index of the folder entry `i` was found in, or -1 for the target
  // (and for entries added with Append()).
  int64_t Parent(int64_t i) const { return At(i).parent; }
  // Whether the listing saw the folder's identity: true for every folder it
  // listed, false for entries added with Append() and for the empty entry of
  // a missing target.
  bool HasIdentity(int64_t i) const { return At(i).has_identity; }
  // The device and inode the listing saw for entry `i`.
  const FolderIdentity& Identity(int64_t i) const { return At(i).identity; }
  // Whether entry `i` lay under the target folder on disk when it was listed:
  // true for the target, for every folder reached from it through real
  // subfolders, and for a folder reached through a link that leads back into
  // the target; false for a folder reached through a link to a folder
  // outside the target, and for everything below it. Files of a folder
  // outside the target may be read and copied, never deleted.
  bool InsideTarget(int64_t i) const { return At(i).inside_target; }

  // Opens entry `i` as a folder descriptor (read-only, close-on-exec) and
  // checks it against the identity the listing saw. Works at any depth: the
  // longest part of the path that the system accepts is opened by name and
  // the rest one folder at a time, each checked against its own identity.
  // Throws VeskError: the errno number when a folder on the way cannot be
  // opened, 76 when one is no longer the folder that was listed.
  UniqueFd Open(int64_t i) const;

  void Clear() { entries_.clear(); }
  // Adds an entry of its own: no parent, no identity (Open() then checks
  // only that a folder stands there).
  void Append(const std::filesystem::path& p);
  // Adds a folder found in entry `parent` under `name`.
  int64_t AppendChild(int64_t parent, std::string name,
                      const FolderIdentity& identity, bool inside_target);
  // Adds a folder of its own (no parent) with the identity the listing saw.
  int64_t AppendTop(std::string path, const FolderIdentity& identity,
                    bool inside_target = true);

 private:
  struct Entry {
    std::string name;
    int64_t parent = -1;
    size_t path_size = 0;  // of Path(), in bytes
    FolderIdentity identity;
    bool has_identity = false;
    bool inside_target = true;
  };
  const Entry& At(int64_t i) const { return entries_[static_cast<size_t>(i)]; }

  std::vector<Entry> entries_;
};

// Opens folders of one list one after another, each reached from the folder
// opened before it (up through "..", down by name, every step checked
// against the identities the listing saw) instead of from the target: in
// listing order a folder costs a few system calls whatever its depth, where
// FolderList::Open() costs one per level below the path limit. Where that
// way is closed (a folder reached through a link, whose ".." is elsewhere),
// it opens as FolderList::Open() does. The same checks and errors as
// FolderList::Open(). One per thread; the list must outlive it.
class FolderOpener {
 public:
  explicit FolderOpener(const FolderList& list) : list_(list) {}
  UniqueFd Open(int64_t i);

 private:
  const FolderList& list_;
  int64_t last_ = -1;
  UniqueFd last_fd_;
};

// Fills `list` with the tree below `target`, replacing what it held. A
// relative target is made absolute against the working directory at the
// call; the working directory is never changed. Returns the highest index of
// the list, or -1 when nothing exists under `target` (the list then holds one
// empty entry). Throws VeskError 76 when `target` exists but is not a folder
// (the list then holds entry 0 only).
// Links to folders are followed; a folder reached a second time (same
// device and inode, through a link) is not entered again. A folder that
// cannot be opened stays in the list without subfolders. Depth has no limit,
// and the listing holds a handful of descriptors whatever the depth.
// `skip`, when given, is asked for every subfolder before it is entered,
// with its path below the target ("a/b", "/" between the names) and its
// name; a folder it skips is left out with everything below it, and counted
// in `skipped`.
using FolderSkip = std::function<bool(const std::string& relative_path,
                                      const std::string& name)>;
int64_t ListFolderTree(const std::filesystem::path& target, FolderList& list,
                       const FolderSkip& skip = {}, int64_t* skipped = nullptr);

// The names (bytes, no folder part) of the ordinary files directly inside
// `folder`, in name order: regular files or links to them whose name does not
// begin with ".". Throws VeskError when the folder cannot be listed.
std::vector<std::string> ListOrdinaryFiles(const std::filesystem::path& folder);
// The same for the folder open as `folder_fd` (left open, its position
// untouched, so several threads may list one descriptor); `shown` names the
// folder in error messages. With `sorted` false the names come as the
// folder gives them, for a caller that only counts them.
std::vector<std::string> ListOrdinaryFiles(int folder_fd,
                                           const std::string& shown,
                                           bool sorted = true);

// Whether the folder open as `folder_fd` lies under the folder `top` on disk
// (or is it), found by walking its ".." chain up to the root now. False when
// the chain cannot be walked; then `error`, when given, receives the errno
// of the step that failed (0 when the walk was made to the end).
bool FolderLiesUnder(int folder_fd, const FolderIdentity& top,
                     int* error = nullptr) noexcept;

// Name order of directory entries on every file system: ASCII letters
// compared without case (folded to upper case, so "_" sorts after "Z"), then
// plain byte order as tie-break.
bool NameLess(const std::string& a, const std::string& b) noexcept;

// `p` with exactly one trailing native separator (the root stays "/"; the
// empty path stays empty).
std::filesystem::path WithTrailingSeparator(const std::filesystem::path& p);

}  // namespace vesk
