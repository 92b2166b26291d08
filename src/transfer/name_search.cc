/*
 * Finds the name a picture gets in the destination, for a real run (Transfer) and a dry run
 * (PlannedFolder). ChooseName walks the numbered names and hands each to TryName, which asks the
 * view what the name holds and then tries to take it. Holds must come right before TakeFree or
 * TakeIdentical, since it leaves behind the stats or the plan entry they rely on. In a real run
 * the bytes go through one Temporary, made only when first needed and reused from name to name
 * while the source stays unchanged.
 */
#include "transfer/name_search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "fileutil/unique_fd.h"
#include "transfer/file_access.h"
#include "transfer/same_file.h"

namespace vesk {

namespace fs = std::filesystem;

namespace transfer {

// True only on proof: a remembered file of another size or hash. Without a record the name gets a
// full look in Holds.
bool Transfer::KnownOther(const std::string& family, int64_t number) {
  if (options_.names == nullptr) return false;
  const DestinationNames::Known* held =
      options_.names->numbered().Get(family, number);
  return held != nullptr && Differs(*held);
}

// Memory is asked before the disk. A remembered file that differs settles the matter; one that may
// be equal is reported as staged if it is not placed yet, and otherwise falls through to a real
// comparison. kIdentical leaves compared_ and compared_source_ filled for TakeIdentical.
NameHolds Transfer::Holds(const std::string& candidate) {
  if (options_.names != nullptr) {
    if (const DestinationNames::Known* known =
            options_.names->Find(candidate)) {
      if (Differs(*known)) return NameHolds::kOther;
      if (known->staged) return NameHolds::kStagedCopy;
    }
  }
  const bool presumed_free =
      options_.names != nullptr && options_.names->PresumedFree(candidate);
  // A presumed free name skips the look at the disk. A wrong guess costs only another round:
  // PlaceAsNew then fails and TakeFree answers kMeanwhile.
  if (presumed_free || !Taken(destination_.fd, candidate, destination_.path)) {
    return NameHolds::kFree;
  }
  return HoldsIncomingBytes(candidate, compared_source_) ? NameHolds::kIdentical
                                                         : NameHolds::kOther;
}

NameTaking Transfer::TakeFree(const std::string& candidate) {
  // A staged copy is made ready but not placed here; the name is only remembered as staged, so
  // that a later picture with possibly equal bytes gets kStagedCopy for it.
  if (staged_) {
    ReadyCopy();
    Remember(candidate, true);
    return NameTaking::kTaken;
  }
  if (ReadyCopy().PlaceAsNew(candidate)) {
    Remember(candidate, false);
    return NameTaking::kTaken;
  }
  // Taken meanwhile: look at what is there now.
  if (options_.names != nullptr) options_.names->Forget(candidate);
  return NameTaking::kMeanwhile;
}

// Replaces the identical file found by the last Holds, after asking the user where the options
// want that. A rename answer becomes kRefused, which sends the search on to the next name; kRetry
// becomes kMeanwhile, which has the same name looked at again.
NameTaking Transfer::TakeIdentical(const std::string& candidate) {
  // An overwrite keeps its own way: the identical file kept, or replaced
  // by a copy in one rename.
  NoMove();
  const fs::path target = destination_.path / candidate;
  // Must come before the question and the replacement: a source that is itself the target would
  // also compare as identical.
  RefuseCopyOntoItself(folder_.fd, name_, target, compared_);
  const bool asked = options_.confirm_overwrite == 1;
  if (asked) {
    switch (
        host_.ConfirmOverwriteRenaming(source(), target, RenameAs(candidate))) {
      case OverwriteAnswer::kOverwrite:
        break;
      case OverwriteAnswer::kRename:
        return NameTaking::kRefused;
      case OverwriteAnswer::kStop:
        return NameTaking::kStopped;
    }
  }
  switch (Replace(candidate, compared_source_, asked)) {
    case Overwrite::kDone:
      Remember(candidate, staged_);
      return NameTaking::kTaken;
    case Overwrite::kRefused:
      return NameTaking::kRefused;
    case Overwrite::kStopped:
      return NameTaking::kStopped;
    case Overwrite::kRetry:
      break;
  }
  return NameTaking::kMeanwhile;
}

void Transfer::PassedBy(const std::string& family, int64_t number,
                        const std::string& candidate) {
  if (options_.names == nullptr) return;
  options_.names->numbered().Note(family, number,
                                  options_.names->Find(candidate));
}

// Returns a copy that matches the source as it is now. One already present is reused if the source
// has not changed since; otherwise the source itself is taken for a move where that is allowed and
// works, and a fresh copy is created where not.
Temporary& Transfer::ReadyCopy() {
  if (!copy_->present() || !copy_->SourceUnchanged()) {
    if (!options_.move || no_move_ ||
        !copy_->TakeSource(folder_, name_, options_.hash)) {
      copy_->Create(folder_, name_, options_.hash, !staged_);
    }
  }
  return *copy_;
}

// False means only "not proven different". With equal sizes the hashes decide, and only if both
// sides have one: 5000 against 5001 bytes differs at once, while 5000 against 5000 with a hash
// missing does not.
bool Transfer::Differs(const DestinationNames::Known& known) {
  // The size and hash below are those of the copy, so one must exist first.
  if (!copy_->present() && !copy_->kept()) ReadyCopy();
  return known.size != copy_->copied_from().st_size ||
         (known.hash && copy_->hash() && *known.hash != *copy_->hash());
}

void Transfer::Remember(const std::string& candidate, bool staged) {
  if (options_.names == nullptr) return;
  options_.names->Remember(candidate,
                           {static_cast<int64_t>(copy_->copied_from().st_size),
                            copy_->hash(), staged});
}

// Records a regular file that turned out to differ, so that later pictures can pass its name
// without comparing bytes. A file that cannot be opened is simply not recorded.
void Transfer::RememberOther(const std::string& candidate) {
  if (options_.names == nullptr) return;
  UniqueFd other(OpenForReading(destination_.fd, candidate, false));
  struct stat st;
  if (!other || fstat(other.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::optional<ContentHash> hash;
  // The hash costs a read of the whole file and is taken only at equal size; with another size,
  // the size alone tells the two apart.
  if (options_.hash && st.st_size == copy_->copied_from().st_size) {
    ContentHasher hasher(true);
    HashWhole(other.get(), hasher,
              [&] { return "cannot read " + Quote(destination_.path); });
    hash = hasher.Digest();
  }
  options_.names->Remember(candidate, {st.st_size, hash, false});
}

// The name to suggest if the user declines to overwrite `candidate`: the first later number that
// is neither remembered nor on the disk. Empty when the search finds none.
std::string Transfer::RenameAs(const std::string& candidate) const {
  const size_t name_max = NameMax(destination_.fd);
  int64_t number = 0;
  // A family of a million names is past reading in a question.
  constexpr int64_t kFarthest = 1000000;
  while (number < kFarthest && candidate != name_ &&
         CandidateName(name_, number + 1, name_max) != candidate) {
    ++number;
  }
  // The loop stops one short of the candidate's number. For photo.jpg with candidate photo_1.jpg
  // it ends at 0, this makes it 1, and the search starts at 2; for photo.jpg itself it starts at
  // 1.
  if (candidate != name_) ++number;
  for (int64_t n = number + 1; n <= number + kFarthest; ++n) {
    std::string next = CandidateName(name_, n, name_max);
    const bool known =
        options_.names != nullptr && options_.names->Find(next) != nullptr;
    if (!known && !Taken(destination_.fd, next, destination_.path)) {
      return next;
    }
  }
  return {};
}

// Tries the cheapest proof first: a comparison made ahead that still holds, then Keep, which
// compares without a finished copy, then a plain comparison of both files. On true, both stats
// describe the files found equal, and Replace checks against them.
bool Transfer::HoldsIncomingBytes(const std::string& candidate,
                                  struct stat& compared_source) {
  const Temporary::ComparedAhead* ahead = copy_->compared_ahead(candidate);
  if (ahead != nullptr &&
      StillSameEntry(destination_.fd, candidate, ahead->target)) {
    // Still the very file found the same ahead of this turn; whether the
    // source is the one compared is checked against the copy (Replace).
    compared_ = ahead->target;
    compared_source = ahead->source;
    return true;
  }
  if (copy_->kept()) copy_->Discard();  // kept for a file there no longer
  if (!copy_->present() || copy_->moving()) {
    switch (copy_->Keep(folder_, name_, candidate, options_.hash)) {
      case Temporary::Keeping::kKept:
        compared_ = copy_->compared_ahead(candidate)->target;
        compared_source = copy_->copied_from();
        return true;
      case Temporary::Keeping::kDiffers:
        RememberOther(candidate);
        return false;
      case Temporary::Keeping::kNotHere:
        break;
    }
  }
  if (!CompareFiles(folder_.fd, name_, destination_.fd, candidate, &compared_,
                    &compared_source)) {
    RememberOther(candidate);
    return false;
  }
  return true;
}

// Puts the new bytes over the old file only while both are still the ones compared. kRetry means
// that one of them changed, so the name has to be judged anew.
Transfer::Overwrite Transfer::Replace(const std::string& candidate,
                                      const struct stat& compared_source,
                                      bool asked) {
  if (copy_->kept()) {
    // The source and the file there were just found to be the ones
    // compared, but the dialog may have been open for minutes.
    if (asked && (!copy_->SourceUnchanged() ||
                  !StillSameEntry(destination_.fd, candidate, compared_))) {
      copy_->Discard();
      return Overwrite::kRetry;
    }
    if (copy_->UpdateKept(!staged_)) return Overwrite::kDone;
    copy_->Discard();  // refused: a copy replaces it after all
  }
  Temporary& copy = ReadyCopy();
  if (VersionOf(copy.copied_from()) != VersionOf(compared_source)) {
    // The copy is not of the bytes that were found equal: the picture was
    // edited while the dialog was open, or since the copy was taken.
    // Replacing the old file with it could lose the one copy of what it
    // held; copy afresh and test again.
    copy.Discard();
    return Overwrite::kRetry;
  }
  if (staged_) return Overwrite::kDone;
  // The last look before the rename, since making the copy may have taken time. A staged copy
  // returns above, as nothing is replaced yet.
  if (!StillSameEntry(destination_.fd, candidate, compared_)) {
    return Overwrite::kRetry;
  }
  copy.PlaceOver(candidate);
  return Overwrite::kDone;
}

}  // namespace transfer

using transfer::CandidateNames;
using transfer::CompareFiles;
using transfer::InDestination;
using transfer::NameMax;
using transfer::RefuseCopyOntoItself;
using transfer::Taken;

namespace {

// One name's looks, until it is taken or found another's.
NamePlacement TryName(const std::string& candidate, DestinationView& view) {
  // After 16 looks a name that keeps changing counts as another file's, so the search cannot hang
  // on it.
  for (int tries = 0; tries < 16; ++tries) {
    NameTaking taking = NameTaking::kMeanwhile;
    NamePlacement placed = NamePlacement::kCopied;
    switch (view.Holds(candidate)) {
      case NameHolds::kFree:
        taking = view.TakeFree(candidate);
        break;
      case NameHolds::kIdentical:
        taking = view.TakeIdentical(candidate);
        placed = NamePlacement::kOverwritten;
        break;
      case NameHolds::kOther:
        // kTaken as a placement means the name is gone past, unlike NameTaking::kTaken, which
        // means that the copy has it.
        return NamePlacement::kTaken;
      case NameHolds::kStagedCopy:
        return NamePlacement::kNeedsFlush;
    }
    switch (taking) {
      case NameTaking::kTaken:
        return placed;
      case NameTaking::kRefused:
        return NamePlacement::kTaken;
      case NameTaking::kStopped:
        return NamePlacement::kStopped;
      case NameTaking::kMeanwhile:
        break;
    }
  }
  return NamePlacement::kTaken;
}

}  // namespace

NameChoice ChooseName(const std::string& name, size_t name_max,
                      const fs::path& folder, DestinationView& view) {
  CandidateNames names(name, name_max);
  for (;; names.Next(folder)) {
    // `continue` still runs names.Next, so a name known to be another's costs no look at the disk.
    if (view.KnownOther(names.name(), names.Number())) continue;
    const std::string& candidate = names.Current();
    NamePlacement placement = TryName(candidate, view);
    if (placement == NamePlacement::kTaken) {
      view.PassedBy(names.name(), names.Number(), candidate);
      continue;
    }
    return {placement, candidate};
  }
}

// Keeps references to its arguments, which must outlive the view.
PlannedFolder::PlannedFolder(const std::string& name, const OpenFolder& folder,
                             const OpenFolder& destination, DryRunPlan& plan)
    : name_(name),
      folder_(folder),
      destination_(destination),
      plan_(plan),
      source_(folder.path / name) {
  struct stat source_stat;
  // Follows links, so the size is that of the file a link leads to, as the copy's bytes would be.
  if (fstatat(folder.fd, name.c_str(), &source_stat, 0) == 0) {
    size_ = source_stat.st_size;
  }
}

bool PlannedFolder::KnownOther(const std::string& family, int64_t number) {
  // A name the plan gave a file of another size cannot be overwritten.
  const DryRunPlan::Placed* gone_past = plan_.numbered().Get(family, number);
  return gone_past != nullptr && gone_past->size != size_;
}

NameHolds PlannedFolder::Holds(const std::string& candidate) {
  // Set anew for each candidate; null tells TakeIdentical that the match was a real file in the
  // folder and that compared_ describes it.
  held_ = plan_.Find(candidate);
  if (held_ != nullptr) {
    // The copy it would have placed holds the bytes of its source, which
    // may be a link to a file like this one.
    return held_->size == size_ &&
                   CompareFiles(folder_.fd, name_, AT_FDCWD, held_->source,
                                nullptr, nullptr, true)
               ? NameHolds::kIdentical
               : NameHolds::kOther;
  }
  if (destination_.fd < 0 ||
      !Taken(destination_.fd, candidate, destination_.path)) {
    return NameHolds::kFree;
  }
  return CompareFiles(folder_.fd, name_, destination_.fd, candidate, &compared_)
             ? NameHolds::kIdentical
             : NameHolds::kOther;
}

NameTaking PlannedFolder::TakeFree(const std::string& candidate) {
  plan_.Place(candidate, source_, size_);
  return NameTaking::kTaken;
}

NameTaking PlannedFolder::TakeIdentical(const std::string& candidate) {
  // Only a real file can be the source itself; a planned name has nothing on the disk to check.
  if (held_ == nullptr) {
    RefuseCopyOntoItself(folder_.fd, name_, destination_.path / candidate,
                         compared_);
  }
  plan_.Place(candidate, source_, size_);
  return NameTaking::kTaken;
}

void PlannedFolder::PassedBy(const std::string& family, int64_t number,
                             const std::string& candidate) {
  plan_.numbered().Note(family, number, plan_.Find(candidate));
}

TransferOutcome PredictTransfer(const std::string& name,
                                const OpenFolder& folder,
                                const OpenFolder& destination,
                                DryRunPlan& plan) {
  if (InDestination(folder, destination)) return {};
  PlannedFolder view(name, folder, destination, plan);
  const NameChoice choice =
      ChooseName(name, NameMax(destination.fd), folder.path, view);
  // PlannedFolder never reports a staged copy and never stops, so the placement here is either
  // kCopied or kOverwritten, and choice.name is set.
  const TransferAction action = choice.placement == NamePlacement::kOverwritten
                                    ? TransferAction::kWouldOverwrite
                                    : TransferAction::kWouldCopy;
  return {action, destination.path / choice.name, std::nullopt, std::nullopt,
          std::nullopt};
}

}  // namespace vesk
