#include "run/destination_places.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "fileutil/folder_tree.h"

namespace vesk {

namespace fs = std::filesystem;

std::shared_ptr<Place> DestinationPlaces::For(const std::string& relative) {
  if (const auto it = places_.find(relative); it != places_.end()) {
    return it->second;
  }
  auto place = std::make_shared<Place>();
  place->names = DestinationNames(folds_case_);
  place->plan = DryRunPlan(folds_case_);
  place->path = destination_.path;
  UniqueFd fd = Open(relative, place->path);
  place->path = WithTrailingSeparator(place->path);
  place->fd = std::make_shared<UniqueFd>(std::move(fd));
  if (!dry_run_) place->names.ListedFrom(place->fd->get());
  places_.emplace(relative, place);
  return place;
}

const Place* DestinationPlaces::Flat() const {
  const auto flat = places_.find("");
  return flat == places_.end() ? nullptr : flat->second.get();
}

// The folder `relative` below the destination, opened level by level (and
// made by a real run), `path` following it. A dry run's folder that is not
// there yet has no descriptor, and holds nothing.
UniqueFd DestinationPlaces::Open(const std::string& relative, fs::path& path) {
  if (destination_.fd < 0 && dry_run_) return {};
  UniqueFd fd(fcntl(destination_.fd, F_DUPFD_CLOEXEC, 0));
  if (!fd) ThrowErrno(errno, "cannot open " + path.string());
  bool missing = false;  // a dry run's level not made yet
  for (size_t begin = 0; begin < relative.size();) {
    size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(begin, end - begin);
    begin = end + 1;
    path /= part;
    if (missing) continue;
    if (!dry_run_) {
      if (mkdirat(fd.get(), part.c_str(), 0777) == 0) {
        // An undo removes it again once it is empty.
        if (recorder_ != nullptr) recorder_->MadeFolder(path);
      } else if (errno != EEXIST) {
        ThrowErrno(errno, "cannot make " + path.string());
      }
    }
    fd = UniqueFd(openat(fd.get(), part.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && dry_run_ && errno == ENOENT) {
      missing = true;
    } else if (!fd) {
      ThrowErrno(errno, "cannot open " + path.string());
    }
  }
  return fd;
}

}  // namespace vesk
