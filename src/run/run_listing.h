// The run's listing and counting pass: the target's folder tree listed in
// the order the run walks it, the excludes applied to every folder's
// names, and the ordinary files counted for the progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fileutil/excludes.h"
#include "fileutil/folder_tree.h"
#include "run/run_result.h"

namespace vesk {

class RunListing {
 public:
  // `target` is the target folder's text, ending in the separator.
  RunListing(std::string target, const Excludes& excludes)
      : target_(std::move(target)), excludes_(excludes) {}

  // Lists the target's folder tree into `folders()`, counting in
  // `excluded` the folders the excludes leave out; the refusal when the
  // target is missing, not a folder or cannot be listed.
  std::optional<Refusal> List(int64_t& excluded);

  // The ordinary files of every folder listed, less those left out (added
  // to `excluded`). A folder that cannot be listed here counts nothing:
  // the processing pass meets it again and reports it there, once.
  int64_t CountFiles(int64_t& excluded) const;

  // Removes the names the excludes leave out of folder `folder`'s names;
  // returns how many went.
  int64_t LeaveOutExcluded(int64_t folder,
                           std::vector<std::string>& names) const;

  // The folder's path below the target, names joined by "/" ("" for the
  // target itself).
  std::string RelativeFolder(int64_t folder) const;

  FolderList& folders() { return folders_; }
  const FolderList& folders() const { return folders_; }

 private:
  std::string target_;
  const Excludes& excludes_;
  FolderList folders_;
};

}  // namespace vesk
