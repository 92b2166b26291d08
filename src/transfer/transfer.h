// Placing one selected picture in the destination folder: numbered names for
// taken names, overwrite of a byte-identical file (optionally confirmed), and
// a copy that no crash, full disk or change to the files can leave torn or
// half-written under a real name.
//
// Every folder is worked on through a descriptor opened once (OpenFolder):
// whatever happens to its path meanwhile (renamed, exchanged, replaced by a
// link), what is read, written and deleted stays in the folder that was
// opened.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/error.h"
#include "fileutil/unique_fd.h"
#include "transfer/content_hash.h"

namespace vesk {

// A folder held open for the transfer. `fd` is not owned; `path` is for
// messages and reports only.
struct OpenFolder {
  int fd = -1;
  std::filesystem::path path;  // ending in the separator
};

// The user's answer to the overwrite confirmation.
enum class OverwriteAnswer {
  kOverwrite,  // replace the identical file (also when the dialog was closed)
  kRename,     // take the next numbered name
  kStop,       // stop the run here: nothing of this picture is placed
};

// What the transfer needs from whoever runs it: the side-by-side
// confirmation.
class TransferHost {
 public:
  virtual ~TransferHost() = default;
  // Shows the incoming `source` beside the existing `target` and returns the
  // user's answer. May throw VeskError 481 when either picture cannot be
  // loaded; the file is then not transferred.
  virtual OverwriteAnswer ConfirmOverwrite(
      const std::filesystem::path& source,
      const std::filesystem::path& target) = 0;
  // The same, told the name the copy takes when the answer is kRename.
  virtual OverwriteAnswer ConfirmOverwriteRenaming(
      const std::filesystem::path& source, const std::filesystem::path& target,
      const std::string& /*rename_as*/) {
    return ConfirmOverwrite(source, target);
  }
};

// A file's identity and version as one look at it saw them. The change time
// is part of it: a writer that restores the modification time after writing
// still moves the change time.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;
  int64_t ctime_seconds = 0;
  int64_t ctime_nanoseconds = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version one look at a file (stat, fstat, fstatat) saw.
FileVersion VersionOf(const struct stat& st);

// The numbered names ("photo.jpg", "photo_1.jpg", ...) of each picture name
// that a record of names holds, by number: when a thousand pictures share
// one name, each new one goes past those before it without building and
// looking up every name again, and still meets each of them in order, so it
// takes the same name (or overwrites the same identical file) as a search
// from the start would. Points into the record's map, whose entries stay
// put until one is erased (then the record forgets this memory too).
template <typename Entry>
class NumberedMemory {
 public:
  // What the record holds under number `number` of `name`, when it is known
  // here; null when it is not (then the name itself must be looked up).
  const Entry* Get(const std::string& name, int64_t number) const {
    const auto it = families_.find(name);
    if (it == families_.end() || number >= std::ssize(it->second)) {
      return nullptr;
    }
    return it->second[static_cast<size_t>(number)];
  }
  // Notes that number `number` of `name` holds `entry` (only the numbers
  // from 0 on without a gap are kept).
  void Note(const std::string& name, int64_t number, const Entry* entry) {
    if (entry == nullptr) return;
    std::vector<const Entry*>& known = families_[name];
    if (number == std::ssize(known)) known.push_back(entry);
  }
  void Clear() { families_.clear(); }

 private:
  std::unordered_map<std::string, std::vector<const Entry*>> families_;
};

// The names a folder held when the run listed it, as its file system tells
// names apart; shared, unchanged, with the threads that copy ahead.
class ListedNames {
 public:
  ListedNames(bool folds_case, std::unordered_set<std::string> keys)
      : folds_case_(folds_case), keys_(std::move(keys)) {}
  bool Holds(const std::string& name) const;

 private:
  bool folds_case_;
  std::unordered_set<std::string> keys_;
};

// What the run knows of the names in its destination: the files it placed
// there and those it compared, with their size and, where it read them,
// their content hash. A name known to hold a file of another size or hash
// than the incoming one is taken without a look at the disk, so that a
// thousand pictures of one name do not cost a million system calls; the
// no-replace rename still guards against a name taken meanwhile, and an
// overwrite is always decided by comparing the bytes on disk.
class DestinationNames {
 public:
  explicit DestinationNames(bool folds_case = false)
      : folds_case_(folds_case) {}

  struct Known {
    int64_t size = 0;
    std::optional<ContentHash> hash;
    bool staged = false;  // reserved by a staged copy, not on disk yet
  };
  const Known* Find(const std::string& name) const;
  void Remember(const std::string& name, const Known& known);
  // The run no longer knows what `name` holds: it is looked up again.
  void Forget(const std::string& name);
  NumberedMemory<Known>& numbered() { return numbered_; }

