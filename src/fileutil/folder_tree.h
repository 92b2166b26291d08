// Listing of the target folder tree and of a folder's ordinary files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk {

// The folders of one target tree, as the run reads them by index.
// Entry 0 is the target, ending in the native separator; every other entry is
// a full path without a trailing separator, depth first, each folder before
// its subfolders, siblings in name order (NameLess).
class FolderList {
 public:
  const std::vector<std::filesystem::path>& entries() const { return entries_; }
  int64_t size() const { return static_cast<int64_t>(entries_.size()); }
  const std::filesystem::path& operator[](int64_t i) const {
    return entries_[static_cast<size_t>(i)];
  }
  void Clear() { entries_.clear(); }
  void Append(std::filesystem::path p) { entries_.push_back(std::move(p)); }

 private:
  std::vector<std::filesystem::path> entries_;
};

// Fills `list` with the tree below `target`, replacing what it held. A
// relative target is made absolute against the working directory at the
// call; the working directory is never changed. Returns the highest index of
// the list, or -1 when nothing exists under `target` (the list then holds one
// empty entry). Throws VeskError 76 when `target` exists but is not a folder
// (the list then holds entry 0 only).
// A folder that cannot be searched yields no subfolders; a folder reached a
// second time (same device and inode, through a link) is not entered again.
int64_t ListFolderTree(const std::filesystem::path& target, FolderList& list);

// The run's entry point to the listing: ListFolderTree on `target`.
int64_t CountFolders(const std::filesystem::path& target, FolderList& list);

// Appends to `list` every folder below `folder` (no trailing separator),
// each followed by the folders below it.
void ListSubfolders(const std::filesystem::path& folder, FolderList& list);

// The names (bytes, no folder part) of the ordinary files directly inside
// `folder`, in name order: regular files or links to them whose name does not
// begin with ".". Throws VeskError when the folder cannot be listed.
std::vector<std::string> ListOrdinaryFiles(const std::filesystem::path& folder);

// Name order of directory entries on every file system: ASCII letters
// compared without case (folded to upper case, so "_" sorts after "Z"), then
// plain byte order as tie-break.
bool NameLess(const std::string& a, const std::string& b) noexcept;

// `p` with exactly one trailing native separator (the root stays "/"; the
// empty path stays empty).
std::filesystem::path WithTrailingSeparator(const std::filesystem::path& p);

}  // namespace vesk
