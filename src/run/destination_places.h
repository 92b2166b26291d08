// The folders of the destination that copies go to: the destination
// itself, or with the tree kept the folder below it at a picture's own
// relative path, each opened (and, by a real run, made) the first time a
// copy needs it, every level through the one above it and none through a
// link, and kept with what the run knows of its names.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "fileutil/unique_fd.h"
#include "run/run_recorder.h"
#include "transfer/transfer.h"

namespace vesk {

// Where the copies of one folder go, and what the run knows of it.
struct Place {
  std::shared_ptr<UniqueFd> fd;  // none: a dry run's folder not there yet
  std::filesystem::path path;    // ending in the separator
  DestinationNames names;
  DryRunPlan plan;
  OpenFolder Folder() const { return {fd ? fd->get() : -1, path}; }
};

class DestinationPlaces {
 public:
  // `destination` is the run's, held open (fd -1: a dry run's not made
  // yet); `recorder` is told of every folder a real run makes, or none.
  DestinationPlaces(OpenFolder destination, bool dry_run, bool folds_case,
                    RunRecorder* recorder)
      : destination_(std::move(destination)),
        dry_run_(dry_run),
        folds_case_(folds_case),
        recorder_(recorder) {}

  // The place of the folder `relative` below the destination ("" for the
  // destination itself, parts joined by "/"). A place is kept only once it
  // is open: one that could not be (no descriptor left, a folder that
  // cannot be made) throws, and is tried again the next time.
  std::shared_ptr<Place> For(const std::string& relative);
  // The destination's own place, when one was made.
  const Place* Flat() const;
  // Lets every place go (the pictures that wait for their batch keep
  // theirs): a kept tree of thousands of folders must not hold a
  // descriptor for each.
  void Clear() { places_.clear(); }

 private:
  UniqueFd Open(const std::string& relative, std::filesystem::path& path);

  OpenFolder destination_;
  bool dry_run_;
  bool folds_case_;
  RunRecorder* recorder_;
  std::map<std::string, std::shared_ptr<Place>> places_;
};

}  // namespace vesk
