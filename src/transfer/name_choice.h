// The one search for a copy's name, for the real run and the dry run alike:
// the picture's own name when it is free, else an identical file to
// overwrite, else the first free numbered name. What a name holds is told
// by a view of the destination: the real folder for a run that copies, the
// plan of the names given so far for a dry run. Both go through this one
// routine, so a dry run predicts the names the real run gives by the way
// it is made, not by imitating it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "transfer/transfer.h"

namespace vesk {

// What a destination name holds for the incoming picture.
enum class NameHolds {
  kFree,
  kIdentical,   // a file of exactly the incoming bytes: it may be overwritten
  kOther,       // another file, a folder, a link: the next name is tried
  kStagedCopy,  // a copy not yet placed, which may hold these very bytes
};

// What became of taking a name.
enum class NameTaking {
  kTaken,      // the copy has it (placed, reserved, or planned)
  kRefused,    // the user keeps the identical file: the next name is tried
  kStopped,    // the user stopped the run at the confirmation
  kMeanwhile,  // the name changed under our hands: it is looked at again
};

// What the search found.
enum class NamePlacement {
  kTaken,        // (within the search only) try the next name
  kCopied,       // a new name
  kOverwritten,  // an identical file replaced
  kStopped,      // the user stopped the run at the confirmation
  kNeedsFlush,   // a staged copy that may hold these bytes has the name
};

// One picture's view of the destination: what each name holds, and the
// taking of one.
class DestinationView {
 public:
  virtual ~DestinationView() = default;
  // Whether number `number` of `family` ("photo.jpg", "photo_1.jpg", ...)
  // is known to hold another file, so that it is gone past without a look.
  virtual bool KnownOther(const std::string& family, int64_t number) = 0;
  virtual NameHolds Holds(const std::string& candidate) = 0;
  // Take `candidate`, found free or identical by the last Holds.
  virtual NameTaking TakeFree(const std::string& candidate) = 0;
  virtual NameTaking TakeIdentical(const std::string& candidate) = 0;
  // `candidate`, number `number` of `family`, was gone past.
  virtual void PassedBy(const std::string& family, int64_t number,
                        const std::string& candidate) = 0;
};

struct NameChoice {
  NamePlacement placement = NamePlacement::kTaken;
  std::string name;  // the name taken (kCopied, kOverwritten)
};

// Tries the names of `name` in turn, each within `name_max` bytes, until
// one takes the copy or the user stops. A name that keeps changing under
// our hands is given up after a few looks, as if another file held it.
// `folder` names the source's folder in a failure's message.
NameChoice ChooseName(const std::string& name, size_t name_max,
                      const std::filesystem::path& folder,
                      DestinationView& view);

// A dry run's view of one destination folder: the names `plan` gave stand
// in for the copies it did not write; every other name is asked of the
// folder as it is (none, when it is not there yet). Places the name taken
// in `plan`.
class PlannedFolder : public DestinationView {
 public:
  PlannedFolder(const std::string& name, const OpenFolder& folder,
                const OpenFolder& destination, DryRunPlan& plan);

  bool KnownOther(const std::string& family, int64_t number) override;
  NameHolds Holds(const std::string& candidate) override;
  NameTaking TakeFree(const std::string& candidate) override;
  NameTaking TakeIdentical(const std::string& candidate) override;
  void PassedBy(const std::string& family, int64_t number,
                const std::string& candidate) override;

 private:
  const std::string& name_;
  const OpenFolder& folder_;
  const OpenFolder& destination_;
  DryRunPlan& plan_;
  std::filesystem::path source_;
  int64_t size_ = -1;  // of the source; -1 when it cannot be looked at
  const DryRunPlan::Placed* held_ = nullptr;  // by the last Holds
  struct stat compared_ = {};                 // the file there, compared
};

}  // namespace vesk
