// One picture's search for its name in the destination: its own name when
// free, else an identical file to overwrite (confirmed when asked), else the
// first free numbered name. What the run remembers of the names is a
// shortcut only past names known to hold another file; a name is taken
// without replacing anything, and an overwrite happens only while the file
// there and the source are still the two whose bytes were found the same
// (a confirmation can keep the run waiting for minutes). Inside the
// transfer only.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "transfer/name_choice.h"
#include "transfer/numbered_names.h"
#include "transfer/temporary_copy.h"
#include "transfer/transfer.h"

namespace vesk::transfer {

// What one picture's search found (see ChooseName).
using Placement = NamePlacement;

// One transfer: the hidden copy made first (so that its size and hash are
// known while the names are tried), and the candidate names tried in turn.
// Immediately, each name is placed as soon as it is found; staged, it is
// only reserved, and the copy is placed later with others (PlaceStaged).
// It is the real run's view of the destination: what a name holds is asked
// of the folder itself, past what the run remembers of its names.
class Transfer : public DestinationView {
 public:
  Transfer(std::string name, OpenFolder folder, OpenFolder destination,
           const TransferOptions& options, TransferHost& host, bool staged,
           std::unique_ptr<Temporary> copy = nullptr)
      : name_(std::move(name)),
        folder_(std::move(folder)),
        destination_(std::move(destination)),
        options_(options),
        host_(host),
        staged_(staged),
        copy_(copy ? std::move(copy)
                   : std::make_unique<Temporary>(destination_)) {}

  // Made when asked for (messages, the confirmation), not for every copy.
  std::filesystem::path source() const { return folder_.path / name_; }
  const std::string& name() const { return name_; }
  const OpenFolder& folder() const { return folder_; }
  const OpenFolder& destination() const { return destination_; }
  const TransferOptions& options() const { return options_; }
  const struct stat& compared() const { return compared_; }

  // The view of the destination folder (see DestinationView). What the
  // run remembers of the names is a shortcut only past names known to hold
  // another file.
  bool KnownOther(const std::string& family, int64_t number) override;
  NameHolds Holds(const std::string& candidate) override;
  NameTaking TakeFree(const std::string& candidate) override;
  NameTaking TakeIdentical(const std::string& candidate) override;
  void PassedBy(const std::string& family, int64_t number,
                const std::string& candidate) override;

  // Chooses the copy's name (reserved when staging, placed otherwise).
  NameChoice Search() {
    return ChooseName(name_, NameMaxIn(destination_.fd, options_.names),
                      folder_.path, *this);
  }

  // Places the copy under the first name that takes it, from `name_` on;
  // as a copy, never by renaming the source, when `as_copy`.
  NameChoice PlaceNow(bool as_copy = false) {
    staged_ = false;
    if (as_copy) NoMove();
    return Search();
  }

  // The source is copied, not renamed, from here on.
  void NoMove() {
    no_move_ = true;
    if (copy_->moving()) copy_->Discard();
  }

  FileVersion CopiedFrom() const { return VersionOf(copy_->copied_from()); }
  const std::optional<ContentHash>& Hash() const { return copy_->hash(); }
  Temporary& copy() { return *copy_; }

 private:
  enum class Overwrite { kDone, kRefused, kRetry, kStopped };

  // The copy, made (again) when it is missing or the source changed since.
  Temporary& ReadyCopy();

  // Whether a name the run knows holds a file of another size or content.
  // The copy taken is used as it is: whether its source changed since is
  // asked once a name is found, not at every name gone past.
  bool Differs(const DestinationNames::Known& known);

  void Remember(const std::string& candidate, bool staged);

  // Remembers the size, and for a file as long as the incoming one its
  // hash, of a file found to be another: the next picture of that name and
  // size is told apart from it without reading it again.
  void RememberOther(const std::string& candidate);

  // The name the copy takes when `candidate` is refused, as the destination
  // stands now: the first numbered name after it that no file holds. Asked
  // only at the confirmation, so the numbers before it are made afresh.
  std::string RenameAs(const std::string& candidate) const;

  // Whether `candidate` holds exactly the incoming bytes: found so ahead of
  // this turn, kept in place, or compared now. Sets `compared_` and
  // `compared_source` to the two files as compared; a file found to be
  // another is remembered.
  bool HoldsIncomingBytes(const std::string& candidate,
                          struct stat& compared_source);

  // The replacement of the identical `candidate`, agreed to (after a
  // confirmation when `asked`): the kept file updated, or the copy of the
  // bytes compared put over it (reserved, when staging).
  Overwrite Replace(const std::string& candidate,
                    const struct stat& compared_source, bool asked);

  const std::string name_;
  const OpenFolder folder_;
  const OpenFolder destination_;
  const TransferOptions options_;
  TransferHost& host_;
  bool staged_;
  bool no_move_ = false;
  std::unique_ptr<Temporary> copy_;
  struct stat compared_ = {};
  struct stat compared_source_ = {};  // the source as Holds compared it
};

}  // namespace vesk::transfer
