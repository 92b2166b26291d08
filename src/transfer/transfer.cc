// The transfer's ways in: a picture staged (its copy taken over from the
// one made ahead of its turn, or made now, and its name chosen and
// reserved), a copy made ahead beside the judging, and a picture placed at
// once. Every name is decided at the picture's turn in the run's order, so
// that a copy made ahead never takes a name before the pictures listed
// before it; a copy made ahead of a source that changed since is let go.
// The parts: numbered_names (the names tried), same_file (the duplicate
// test), name_choice and name_search (the one search for a name, over the
// real folder or a dry run's plan), temporary_copy (the hidden
// copy), staged_placement (flushes and names in batches), source_removal
// (a source taken away only while it is the file copied).
#include "transfer/transfer.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "transfer/file_access.h"
#include "transfer/name_search.h"
#include "transfer/numbered_names.h"
#include "transfer/same_file.h"
#include "transfer/staged_placement.h"
#include "transfer/temporary_copy.h"

namespace vesk {

using transfer::InDestination;
using transfer::Placement;
using transfer::Quote;
using transfer::Temporary;
using transfer::Transfer;

struct AheadCopy::Impl {
  std::unique_ptr<Temporary> copy;
  int destination_fd = -1;
};

AheadCopy::AheadCopy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AheadCopy::AheadCopy(AheadCopy&&) noexcept = default;
AheadCopy& AheadCopy::operator=(AheadCopy&&) noexcept = default;
AheadCopy::~AheadCopy() = default;

struct AheadCopyAccess {
  // The copy, when it was made into `destination` from the very file now
  // at `name` of `folder` (the same file, unchanged since); else none, and
  // the copy goes.
  // A source taken to be renamed is taken over only by a picture whose
  // source may go (`move`).
  static std::unique_ptr<Temporary> TakeOver(AheadCopy ahead,
                                             const std::string& name,
                                             const OpenFolder& folder,
                                             const OpenFolder& destination,
                                             bool move) {
    std::unique_ptr<Temporary>& copy = ahead.impl_->copy;
    struct stat now;
    if (ahead.impl_->destination_fd != destination.fd ||
        (!copy->present() && !copy->kept()) || (copy->moving() && !move) ||
        fstatat(folder.fd, name.c_str(), &now, 0) != 0 ||
        VersionOf(now) != VersionOf(copy->copied_from())) {
      return nullptr;
    }
    if (copy->moving()) copy->MoveThrough(folder);
    return std::move(copy);
  }
};

std::optional<AheadCopy> CopyAhead(const std::string& name,
                                   const OpenFolder& folder,
                                   const OpenFolder& destination, bool hash,
                                   bool& out_of_space,
                                   const ListedNames* listed, bool move) {
  out_of_space = false;
  auto impl = std::make_unique<AheadCopy::Impl>();
  impl->destination_fd = destination.fd;
  try {
    impl->copy = std::make_unique<Temporary>(destination);
    if (move && impl->copy->TakeSource(folder, name, hash)) {
      return AheadCopy(std::move(impl));
    }
    const bool held = listed != nullptr && listed->Holds(name);
    Temporary::Keeping keeping = Temporary::Keeping::kNotHere;
    if (held) keeping = impl->copy->Keep(folder, name, name, hash);
    if (keeping != Temporary::Keeping::kKept) {
      impl->copy->Create(folder, name, hash, false);
      if (keeping == Temporary::Keeping::kNotHere && held) {
        impl->copy->CompareAhead(folder, name);
      }
    }
    return AheadCopy(std::move(impl));
  } catch (...) {
    out_of_space = CurrentFailure().number == err::kDiskFull;
    return std::nullopt;
  }
}

Staging StageTransfer(const std::string& name, const OpenFolder& folder,
                      const OpenFolder& destination,
                      const TransferOptions& options, TransferHost& host,
                      std::optional<AheadCopy> ahead) {
  Staging staging;
  if (destination.fd < 0) {
    // Every name would look taken in a folder that is not open.
    throw VeskError(err::kPathFileAccess,
                    Quote(destination.path) + " is not open; nothing placed");
  }
  if (InDestination(folder, destination)) return staging;
  std::unique_ptr<Temporary> copy;
  if (ahead) {
    copy = AheadCopyAccess::TakeOver(std::move(*ahead), name, folder,
                                     destination, options.move);
  }
  auto transfer = std::make_unique<Transfer>(name, folder, destination, options,
                                             host, true, std::move(copy));
  const NameChoice choice = transfer->Search();
  const Placement placement = choice.placement;
  switch (placement) {
    case Placement::kStopped:
      staging.action = TransferAction::kStopped;
      return staging;
    case Placement::kNeedsFlush:
      staging.must_place_staged_first = true;
      return staging;
    default:
      break;
  }
  auto impl = std::make_unique<StagedCopy::Impl>();
  impl->transfer = std::move(transfer);
  impl->target_name = choice.name;
  impl->overwrite = placement == Placement::kOverwritten;
  staging.action =
      impl->overwrite ? TransferAction::kOverwritten : TransferAction::kCopied;
  staging.target = destination.path / impl->target_name;
  staging.size =
      static_cast<int64_t>(impl->transfer->copy().copied_from().st_size);
  staging.copy.emplace(StagedCopy(std::move(impl)));
  return staging;
}

TransferOutcome TransferFile(const std::string& name, const OpenFolder& folder,
                             const OpenFolder& destination,
                             const TransferOptions& options,
                             TransferHost& host) {
  Staging staging = StageTransfer(name, folder, destination, options, host);
  if (staging.must_place_staged_first) {
    throw VeskError(err::kInternalError, "a staged copy holds a name of " +
                                             Quote(folder.path / name));
  }
  if (!staging.copy) {
    return {staging.action, {}, std::nullopt, std::nullopt, std::nullopt};
  }
  std::vector<StagedCopy> one;
  one.push_back(std::move(*staging.copy));
  PlacedOrFailed result = std::move(PlaceStaged(one, destination, false)[0]);
  if (const Failure* failure = std::get_if<Failure>(&result)) {
    throw VeskError(failure->number, failure->message);
  }
  return std::get<TransferOutcome>(result);
}

}  // namespace vesk
