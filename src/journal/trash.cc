#include "journal/trash.h"

#include <sys/stat.h>

#include <QFile>
#include <QString>

#include "base/error.h"
#include "base/text.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

FileVersion VersionOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

}  // namespace

fs::path DesktopTrash::MoveToTrash(const OpenFolder& folder,
                                   const std::string& name,
                                   const FileVersion& copied_from) {
  const fs::path source = folder.path / name;
  // As a deletion: a source written to or replaced since the copy read it
  // has no complete copy yet.
  struct stat now;
  if (::fstatat(folder.fd, name.c_str(), &now, 0) != 0 ||
      VersionOf(now) != copied_from) {
    throw VeskError(err::kPathFileAccess,
                    Quote(source) + " changed while it was copied; kept");
  }
  // The trash is reached by path: the path must still lead to the folder
  // the run holds open, or another file than the one checked would go.
  struct stat by_path, held;
  if (::stat(folder.path.c_str(), &by_path) != 0 ||
      ::fstat(folder.fd, &held) != 0 || by_path.st_dev != held.st_dev ||
      by_path.st_ino != held.st_ino) {
    throw VeskError(err::kPathFileAccess,
                    Quote(source) + ": its folder moved meanwhile; kept");
  }
  // Qt gives file names as UTF-8 text: bytes that are not would name
  // another file.
  if (!IsValidUtf8(source.native())) {
    throw VeskError(err::kPathFileAccess,
                    Quote(source) +
                        ": a name that is not valid UTF-8 cannot go to the "
                        "trash; kept");
  }
  QString in_trash;
  if (!QFile::moveToTrash(QString::fromStdString(source.native()), &in_trash)) {
    throw VeskError(
        err::kPathFileAccess,
        Quote(source) + ": no usable trash on its volume; kept (not deleted)");
  }
  return fs::path(in_trash.toStdString());
}

}  // namespace vesk
