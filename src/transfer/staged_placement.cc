#include "transfer/staged_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "fileutil/unique_fd.h"
#include "transfer/file_access.h"
#include "transfer/numbered_names.h"
#include "transfer/temporary_copy.h"

namespace vesk {

using transfer::Placement;
using transfer::Quote;
using transfer::Temporary;
using transfer::Transfer;

StagedCopy::StagedCopy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy& StagedCopy::operator=(StagedCopy&&) noexcept = default;
StagedCopy::~StagedCopy() = default;

namespace {

// Gives a staged copy, already on disk, its name: the one reserved, unless
// something took it meanwhile (then false). Touches the files only, never
// the names' memory: this may run beside the staging of more copies.
bool PlaceOnDisk(StagedCopy::Impl& staged, LetGo& let_go) {
  Transfer& transfer = *staged.transfer;
  const OpenFolder& destination = transfer.destination();
  Temporary& copy = transfer.copy();
  // An identical file kept in place got the copy's times when it was
  // staged.
  if (copy.kept()) {
    copy.Placed(&let_go.copies);
    return true;
  }
  // A source changed since its copy was taken has no complete copy yet; an
  // overwrite decided on its earlier bytes is decided again, for the file
  // there may now hold the only copy of them.
  if (!copy.SourceUnchanged()) {
    if (staged.overwrite) return false;
    copy.Create(transfer.folder(), transfer.name(), transfer.options().hash,
                true);
  }
  if (!staged.overwrite) {
    return copy.PlaceAsNew(staged.target_name, &let_go.copies);
  }
  // The file to be replaced, held open while it is checked and replaced.
  UniqueFd old(openat(destination.fd, staged.target_name.c_str(),
                      O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat now;
  if (!old && errno != ENOENT) {
    ThrowErrno(errno,
               "cannot open " + Quote(destination.path / staged.target_name));
  }
  if (!old || fstat(old.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
      VersionOf(now) != VersionOf(transfer.compared())) {
    return false;
  }
  copy.PlaceOver(staged.target_name, &let_go.copies);
  let_go.replaced.push_back(std::move(old));
  return true;
}

// The folders names were given in, each once.
void NoteFolder(std::vector<OpenFolder>& folders, const OpenFolder& folder) {
  if (std::none_of(folders.begin(), folders.end(),
                   [&](const OpenFolder& f) { return f.fd == folder.fd; })) {
    folders.push_back(folder);
  }
}

// Makes the new names in `folders` survive a power cut, which must come
// before the run counts the copies and, above all, before their sources
// may go; the failure when one cannot.
std::optional<Failure> MakeNamesDurable(
    const std::vector<OpenFolder>& folders) {
  for (const OpenFolder& folder : folders) {
    if (fsync(folder.fd) != 0 && errno != EINVAL) {
      return Failure{
          ErrorNumberForErrno(errno),
          "cannot write " + Quote(folder.path) + ": " + ErrnoText(errno)};
    }
  }
  return std::nullopt;
}

TransferOutcome OutcomeOf(Transfer& transfer, bool overwrote,
                          const std::string& target) {
  std::optional<ReplacedFile> replaced;
  if (overwrote) {
    const struct stat& old = transfer.compared();
    replaced = ReplacedFile{old.st_mode & 07777, old.st_mtim.tv_sec,
                            old.st_mtim.tv_nsec};
  }
  return {overwrote ? TransferAction::kOverwritten : TransferAction::kCopied,
          transfer.destination().path / target,
          transfer.CopiedFrom(),
          transfer.Hash(),
          replaced,
          transfer.copy().moved()};
}

}  // namespace

int StagedCopy::FileDescriptor() const {
  return impl_->transfer->copy().FileDescriptor();
}

bool StagedCopy::Moving() const { return impl_->transfer->copy().moving(); }

FileVersion StagedCopy::CopiedFrom() const {
  return impl_->transfer->CopiedFrom();
}

const std::optional<ContentHash>& StagedCopy::Hash() const {
  return impl_->transfer->Hash();
}

void StagedCopy::HoldBack() { impl_->held_back = Moving(); }

bool FlushStaged(int destination_fd, const std::vector<int>& copy_fds) {
  // One flush for the whole batch where the file system takes it: the
  // copies reach the disk together, each still under its hidden name. A
  // copy on another volume (a folder mounted inside the destination) is
  // flushed by itself.
  struct stat destination;
  const bool together = copy_fds.size() > 1 &&
                        fstat(destination_fd, &destination) == 0 &&
                        syncfs(destination_fd) == 0;
  for (const int fd : copy_fds) {
    struct stat st;
    if (together && fstat(fd, &st) == 0 && st.st_dev == destination.st_dev) {
      continue;
    }
    if (fsync(fd) != 0) return false;
  }
  return true;
}

std::vector<GivenName> GiveStagedNames(std::vector<StagedCopy>& copies,
                                       const OpenFolder& destination,
                                       bool flushed, LetGo& let_go,
                                       const Failure* no_renames) {
  std::vector<GivenName> given(copies.size());
  if (copies.empty()) return given;
  if (!flushed) {
    std::vector<int> fds;
    fds.reserve(copies.size());
    for (const StagedCopy& copy : copies) {
      // A source to be renamed has no bytes of the run's to flush.
      if (!copy.Moving()) fds.push_back(copy.FileDescriptor());
    }
    flushed = FlushStaged(destination.fd, fds);
  }
  std::vector<OpenFolder> folders;  // where names were given or taken
  // A source renamed cannot be kept once a problem before it is shown:
  // after the first picture of the batch that is not placed as reserved,
  // no more sources are renamed here.
  bool unplaced = false;
  for (size_t i = 0; i < copies.size(); ++i) {
    StagedCopy::Impl& staged = *copies[i].impl_;
    Transfer& transfer = *staged.transfer;
    if (no_renames != nullptr && transfer.copy().moving()) {
      given[i] = *no_renames;
      unplaced = true;
      continue;
    }
    if ((unplaced || staged.held_back) && transfer.copy().moving()) {
      staged.held_back = true;
      continue;
    }
    try {
      if (!flushed && !transfer.copy().moving()) transfer.copy().Flush();
      if (PlaceOnDisk(staged, let_go)) {
        given[i] = OutcomeOf(transfer, staged.overwrite, staged.target_name);
      }
      NoteFolder(folders, transfer.destination());
      if (transfer.copy().moved()) NoteFolder(folders, transfer.folder());
    } catch (...) {
      given[i] = CurrentFailure();
    }
    if (!given[i] || std::holds_alternative<Failure>(*given[i])) {
      unplaced = true;
    }
  }
  if (const std::optional<Failure> failure = MakeNamesDurable(folders)) {
    for (GivenName& result : given) result = *failure;
  }
  return given;
}

std::vector<PlacedOrFailed> SettleStaged(std::vector<StagedCopy>& copies,
                                         std::vector<GivenName> given) {
  std::vector<PlacedOrFailed> results(copies.size());
  std::vector<OpenFolder> folders;  // where names were given again
  for (size_t i = 0; i < copies.size(); ++i) {
    StagedCopy::Impl& staged = *copies[i].impl_;
    Transfer& transfer = *staged.transfer;
    DestinationNames* const names = transfer.options().names;
    try {
      if (given[i]) {
        if (names != nullptr && std::holds_alternative<Failure>(*given[i])) {
          names->Forget(staged.target_name);
        } else if (names != nullptr) {
          names->Remember(
              staged.target_name,
              {static_cast<int64_t>(transfer.copy().copied_from().st_size),
               transfer.copy().hash(), false});
        }
        results[i] = std::move(*given[i]);
        continue;
      }
      // Something took the name meanwhile: the names are tried again.
      if (names != nullptr) names->Forget(staged.target_name);
      const OpenFolder& into = transfer.destination();
      const NameChoice choice = transfer.PlaceNow(staged.held_back);
      const Placement placement = choice.placement;
      if (placement != Placement::kCopied &&
          placement != Placement::kOverwritten) {
        throw VeskError(err::kPathFileAccess,
                        "no name could be given to the copy of " +
                            Quote(transfer.source()));
      }
      results[i] = OutcomeOf(transfer, placement == Placement::kOverwritten,
                             choice.name);
      NoteFolder(folders, into);
      if (transfer.copy().moved()) NoteFolder(folders, transfer.folder());
    } catch (...) {
      if (names != nullptr) names->Forget(staged.target_name);
      results[i] = CurrentFailure();
    }
  }
  if (const std::optional<Failure> failure = MakeNamesDurable(folders)) {
    for (size_t i = 0; i < results.size(); ++i) {
      if (!given[i]) results[i] = *failure;
    }
  }
  copies.clear();
  return results;
}

std::vector<PlacedOrFailed> PlaceStaged(std::vector<StagedCopy>& copies,
                                        const OpenFolder& destination,
                                        bool flushed) {
  LetGo let_go;
  std::vector<GivenName> given =
      GiveStagedNames(copies, destination, flushed, let_go);
  return SettleStaged(copies, std::move(given));
}

}  // namespace vesk
