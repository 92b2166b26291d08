/*
 * Learns the destination's letter-case rule and identity once, at construction, and can later slot
 * a folder that does not exist yet into a listing. The listing is depth first and links entries to
 * parents by index, so an insertion rebuilds the list and renumbers those links.
 */
#include "run/destination_model.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fileutil/names.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// With the separator left on, parent_path() of "/a/b/" would be "/a/b" instead of "/a", and
// filename() would be empty. A lone "/" stays.
fs::path WithoutSeparator(const fs::path& folder) {
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Whether entry `i` of `folders` lies below entry `top`.
bool Below(const FolderList& folders, int64_t i, int64_t top) {
  for (int64_t up = folders.Parent(i); up >= 0; up = folders.Parent(up)) {
    if (up == top) return true;
  }
  return false;
}

// `folders` with a child `name` of entry `parent` at index `at`.
FolderList WithChild(const FolderList& folders, int64_t parent,
                     const std::string& name, int64_t at) {
  FolderList out;
  // Old index to new: entries behind the insertion move up by one. A parent precedes its children,
  // so its slot is filled before they read it.
  std::vector<int64_t> index(static_cast<size_t>(folders.size()), -1);
  auto add_planned = [&] {
    out.AppendChild(index[static_cast<size_t>(parent)], name, {}, true);
  };
  for (int64_t i = 0; i < folders.size(); ++i) {
    if (i == at) add_planned();
    const int64_t up = folders.Parent(i);
    if (up >= 0) {
      index[static_cast<size_t>(i)] =
          out.AppendChild(index[static_cast<size_t>(up)], folders.Name(i),
                          folders.Identity(i), folders.InsideTarget(i));
    } else if (folders.HasIdentity(i)) {
      index[static_cast<size_t>(i)] = out.AppendTop(
          folders.Name(i), folders.Identity(i), folders.InsideTarget(i));
    } else {
      out.Append(folders.Name(i));
      index[static_cast<size_t>(i)] = out.size() - 1;
    }
  }
  // The loop ends before an insertion behind the last entry comes up.
  if (at == folders.size()) add_planned();
  return out;
}

}  // namespace

DestinationModel::DestinationModel(const fs::path& destination, int fd)
    : path_(WithoutSeparator(destination)), fd_(fd) {
  folds_case_ = FoldsLetterCase(fd_ >= 0 ? path_ : path_.parent_path());
  struct stat st;
  if (fd_ >= 0 && fstat(fd_, &st) == 0) {
    identity_ = FolderIdentity{st.st_dev, st.st_ino};
  }
}

int64_t DestinationModel::AddToListing(FolderList& folders) const {
  if (!planned() || folders.size() == 0) return -1;
  const fs::path parent = path_.parent_path();
  const std::string name = path_.filename().native();
  int64_t up = -1;
  for (int64_t i = 0; i < folders.size() && up < 0; ++i) {
    if (folders.InsideTarget(i) &&
        WithoutSeparator(folders.Path(i)) == parent) {
      up = i;
    }
  }
  if (up < 0) return -1;
  int64_t at = up + 1;
  // Passes whole subtrees of siblings with lesser names: for "b" among a, a/x, c it stops at c.
  while (at < folders.size() && Below(folders, at, up) &&
         (folders.Parent(at) != up || NameLess(folders.Name(at), name))) {
    ++at;
  }
  folders = WithChild(folders, up, name, at);
  return at;
}

}  // namespace vesk
