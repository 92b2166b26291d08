// Numbered names: "photo.jpg", then "photo_1.jpg", "photo_2.jpg", ... for a
// name that is taken, each within the file system's limit on a name's
// length (the stem gives way, never the number or the extension), and a
// search that cannot go on for ever (a name that cannot be looked at fails
// the picture; the numbers end at the largest). Also what the run
// remembers of its destination's names (DestinationNames, DryRunPlan in
// transfer.h), so that a thousand pictures of one name cost no million
// lookups. Inside the transfer only.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "base/error.h"
#include "transfer/file_access.h"
#include "transfer/transfer.h"

namespace vesk::transfer {

// The name tried after `attempt` collisions: "photo.jpg" ->
// "photo_<attempt>.jpg", stem and extension always from the name handed in.
// When the number would push the name past the file system's limit, the stem
// gives way so that the number and the extension survive.
std::string CandidateName(const std::string& name, int64_t attempt,
                          size_t name_max);

// The longest name the folder open as `dir_fd` takes.
size_t NameMax(int dir_fd);

// The longest name the destination takes, which the run's record of its
// names keeps once looked up: a look costs a system call a picture.
size_t NameMaxIn(int dir_fd, DestinationNames* names);

// The names a picture may take, in the order they are tried: its own
// (number 0), then "stem_1.ext", "stem_2.ext", ... Each name is made only
// when it is asked for, so that going past known names costs nothing.
class CandidateNames {
 public:
  CandidateNames(std::string name, size_t name_max)
      : name_(std::move(name)), name_max_(name_max), current_(name_) {}
  const std::string& name() const { return name_; }
  int64_t Number() const { return number_; }
  const std::string& Current() {
    if (made_ != number_) {
      current_ = CandidateName(name_, number_, name_max_);
      made_ = number_;
    }
    return current_;
  }
  void Next(const std::filesystem::path& folder) {
    if (number_ == INT64_MAX) {
      throw VeskError(err::kOverflow,
                      "no free name for " + Quote(folder / name_));
    }
    ++number_;
  }

 private:
  std::string name_;
  size_t name_max_;
  std::string current_;
  int64_t number_ = 0;
  int64_t made_ = 0;  // the number current_ was made for
};

}  // namespace vesk::transfer
