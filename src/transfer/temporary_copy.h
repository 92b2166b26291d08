// The hidden copy of a picture in the destination: written first, under no
// name where the file system makes such files (O_TMPFILE, later given its
// name with linkat) or under a locked hidden one (".vesk-tmp-<pid>-<n>"),
// and only then given its real name, with a link or rename that never
// replaces a file (or, for an overwrite, one rename that does). So no
// crash, full disk or change to the source leaves a torn or half-written
// file under a real name, and a killed run's leftovers are told from a
// live run's copies by their lock. A source that changes while it is
// copied is copied again. Inside the transfer only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileutil/unique_fd.h"
#include "transfer/content_hash.h"
#include "transfer/transfer.h"

namespace vesk::transfer {

// Whether `name` has the form of this program's temporary copies exactly:
// the prefix, a process number, "-", a counter, nothing else.
bool IsTemporaryName(std::string_view name);

// The hidden copy of the source in the destination folder. It is made once
// and, when a new name turns out to be taken at the last moment, offered to
// the next candidate; it is made afresh when the source changed since.
// Whatever goes wrong, it does not outlive the transfer. It is locked while
// it exists, so no other run's clean-up takes it for a leftover.
class Temporary {
 public:
  explicit Temporary(OpenFolder destination)
      : destination_(std::move(destination)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { Discard(); }

  // The file under the copy's own name in the destination, compared with
  // its source ahead of the run's turn and found to hold the same bytes:
  // both as they were then.
  struct ComparedAhead {
    std::string name;
    struct stat target;
    struct stat source;
  };

  void Discard();

  bool present() const { return present_; }
  // No copy is made: the identical file under the picture's name is kept.
  bool kept() const { return kept_; }
  // The source as it was while the copy was made.
  const struct stat& copied_from() const { return copied_from_; }
  const std::optional<ContentHash>& hash() const { return hash_; }

  // Copies `name` of `folder`, flushed to disk when `durable` (else the
  // caller flushes it, with others, before it is placed). A source that
  // changes while it is read (its size, modification or change time move)
  // is copied again; one that keeps changing fails as error 75, and its
  // copy goes.
  void Create(const OpenFolder& folder, const std::string& name, bool hash,
              bool durable);

  // Takes the source itself for the copy, to be given its name by one
  // no-replace rename: a move within one volume, which writes no bytes and
  // cannot tear. Only for a regular file with no other name (the others
  // would stay with the old bytes) on the destination's volume; false, and
  // nothing taken, otherwise. Its hash is taken when `hash`.
  bool TakeSource(const OpenFolder& folder, const std::string& name, bool hash);
  // The source is taken, its rename not made yet.
  bool moving() const { return moving_; }
  // The taken source is renamed through `folder` (the same folder, held
  // by whoever places the copy): the descriptor it was taken through may
  // be closed before the rename.
  void MoveThrough(const OpenFolder& folder) { moving_from_ = folder; }
  // The copy was placed by renaming the source: the source is gone.
  bool moved() const { return moved_; }

  int FileDescriptor() const { return moving_ ? source_.get() : out_.get(); }

  // Compares the file under `name` in the destination with the source
  // `name` of `folder`; the same bytes are remembered for the run's turn,
  // and the copy, which will most likely replace that file, gets the
  // hidden name such a replacement needs now, beside the run.
  void CompareAhead(const OpenFolder& folder, const std::string& name);

  // Where the file under `target` in the destination holds the very bytes
  // of `name` in `folder`, a replacement would only trade it for a new file
  // of the same bytes: it is kept instead (no file made, none freed) and
  // later given what the copy would have had, its times and mode. Not for a
  // file that has other names (a replacement leaves those their own file),
  // nor one of another owner or in a folder with a default ACL (a copy
  // would get ours, and the ACL's), nor where the mode a copy would get is
  // unknown: kNotHere then, and the usual way decides. kDiffers: not the
  // same bytes.
  enum class Keeping { kKept, kDiffers, kNotHere };
  Keeping Keep(const OpenFolder& folder, const std::string& name,
               const std::string& target, bool hash);

  // Gives the kept file, just found to be still the one compared, the
  // copy's times and mode, on disk at once when `durable`; false when the
  // file system refuses (then a copy replaces it, as without keeping).
  bool UpdateKept(bool durable);

  // What CompareAhead found for `name`, when it found the same bytes there.
  const ComparedAhead* compared_ahead(const std::string& name) const {
    return compared_ahead_ && compared_ahead_->name == name ? &*compared_ahead_
                                                            : nullptr;
  }

  void Flush();

  // Whether the source is still the version that was copied.
  bool SourceUnchanged() const;

  // The copy has its name (or the kept file its times): the descriptors go
  // now, on the thread that placed it, not with the transfer (into
  // `let_go`, when given, to be closed once more urgent work is done); what
  // the copy was made from stays known.
  void Placed(std::vector<UniqueFd>* let_go = nullptr);

  // Gives the copy the free name `target`; false when something took the name
  // since it was found free. Never replaces anything. `let_go` as for
  // Placed.
  bool PlaceAsNew(const std::string& target,
                  std::vector<UniqueFd>* let_go = nullptr);

  // Replaces `target` with the copy in one step: at every moment the name
  // holds either the old file or the complete new one.
  void PlaceOver(const std::string& target,
                 std::vector<UniqueFd>* let_go = nullptr);

 private:
  // Whether a source whose change time alone moved while it was copied,
  // by this process's deletion of another of its names, still holds the
  // bytes the copy took (then whatever happened to it meanwhile left the
  // copy whole); the copy then stands for the file as it is now. Without
  // the copy's hash nothing tells, and it is copied again.
  bool StillTheBytesCopied(const ContentHasher& hasher);

  // A new, empty file: without a name where the file system makes such
  // files (nothing of it is left after a crash, and nothing for another run
  // to clean up), else a locked hidden one.
  void MakeEmpty(mode_t mode);

  // Gives the copy without a name the name `name` in `dir`: through its own
  // descriptor where the kernel lets its opener do so (since Linux 6.10, or
  // with CAP_DAC_READ_SEARCH), else through its path under /proc, which
  // costs a walk through procfs every time. linkat's result.
  int LinkAnonymous(int dir, const std::string& name) const;

  // Gives the copy without a name a locked hidden one.
  void NameHidden();

  [[noreturn]] void ThrowPlacing(const std::string& target);

  // PlaceAsNew of a taken source: renamed while it is still the file taken
  // (else it fails and stays); where the file system refuses the rename,
  // copied and placed as any copy.
  bool MoveInto(const std::string& target, std::vector<UniqueFd>* let_go);

  const OpenFolder destination_;
  std::string name_;
  bool present_ = false;
  bool kept_ = false;
  bool moving_ = false;
  bool moved_ = false;
  OpenFolder moving_from_;  // the taken source's folder and name
  std::string moving_name_;
  UniqueFd source_;
  UniqueFd out_;
  struct stat copied_from_ = {};
  std::optional<ContentHash> hash_;
  std::optional<ComparedAhead> compared_ahead_;
};

}  // namespace vesk::transfer