  // Takes the names `folder_fd` holds now. A name that was not among them
  // and that the run has not met since is free, but for a file another
  // program put there meanwhile, which the no-replace placement finds: it
  // is not looked up on the disk, where the lookup of a missing name waits
  // for every name being given in the folder. Without a complete listing
  // (a folder too large to hold in memory, or unreadable) every name is
  // looked up.
  void ListedFrom(int folder_fd);
  bool PresumedFree(const std::string& name) const;
  // The listing ListedFrom took, or null.
  std::shared_ptr<const ListedNames> listed() const { return listed_; }
  // The longest name the folder takes, once looked up.
  std::optional<size_t> name_max;

 private:
  std::string Key(const std::string& name) const;

  bool folds_case_;
  std::map<std::string, Known> known_;
  NumberedMemory<Known> numbered_;
  std::shared_ptr<const ListedNames> listed_;
  std::unordered_set<std::string> doubted_;  // forgotten since the listing
};

struct TransferOptions {
  int confirm_overwrite = 0;  // the dialog is shown only on exactly 1
  // Take the copy's content hash (for the run's journal).
  bool hash = false;
  // What the run knows of the destination's names, or none.
  DestinationNames* names = nullptr;
  // The source goes once its copy is placed (and may go at once): where
  // the two lie on one volume and the source has no other name, the copy
  // is the source itself, renamed without replacing anything. An overwrite
  // of an identical file is made as a copy still.
  bool move = false;
};

// The destination names a dry run has placed so far, each with the source
// it would hold. A dry run writes nothing, so without this record every
// picture of a run would be told the same free name. On a destination that
// folds letter case, names are compared as that file system compares them.
class DryRunPlan {
 public:
  explicit DryRunPlan(bool folds_case = false) : folds_case_(folds_case) {}

  struct Placed {
    std::string name;  // as it would be written
    // The source's path as text: a path object would hold each of its
    // parts as well, several times the text for every planned copy.
    std::string source;
    int64_t size = 0;  // of the source
  };
  // The placement under `name` (or a name the destination takes for it),
  // or null when none was.
  const Placed* Find(const std::string& name) const;
  void Place(const std::string& name, const std::filesystem::path& source,
             int64_t size);
  // Every name placed, in the order of its key.
  std::vector<Placed> All() const;
  NumberedMemory<Placed>& numbered() { return numbered_; }

 private:
  std::string Key(const std::string& name) const;

  bool folds_case_;
  std::map<std::string, Placed> placed_;
  NumberedMemory<Placed> numbered_;
};

enum class TransferAction {
  kSameFolder,  // the picture already lies in the destination: left alone
  kCopied,
  kOverwritten,
  kWouldCopy,  // dry run
  kWouldOverwrite,
  kStopped,  // the user stopped the run at the confirmation: nothing placed
};

// An identical file as it was before a copy took its place: what an undo
// gives it back.
struct ReplacedFile {
  uint32_t mode = 0;  // the permission bits
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;
};

struct TransferOutcome {
  TransferAction action = TransferAction::kSameFolder;
  std::filesystem::path target;  // the name used; empty when none
  // The source as the copy read it: what DeleteSource checks against.
  std::optional<FileVersion> copied_from;
  std::optional<ContentHash> hash;       // when asked for
  std::optional<ReplacedFile> replaced;  // an overwrite's
  // The copy is the source renamed: the source's name is gone already.
  bool moved = false;

  // A copy was placed under `target` (a new name or an overwrite).
  bool Placed() const {
    return action == TransferAction::kCopied ||
           action == TransferAction::kOverwritten;
  }
  // A dry run's prediction of a copy (a new name or an overwrite).
  bool Predicted() const {
    return action == TransferAction::kWouldCopy ||
           action == TransferAction::kWouldOverwrite;
  }
  bool Overwrote() const {
    return action == TransferAction::kOverwritten ||
           action == TransferAction::kWouldOverwrite;
  }
};

// Places a copy of `name` in `folder` into `destination`: under the name
// itself when it is free, over a byte-identical file (confirmed when asked),
// else under the first free numbered name. The copy is on disk, name and
// all, when this returns. A source that changes while it is copied is
// copied again; one that keeps changing fails. Throws VeskError on failure;
// nothing half-written stays behind.
TransferOutcome TransferFile(const std::string& name, const OpenFolder& folder,
                             const OpenFolder& destination,
                             const TransferOptions& options,
                             TransferHost& host);

struct LetGo;

// A copy written under its hidden name, with its final name chosen but not
// given yet: staged copies are flushed to disk together and only then given
// their names (PlaceStaged), so that a run of many small pictures costs one
// flush a batch instead of two a picture, and a crash at any moment leaves
// every copy whole under its name or hidden. Holds two descriptors (the copy
// and its source) until it is placed or goes; the source folder's
// descriptor must stay open until then.
class StagedCopy {
 public:
  struct Impl;
  explicit StagedCopy(std::unique_ptr<Impl> impl);
  StagedCopy(StagedCopy&&) noexcept;
  StagedCopy& operator=(StagedCopy&&) noexcept;
  ~StagedCopy();  // an unplaced copy goes

