// A run's journal as its undo keeps it: each line that the undo acts on,
// in order, in a few dozen bytes, its paths in one table. The journal is
// read line by line, never held whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "journal/journal.h"
#include "journal/undo_files.h"
#include "journal/undo_paths.h"

namespace vesk::undo_detail {

struct UndoEntry {
  ContentHash hash{};  // copies and overwrites
  int64_t size = 0;
  int64_t mtime_seconds = 0;
  PathId source = 0;
  PathId target = 0;
  int32_t mtime_nanoseconds = 0;
  JournalAction::Kind kind = JournalAction::Kind::kCopy;
  bool has_size = false;
  bool has_mtime = false;  // seconds and nanoseconds both
};

// An overwritten file's mode and time before the run.
struct OldFile {
  int64_t mode = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;
};

class UndoLog {
 public:
  // Reads the lines of the run's journal `file` that an undo acts on;
  // false when it cannot be read.
  bool Read(const std::filesystem::path& file);

  const std::vector<UndoEntry>& entries() const { return entries_; }
  // Leaves out the entries `drop` says need nothing; it is told each
  // entry's index, and the index it has from here on when it stays.
  void Drop(const std::function<bool(const UndoEntry&, size_t old_index,
                                     size_t new_index)>& drop);
  // The old mode and time of the overwrite of entries()[i], when its line
  // gives them all.
  const OldFile* Old(size_t i) const;

  std::filesystem::path Path(PathId id) const { return paths_.Path(id); }
  PathTable& paths() { return paths_; }
  const PathTable& paths() const { return paths_; }

  // The bytes entry `e`'s line gives its copy.
  Bytes BytesOf(const UndoEntry& e) const;

 private:
  void Add(JournalAction&& a);

  PathTable paths_;
  std::vector<UndoEntry> entries_;
  std::unordered_map<size_t, OldFile> old_;
};

}  // namespace vesk::undo_detail
