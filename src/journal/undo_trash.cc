// An undo takes a trashed source back out of the desktop's trash, with the
// trash's record of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "journal/undo_run.h"
#include "transfer/place_new.h"

namespace vesk::undo_detail {

namespace fs = std::filesystem;

// Moves the trashed source back when the trash still holds its bytes; false
// when it does not (the copy is tried instead) or the move was refused.
bool Undo::RestoreFromTrash(const UndoEntry& removal, const Bytes& bytes,
                            int folder) {
  const fs::path source = log_.Path(removal.source);
  const fs::path in_trash = log_.Path(removal.target);
  // Only an item of a trash's "files" is taken; else the copy will do.
  if (in_trash.parent_path().filename() != "files") return false;
  const UniqueFd trash(::open(in_trash.parent_path().c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string trash_name = in_trash.filename().native();
  struct stat st;
  const UniqueFd item =
      trash ? OpenFileAt(trash.get(), trash_name, st) : UniqueFd();
  if (!item || !Holds(item.get(), st, bytes)) return false;
  if (options_.dry_run) {
    Restored(source, in_trash, true, false);
    return true;
  }
  if (!PlaceUnderNewName(trash.get(), trash_name, folder,
                         source.filename().native())) {
    if (errno == EEXIST) {
      Left(source, UndoReason::kSourceTaken);
      needed_.insert(KeyOf(bytes.copy));
      return true;
    }
    // Another volume: the copy will do.
    return false;
  }
  ::fsync(folder);
  ForgetTrashInfo(in_trash);
  Restored(source, in_trash, true, false);
  return true;
}

// Removes the trash's record of an item that is no longer in it.
void Undo::ForgetTrashInfo(const fs::path& in_trash) {
  const fs::path files = in_trash.parent_path();
  if (files.filename() != "files") return;
  struct stat st;
  if (::lstat(in_trash.c_str(), &st) == 0 || errno != ENOENT) return;
  const fs::path info = files.parent_path() / "info" /
                        (in_trash.filename().native() + ".trashinfo");
  if (::lstat(info.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    ::unlink(info.c_str());
  }
}

}  // namespace vesk::undo_detail
