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

Placement Transfer::TryName(const std::string& candidate) {
  if (options_.names != nullptr) {
    if (const DestinationNames::Known* known =
            options_.names->Find(candidate)) {
      if (Differs(*known)) return Placement::kTaken;
      if (known->staged) return Placement::kNeedsFlush;
    }
  }
  for (int tries = 0; tries < 16; ++tries) {
    const bool presumed_free =
        options_.names != nullptr && options_.names->PresumedFree(candidate);
    if (presumed_free ||
        !Taken(destination_.fd, candidate, destination_.path)) {
      if (staged_) {
        ReadyCopy();
        Remember(candidate, true);
        return Placement::kCopied;
      }
      if (ReadyCopy().PlaceAsNew(candidate)) {
        Remember(candidate, false);
        return Placement::kCopied;
      }
      // Taken meanwhile: look at what is there now.
      if (options_.names != nullptr) options_.names->Forget(candidate);
      continue;
    }
    switch (OverwriteIdentical(candidate)) {
      case Overwrite::kDone:
        Remember(candidate, staged_);
        return Placement::kOverwritten;
      case Overwrite::kRefused:
        return Placement::kTaken;
      case Overwrite::kStopped:
        return Placement::kStopped;
      case Overwrite::kRetry:
        continue;
    }
  }
  return Placement::kTaken;
}

Placement Transfer::Search(CandidateNames& names) {
  DestinationNames* const known = options_.names;
  for (;; names.Next(folder_.path)) {
    if (known != nullptr) {
      const DestinationNames::Known* held =
          known->numbered().Get(names.name(), names.Number());
      if (held != nullptr && Differs(*held)) continue;
    }
    const Placement placement = TryName(names.Current());
    if (placement != Placement::kTaken) return placement;
    if (known != nullptr) {
      known->numbered().Note(names.name(), names.Number(),
                             known->Find(names.Current()));
    }
  }
}

Temporary& Transfer::ReadyCopy() {
  if (!copy_->present() || !copy_->SourceUnchanged()) {
    copy_->Create(folder_, name_, options_.hash, !staged_);
  }
  return *copy_;
}

bool Transfer::Differs(const DestinationNames::Known& known) {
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

void Transfer::RememberOther(const std::string& candidate) {
  if (options_.names == nullptr) return;
  UniqueFd other(OpenForReading(destination_.fd, candidate, false));
  struct stat st;
  if (!other || fstat(other.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::optional<ContentHash> hash;
  if (options_.hash && st.st_size == copy_->copied_from().st_size) {
    ContentHasher hasher(true);
    HashWhole(other.get(), hasher,
              [&] { return "cannot read " + Quote(destination_.path); });
    hash = hasher.Digest();
  }
  options_.names->Remember(candidate, {st.st_size, hash, false});
}

std::string Transfer::RenameAs(const std::string& candidate) const {
  const size_t name_max = NameMax(destination_.fd);
  int64_t number = 0;
  // A family of a million names is past reading in a question.
  constexpr int64_t kFarthest = 1000000;
  while (number < kFarthest && candidate != name_ &&
         CandidateName(name_, number + 1, name_max) != candidate) {
    ++number;
  }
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

Transfer::Overwrite Transfer::OverwriteIdentical(const std::string& candidate) {
  struct stat compared_source;
  if (!HoldsIncomingBytes(candidate, compared_source)) {
    return Overwrite::kRefused;
  }
  const fs::path target = destination_.path / candidate;
  RefuseCopyOntoItself(folder_.fd, name_, target, compared_);
  const bool asked = options_.confirm_overwrite == 1;
  if (asked) {
    switch (
        host_.ConfirmOverwriteRenaming(source(), target, RenameAs(candidate))) {
      case OverwriteAnswer::kOverwrite:
        break;
      case OverwriteAnswer::kRename:
        return Overwrite::kRefused;
      case OverwriteAnswer::kStop:
        return Overwrite::kStopped;
    }
  }
  return Replace(candidate, compared_source, asked);
}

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
  if (!copy_->present()) {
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

TransferOutcome PredictTransfer(const std::string& name,
                                const OpenFolder& folder,
                                const OpenFolder& destination,
                                DryRunPlan& plan) {
  if (InDestination(folder, destination)) return {};
  const fs::path source = folder.path / name;
  struct stat source_stat;
  const int64_t size = fstatat(folder.fd, name.c_str(), &source_stat, 0) == 0
                           ? source_stat.st_size
                           : -1;
  CandidateNames names(name, NameMax(destination.fd));
  for (;; names.Next(source)) {
    // A name the plan gave a file of another size cannot be overwritten.
    if (const DryRunPlan::Placed* gone_past =
            plan.numbered().Get(name, names.Number());
        gone_past != nullptr && gone_past->size != size) {
      continue;
    }
    const std::string& candidate = names.Current();
    const fs::path target = destination.path / candidate;
    const DryRunPlan::Placed* held = plan.Find(candidate);
    std::optional<TransferAction> action;
    struct stat compared;
    if (held == nullptr &&
        (destination.fd < 0 ||
         !Taken(destination.fd, candidate, destination.path))) {
      action = TransferAction::kWouldCopy;
    } else if (held != nullptr) {
      // The copy it would have placed holds the bytes of its source, which
      // may be a link to a file like this one.
      if (held->size == size &&
          CompareFiles(folder.fd, name, AT_FDCWD, held->source.native(),
                       nullptr, nullptr, true)) {
        action = TransferAction::kWouldOverwrite;
      }
    } else if (CompareFiles(folder.fd, name, destination.fd, candidate,
                            &compared)) {
      RefuseCopyOntoItself(folder.fd, name, target, compared);
      action = TransferAction::kWouldOverwrite;
    }
    if (action) {
      plan.Place(candidate, source, size);
      return {*action, target, std::nullopt, std::nullopt, std::nullopt};
    }
    plan.numbered().Note(name, names.Number(), held);
  }
}

}  // namespace vesk
