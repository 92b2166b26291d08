// Giving a finished file its name without ever replacing a file that holds
// that name: what the copies of a run and the files an undo puts back
// share.
//
// The kernel's no-replace rename where the file system offers it; else a
// hard link (which never replaces either) and the old name unlinked; else,
// on file systems with neither (exFAT, the usual memory card, FAT, some
// network and FUSE mounts), a look at the name just before a plain rename,
// the narrowest window left.
#pragma once

#include <string>

namespace vesk {

// Gives the file `from` in the folder open as `from_dir` the name `to` in
// the folder open as `to_dir` (on the same volume). True when it has it;
// false with errno set otherwise: EEXIST when `to` is taken (nothing was
// changed), EXDEV when the folders lie on two volumes, else what the
// system said.
bool PlaceUnderNewName(int from_dir, const std::string& from, int to_dir,
                       const std::string& to);

}  // namespace vesk
