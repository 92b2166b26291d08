// What a run knows of its destination before it places anything, asked
// alike by the dry run and the real run so that both see one destination:
// whether the file system folds letter case, and where the listing of the
// target holds the destination. The real run's press makes a missing
// destination before the listing; a dry run makes nothing, and the model
// stands in for the folder the press would have made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "fileutil/folder_tree.h"

namespace vesk {

class DestinationModel {
 public:
  // `destination` ends in the separator; `fd` is the destination held open
  // for the run, or -1 where a dry run's destination is not there yet.
  DestinationModel(const std::filesystem::path& destination, int fd);

  // Whether names differing only in letter case are one name there. A
  // folder not made yet is asked of the folder it would be made in: the
  // press makes only its last level, which takes its parent's rule.
  bool folds_case() const { return folds_case_; }
  // The folder is not there yet: a dry run's, which the press of a real
  // run would have made.
  bool planned() const { return fd_ < 0; }
  std::optional<FolderIdentity> identity() const { return identity_; }

  // A planned destination that lies inside the target is added to
  // `folders` where the listing would have met the folder the press made
  // (depth first, among its siblings in name order); returns its index, or
  // -1 when there is none to add. The entry cannot be opened: its listing
  // holds the copies the run plans for it.
  int64_t AddToListing(FolderList& folders) const;

 private:
  std::filesystem::path path_;  // without the trailing separator
  int fd_;
  bool folds_case_;
  std::optional<FolderIdentity> identity_;
};

}  // namespace vesk