  // The hidden copy's descriptor, for FlushStaged.
  int FileDescriptor() const;

  // The copy is the source, to be renamed into place (TransferOptions::
  // move), with the version and hash its journal lines give it.
  bool Moving() const;
  FileVersion CopiedFrom() const;
  const std::optional<ContentHash>& Hash() const;
  // It is copied after all, its source kept until the run deletes it: the
  // journal could not be told of the rename before it is made.
  void HoldBack();

 private:
  friend std::vector<std::optional<std::variant<TransferOutcome, Failure>>>
  GiveStagedNames(std::vector<StagedCopy>&, const OpenFolder&, bool, LetGo&,
                  const Failure*);
  friend std::vector<std::variant<TransferOutcome, Failure>> SettleStaged(
      std::vector<StagedCopy>&,
      std::vector<std::optional<std::variant<TransferOutcome, Failure>>>);
  std::unique_ptr<Impl> impl_;
};

// A copy of a picture made before the run reaches it, by the worker that
// judged it, under a hidden name in the destination, so that the copying
// goes on beside the judging. The run still decides every name in its own
// order (StageTransfer takes the copy over); a copy whose source is no
// longer the file the run finds at its turn is let go and made afresh.
// Holds two descriptors (the copy and its source); goes with its hidden
// file when it is not taken over.
class AheadCopy {
 public:
  struct Impl;
  explicit AheadCopy(std::unique_ptr<Impl> impl);
  AheadCopy(AheadCopy&&) noexcept;
  AheadCopy& operator=(AheadCopy&&) noexcept;
  ~AheadCopy();

