// The undo of one run, as undo.h describes it: planned from the run's
// journal (undo.cc), its sources put back (undo_restore.cc, from the trash
// in undo_trash.cc, or their copies renamed back), its copies and folders
// removed (undo_remove.cc).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "journal/journal_file.h"
#include "journal/undo.h"
#include "journal/undo_files.h"
#include "journal/undo_log.h"

namespace vesk::undo_detail {

class Undo {
 public:
  Undo(const RunEntry& run, const UndoOptions& options,
       const std::atomic<bool>& stop)
      : run_(run.journal),
        options_(options),
        stop_(stop),
        destination_(run.journal.header.destination),
        target_(run.journal.header.target) {}

  UndoOutcome Go();

 private:
  using Path = std::filesystem::path;

  bool Stopped();
  // Planning and the undo's own journal (undo.cc).
  void CheckHeader() const;
  void LockRun();
  void ReadRunJournal();
  void ReadEarlierUndos();
  void NoteCopies();
  void TakeBack();
  void StartJournal();
  void EndJournal();
  void Count(const UndoItem& item);
  void Done(UndoItem item);
  void Left(const Path& path, UndoReason reason, std::string detail = {});
  void Restored(const Path& source, const Path& from, bool trash, bool already);
  void LeftFailed(const Path& path, int error, const std::string& what);
  void Refuse(const Path& path);
  bool Inside(const UndoEntry& a);
  void LeftUnreached(const Path& path, int error);
  // The same path as the table holds it, in the form paths are compared.
  PathId KeyOf(const Path& path) { return log_.paths().Id(Normal(path)); }
  PathId KeyOf(PathId raw) { return KeyOf(log_.Path(raw)); }

  // Sources put back (undo_restore.cc, undo_trash.cc).
  void KeepCopyOf(const UndoEntry& removal, const Bytes* bytes);
  void Restore(const UndoEntry& removal);
  bool RestoreFromTrash(const UndoEntry& removal, const Bytes& bytes,
                        int folder);
  static void ForgetTrashInfo(const Path& in_trash);
  UniqueFd OpenCopy(const Path& source, const Bytes& bytes, struct stat& st);
  UniqueFd MakeTemporary(const Path& source, int folder, mode_t mode,
                         std::string& temporary);
  bool FillTemporary(const Path& source, const Bytes& bytes, int copy,
                     const struct stat& copy_st, int out);
  bool RestoreFromCopy(const Path& source, const Bytes& bytes, int folder);
  void ClearLeftovers(const Path& folder_path, int folder);
  enum class Renamed { kDone, kLeft, kWriteBack };
  Renamed RenameBack(const Path& source, const Bytes& bytes, int folder);
  bool MovedBack(int copy_folder, const Path& copy, const Path& source,
                 int folder, const struct stat& st);

  // Copies and folders removed (undo_remove.cc).
  bool SourceHoldsCopy(const UndoEntry& copied, const Bytes& bytes);
  void Remove(const UndoEntry& copied);
  void RemoveUnrecorded(const UndoEntry& intent);
  void GiveBackReplaced(const UndoEntry& a, const OldFile* old);
  void RemoveFile(int folder, const Path& target, const struct stat& st);
  void RemoveTemporaries();
  bool HoldsLeftItem(const std::string& folder) const;
  bool WouldBeEmpty(int parent, const std::string& name,
                    const Path& folder) const;
  void RemoveMadeFolder(const Path& made);

  const Journal& run_;
  const UndoOptions& options_;
  const std::atomic<bool>& stop_;
  RunTree destination_;
  RunTree target_;
  UndoOutcome outcome_;
  UniqueFd run_lock_;
  JournalFile journal_;
  UndoLog log_;
  // By path (KeyOf).
  std::unordered_map<PathId, size_t> bytes_;  // by source: a copy's entry
  std::unordered_set<PathId> shared_copies_;  // copies of several sources
  std::unordered_set<PathId> renamed_;        // copies renamed back
  std::unordered_set<PathId> announced_;      // removals of earlier undos
  std::unordered_set<PathId> needed_;         // copies that must stay
  std::unordered_set<PathId> back_;           // sources put back (or would be)
  std::unordered_set<PathId> refused_;        // paths outside the run, listed
  std::unordered_set<PathId> gone_;           // removed (or would be)
  std::set<std::string> cleaned_folders_;
  std::set<std::string> touched_folders_;  // in the destination
};

}  // namespace vesk::undo_detail
