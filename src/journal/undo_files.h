// The file work of an undo: paths in the form they are compared in, files
// opened without following a link at their name, their bytes proved by
// hash, and the run's two trees reached from their tops only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fileutil/unique_fd.h"
#include "transfer/content_hash.h"

namespace vesk::undo_detail {

// A folder below a tree's top: never reached through a link.
inline constexpr int kFolderFlags =
    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Quote(const std::filesystem::path& path);

// `path` with `.` and `..` resolved by its text, without a separator at its
// end: the form in which paths are compared and looked up.
std::filesystem::path Normal(const std::filesystem::path& path);

// A name for a temporary of the undo, in the form of the run's own.
std::string TemporaryName();

// The hash of the whole of `fd` (and, when `out` is open, the same bytes
// written to it); nullopt when reading or writing fails (errno set).
std::optional<ContentHash> HashFile(int fd, int out = -1);

// The regular file `name` of the folder open as `folder` (or a path, with
// AT_FDCWD); invalid with errno set (EINVAL: not a regular file).
UniqueFd OpenFileAt(int folder, const std::string& name, struct stat& st);

// Whether `now` is still the file seen as `then`: the same inode, its size
// and times as they were (nothing written to it or changed in it since).
bool Unchanged(const struct stat& now, const struct stat& then);

// What a source's copy holds, from the copy's (or overwrite's) line.
struct Bytes {
  std::filesystem::path copy;
  std::optional<int64_t> size;
  std::optional<int64_t> mtime_seconds, mtime_nanoseconds;
  ContentHash hash{};
};

// Whether the file open as `fd` holds exactly `bytes`.
bool Holds(int fd, const struct stat& st, const Bytes& bytes);

// One of the run's two trees (the destination, where its copies and the
// folders it made lie, or the target, where its sources do), worked on
// from its top only: every folder below it is opened one level at a time
// and never through a link, so that neither a journal line naming `..` or
// another place nor a folder replaced by a link since the run reaches a
// file outside it. The top itself is opened by its name, as the run did.
class RunTree {
 public:
  explicit RunTree(const std::filesystem::path& top) : top_(Normal(top)) {}

  const std::filesystem::path& top() const { return top_; }
  void OpenTop();

  // Whether `path` lies below the top (not the top itself).
  bool Holds(const std::filesystem::path& path) const;

  // The folder `folder`, the top or one below it; invalid with errno set
  // otherwise: EXDEV when it lies outside the tree, ELOOP when a link
  // stands in the way now.
  UniqueFd OpenFolder(const std::filesystem::path& folder) const;

 private:
  std::filesystem::path top_;
  UniqueFd top_fd_;
  int top_error_ = ENOENT;
};

// Whether `error`, from RunTree::OpenFolder, says the path lies outside
// the run's trees (or behind a link, which may lead anywhere).
inline bool Outside(int error) { return error == EXDEV || error == ELOOP; }

// Whether `error` says that a folder on the way is gone.
inline bool Gone(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace vesk::undo_detail
