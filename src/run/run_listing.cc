/*
 * Walks a target folder into a list and then counts files and filters names by position in that
 * list. List has to run first, because RelativeFolder cuts its paths from the entry at position 0.
 * CountFiles passes each folder's names through LeaveOutExcluded, so the total holds only names
 * that survive the excludes.
 */
#include "run/run_listing.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/error.h"
#include "fileutil/unique_fd.h"

namespace vesk {

namespace fs = std::filesystem;

std::optional<Refusal> RunListing::List(int64_t& excluded) {
  try {
    FolderSkip skip;
    if (!excludes_.empty()) {
      skip = [this](const std::string& relative, const std::string& name) {
        return excludes_.Matches(relative, name);
      };
    }
    if (ListFolderTree(fs::path(target_), folders_, skip, &excluded) < 0) {
      return Refusal(PressRefusal::kTargetMissing);
    }
    return std::nullopt;
  } catch (...) {
    std::error_code ec;
    // The trailing separator is dropped first: with it, a plain file would look up as nonexistent
    // and be reported as unusable instead of not a folder.
    const fs::path target = fs::path(target_).parent_path();
    return fs::exists(target, ec) && !fs::is_directory(target, ec)
               ? Refusal(PressRefusal::kTargetNotFolder, target_)
               : Refusal(PressRefusal::kTargetUnusable, target_,
                         CurrentFailure());
  }
}

int64_t RunListing::CountFiles(int64_t& excluded) const {
  int64_t total = 0;
  FolderOpener opener(folders_);
  for (int64_t i = 0; i < folders_.size(); ++i) {
    try {
      const UniqueFd folder = opener.Open(i);
      // Counting needs no name order: the processing pass sorts its own.
      std::vector<std::string> names = ListOrdinaryFiles(
          folder.get(), folders_.Path(i).string(), /*sorted=*/false);
      // Names are removed before the total is taken; a folder that throws earlier changes neither
      // count.
      excluded += LeaveOutExcluded(i, names);
      total += static_cast<int64_t>(names.size());
    } catch (...) {
    }
  }
  return total;
}

int64_t RunListing::LeaveOutExcluded(int64_t folder,
                                     std::vector<std::string>& names) const {
  if (excludes_.empty()) return 0;
  const std::string relative = RelativeFolder(folder);
  const size_t before = names.size();
  std::erase_if(names, [&](const std::string& name) {
    // In folder "b/c", "x.jpg" is matched as "b/c/x.jpg"; in the target itself, without a leading
    // slash.
    return excludes_.Matches(relative.empty() ? name : relative + "/" + name,
                             name);
  });
  return static_cast<int64_t>(before - names.size());
}

std::string RunListing::RelativeFolder(int64_t folder) const {
  const std::string top = folders_.Path(0).native();
  std::string path = folders_.Path(folder).native();
  // With top "/a/", "/a/b/c/" becomes "b/c/", then "b/c".
  if (path.starts_with(top)) path.erase(0, top.size());
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace vesk
