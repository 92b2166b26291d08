#include "transfer/numbered_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "fileutil/names.h"

namespace vesk {

namespace fs = std::filesystem;

namespace transfer {

namespace {

// The longest front of `stem` of at most `room` bytes; a stem in UTF-8 is cut
// only between characters, so the new name stays readable.
std::string CutStem(const std::string& stem, size_t room) {
  if (stem.size() <= room) return stem;
  size_t cut = room;
  if (IsValidUtf8(stem)) {
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
      --cut;
    }
  }
  return stem.substr(0, cut);
}

}  // namespace

std::string CandidateName(const std::string& name, int64_t attempt,
                          size_t name_max) {
  std::string stem;
  std::string tail = std::to_string(attempt);
  if (name.find('.') == std::string::npos) {
    // Never handed in by the run (pictures have extensions); numbered at the
    // end so the name still differs from the taken one.
    stem = name + "_";
  } else {
    stem = RenameStem(name);
    tail += "." + GetExtension(name);
  }
  // The "_" belongs to the number: it stays when the stem is cut.
  if (!stem.empty() && stem.back() == '_') {
    stem.pop_back();
    tail.insert(tail.begin(), '_');
  }
  const size_t room = name_max > tail.size() ? name_max - tail.size() : 0;
  return CutStem(stem, room) + tail;
}

size_t NameMax(int dir_fd) {
  errno = 0;
  const long limit = dir_fd >= 0 ? fpathconf(dir_fd, _PC_NAME_MAX) : -1;
  if (limit <= 0) return NAME_MAX;
  return static_cast<size_t>(limit);
}

size_t NameMaxIn(int dir_fd, DestinationNames* names) {
  if (names == nullptr) return NameMax(dir_fd);
  if (!names->name_max) names->name_max = NameMax(dir_fd);
  return *names->name_max;
}

}  // namespace transfer

std::string DestinationNames::Key(const std::string& name) const {
  return folds_case_ ? FoldedName(name) : name;
}

const DestinationNames::Known* DestinationNames::Find(
    const std::string& name) const {
  auto it = known_.find(Key(name));
  return it == known_.end() ? nullptr : &it->second;
}

void DestinationNames::Remember(const std::string& name, const Known& known) {
  known_[Key(name)] = known;
}

void DestinationNames::Forget(const std::string& name) {
  const std::string key = Key(name);
  known_.erase(key);
  numbered_.Clear();
  if (listed_) doubted_.insert(key);
}

bool ListedNames::Holds(const std::string& name) const {
  return keys_.contains(folds_case_ ? FoldedName(name) : name);
}

void DestinationNames::ListedFrom(int folder_fd) {
  // Past this many names the listing would cost more memory than the
  // lookups it saves are worth.
  constexpr size_t kMaxListed = size_t{1} << 20;
  listed_.reset();
  doubted_.clear();
  // A description of its own: a listing through a duplicate would move the
  // position of the folder descriptor that others list through.
  const int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  std::unordered_set<std::string> names;
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    if (names.size() >= kMaxListed) {
      complete = false;
      break;
    }
    names.insert(Key(entry->d_name));
  }
  closedir(dir);
  if (complete) {
    listed_ =
        std::make_shared<const ListedNames>(folds_case_, std::move(names));
  }
}

bool DestinationNames::PresumedFree(const std::string& name) const {
  if (!listed_) return false;
  const std::string key = Key(name);
  return !listed_->Holds(name) && !known_.contains(key) &&
         !doubted_.contains(key);
}

std::string DryRunPlan::Key(const std::string& name) const {
  return folds_case_ ? FoldedName(name) : name;
}

const DryRunPlan::Placed* DryRunPlan::Find(const std::string& name) const {
  auto it = placed_.find(Key(name));
  return it == placed_.end() ? nullptr : &it->second;
}

void DryRunPlan::Place(const std::string& name, const fs::path& source,
                       int64_t size) {
  Placed& placed = placed_[Key(name)];
  // An overwrite keeps the name the folder already shows.
  if (placed.name.empty()) placed.name = name;
  placed.source = source.native();
  placed.size = size;
}

std::vector<DryRunPlan::Placed> DryRunPlan::All() const {
  std::vector<Placed> all;
  all.reserve(placed_.size());
  for (const auto& [key, placed] : placed_) all.push_back(placed);
  return all;
}

}  // namespace vesk
