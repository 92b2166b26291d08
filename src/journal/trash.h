// The desktop's trash for a run's sources: each goes to the freedesktop.org
// trash of its own volume ($topdir/.Trash/$uid or $topdir/.Trash-$uid on
// another file system than the home folder's), through Qt's implementation
// of the trash specification. A source whose volume has no usable trash is
// kept, never deleted and never copied into the trash of another volume.
#pragma once

#include <filesystem>
#include <string>

#include "run/run_recorder.h"

namespace vesk {

class DesktopTrash : public SourceTrash {
 public:
  std::filesystem::path MoveToTrash(const OpenFolder& folder,
                                    const std::string& name,
                                    const FileVersion& copied_from) override;
};

}  // namespace vesk