 private:
  friend struct AheadCopyAccess;
  std::unique_ptr<Impl> impl_;
};

// Copies `name` of `folder` into `destination` ahead of its turn, with its
// content hash when `hash`. None when that fails (the run meets the failure
// again at its turn, in order); `out_of_space` then says whether the
// destination had no room. Where `listed` says the destination held the
// name, the file there is compared with the picture too, so that the run
// need not read both at its turn when they are still the files compared;
// where that file can be kept in place (StageTransfer), no copy is made.
//
// With `move` (TransferOptions::move), a source that can be renamed into
// place is only taken, and its hash read, here: no copy is written.
std::optional<AheadCopy> CopyAhead(const std::string& name,
                                   const OpenFolder& folder,
                                   const OpenFolder& destination, bool hash,
                                   bool& out_of_space,
                                   const ListedNames* listed = nullptr,
                                   bool move = false);

struct Staging {
  // kSameFolder, kStopped, or what the staged copy will be (kCopied or
  // kOverwritten) when it is placed as reserved.
  TransferAction action = TransferAction::kSameFolder;
  std::filesystem::path target;  // the name reserved
  std::optional<StagedCopy> copy;
  int64_t size = 0;  // of the copy
  // A staged copy that may hold these very bytes has a name this picture
  // needs: place the staged copies first, then stage it again.
  bool must_place_staged_first = false;
};

// The first half of TransferFile: the copy written (not flushed) and its
// name chosen and reserved in `options.names`, in the order of the calls.
// An overwrite of an identical file that has no other name, is ours and
// lies in a folder without a default ACL makes no copy: the file, which
// holds the bytes already, is kept and given the source's times and the
// mode a copy would have, here and now (the batch's flush puts that on
// disk). A replacement would only trade it for a new file of the same
// bytes, and a copy that needs no room cannot fail for want of it.
// The confirmation, when asked for, comes here. A copy made ahead for this
// picture into the same `destination` is used when its source is still the
// file at `name`.
Staging StageTransfer(const std::string& name, const OpenFolder& folder,
                      const OpenFolder& destination,
                      const TransferOptions& options, TransferHost& host,
                      std::optional<AheadCopy> ahead = std::nullopt);

using PlacedOrFailed = std::variant<TransferOutcome, Failure>;

// Puts the staged copies open as `copy_fds` on disk, together where the
// file system allows (one syncfs); false when that failed. May run on
// another thread while more copies are staged.
bool FlushStaged(int destination_fd, const std::vector<int>& copy_fds);

// The second half: flushes the staged copies to disk (unless `flushed`
// says FlushStaged did), gives each its reserved name (or, when something
// took it meanwhile, the first name that takes it now) in the folder it was
// staged for, and makes the names durable. `destination` is the run's
// destination, the volume flushed together. One result per copy, in order;
// `copies` is emptied.
std::vector<PlacedOrFailed> PlaceStaged(std::vector<StagedCopy>& copies,
                                        const OpenFolder& destination,
                                        bool flushed);

// PlaceStaged in two steps, for a run that gives the names on a thread of
// its own while it stages the next copies.
//
// GiveStagedNames touches only the files, never the names' memory the
// copies were staged with, and may run on any one thread: a result per
// copy, none where the name reserved was taken meanwhile. The descriptors
// it is done with are left in `let_go`, to be closed off the way of the
// next batch's names (see LetGo).
//
// SettleStaged, on the thread that staged the copies, tells the names'
// memory what became of them and places each copy whose name was taken
// under the first name that takes it now; `copies` is emptied.
using GivenName = std::optional<PlacedOrFailed>;
struct LetGo {
  // The placed copies' own and their sources': a few hundred closes a
  // batch, best made while the next batch gives its names, and before the
  // run counts these descriptors free again.
  std::vector<UniqueFd> copies;
  // The files the copies replaced: the file system frees an overwritten
  // file's blocks when its last reference goes, which then happens where
  // these are closed instead of within the rename.
  std::vector<UniqueFd> replaced;
};
// `no_renames`, when given, is why no source may be renamed (the journal
// could not be told): each copy that would be renamed fails with it, and
// its source stays.
std::vector<GivenName> GiveStagedNames(std::vector<StagedCopy>& copies,
                                       const OpenFolder& destination,
                                       bool flushed, LetGo& let_go,
                                       const Failure* no_renames = nullptr);
std::vector<PlacedOrFailed> SettleStaged(std::vector<StagedCopy>& copies,
                                         std::vector<GivenName> given);

// What TransferFile would do, changing nothing: the same names and the same
// duplicate test, with what `plan` holds standing in for the copies that
// were not written. A destination that does not exist yet (fd -1) holds
// nothing. Records the name it gives in `plan`.
TransferOutcome PredictTransfer(const std::string& name,
                                const OpenFolder& folder,
                                const OpenFolder& destination,
                                DryRunPlan& plan);

// Deletes `name` in `folder`, the source of a copy just placed, unless it
// changed since the copy read it (a file put under its name, or written to
// meanwhile, has no complete copy yet) or another program holds it open
// for writing (what it writes next would have none). A change time moved
// only by this process's deletion of another name of the same file is no
// change while the file still holds the bytes of `copied_hash`. Throws
// VeskError when it is kept or cannot be deleted.
void DeleteSource(const OpenFolder& folder, const std::string& name,
                  const FileVersion& copied_from,
                  const std::optional<ContentHash>& copied_hash = std::nullopt);

// DeleteSource's check around another way of taking the source away (a
// move to the trash): `remove` runs only while `name` in `folder` is the
// file the copy read, by the same rule, under the same read lease, and
// throws VeskError when it cannot take the file away. What `remove` does
// to the file's change time is then noted as this process's own, so that
// the file's other names are not found changed by it.
// `held_fd`, when given, is the source open for reading already, which
// then holds the lease.
void RemoveCopiedSource(const OpenFolder& folder, const std::string& name,
                        const FileVersion& copied_from,
                        const std::optional<ContentHash>& copied_hash,
                        const std::function<void()>& remove, int held_fd = -1);

// Whether two files hold exactly the same bytes (lengths compared first, so
// files of different length are never opened). Anything that cannot be
// compared is not the same file: a `target` that is not itself a regular file
// (a link, a folder, a dangling link), that cannot be read, or whose reading
// fails. The `source` may be a link to a regular file.
bool IsSameFile(const std::filesystem::path& source,
                const std::filesystem::path& target);

// Removes the temporary copies that a killed run left in `destination`: the
// entries named as this program names them (".vesk-tmp-<pid>-<counter>")
// that no live process holds (each copy is locked while it is written, an
// open-file-description lock, which holds across process namespaces). A run
// calls it once, at its start. Never throws; what cannot be removed stays.
void RemoveStaleTemporaries(const OpenFolder& destination);

}  // namespace vesk
