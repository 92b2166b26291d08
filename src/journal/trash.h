// The desktop's trash for a run's sources, as every desktop reads it: a
// source on the home folder's file system goes to the home trash
// ($XDG_DATA_HOME/Trash), one on another file system to that volume's own
// trash ($topdir/.Trash/$uid where an administrator made a sticky .Trash,
// else $topdir/.Trash-$uid). Its record (info/NAME.trashinfo) is reserved
// and written to disk before the file moves into files/NAME by a rename, so
// a source is either in a trash with its record or where it was. A source
// with no usable trash is kept, never deleted and never copied into the
// trash of another volume.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "run/run_recorder.h"

namespace vesk {

class DesktopTrash : public SourceTrash {
 public:
  // The home trash under $XDG_DATA_HOME, else ~/.local/share.
  DesktopTrash();
  // The home trash under `data_home`, made when missing. An empty or
  // relative folder means there is none: every source then goes to its
  // volume's trash.
  explicit DesktopTrash(std::filesystem::path data_home);

  std::filesystem::path MoveToTrash(const OpenFolder& folder,
                                    const std::string& name,
                                    const FileVersion& copied_from) override;
  std::filesystem::path MoveToTrash(
      const OpenFolder& folder, const std::string& name,
      const FileVersion& copied_from,
      const std::optional<ContentHash>& copied_hash) override;

 private:
  std::filesystem::path data_home_;
};

}  // namespace vesk
