// The user's marks ("skin", "not skin") on the pictures of one tree, as the
// tuning window sets them: kept in the user's data folder (never in the tree
// itself), one file per tree, keyed by the pictures' paths below the tree's
// folder, each with the identity of the file it was set on, so that a run
// that honours the marks can tell a mark on a file that changed since.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transfer/transfer.h"

namespace vesk {

enum class MarkKind { kSkin, kNotSkin };

struct KeptMark {
  MarkKind kind = MarkKind::kSkin;
  // The file as it was when marked; none for a mark kept before identities
  // were (such a mark cannot be checked, and a run does not honour it).
  std::optional<FileVersion> version;
  friend bool operator==(const KeptMark&, const KeptMark&) = default;
};

// Relative path (bytes) to mark.
using KeptMarks = std::map<std::string, KeptMark>;

// The file that holds the marks of the tree at `folder` (an absolute path,
// as the tuning window's listing gives it).
std::filesystem::path MarksFileOf(const std::string& folder);

// The marks kept for `folder`; none when there is no file or it cannot be
// read.
KeptMarks ReadMarks(const std::string& folder);

// Replaces the kept marks of `folder` with `marks` (in one rename, so a
// crash leaves the old file or the new one). False when it cannot be written.
bool WriteMarks(const std::string& folder, const KeptMarks& marks);

// The tree's folder as the tuning window keys its marks: absolute, ending in
// one separator.
std::string MarksKeyOf(const std::filesystem::path& folder);

// The marks of one tree as a run honours them. Asked on the run's thread
// only.
class MarkLookup {
 public:
  // The marks kept for the tree at `target`.
  explicit MarkLookup(const std::filesystem::path& target);
  MarkLookup(std::string key, KeptMarks marks);

  // The mark of the picture at `path` (true: skin), when it has one and its
  // file is still the one that was marked; a mark on a file that changed
  // since, or whose file was not recorded, is left out and noted.
  std::optional<bool> operator()(const std::filesystem::path& path);

  struct Ignored {
    std::filesystem::path path;
    std::string reason;
  };
  const std::vector<Ignored>& ignored() const { return ignored_; }
  bool empty() const { return marks_.empty(); }

 private:
  std::string key_;
  KeptMarks marks_;
  std::vector<Ignored> ignored_;
};

// The identity of the file at `path` now (its link followed, as a run reads
// it); none when it cannot be looked at.
std::optional<FileVersion> VersionNow(const std::filesystem::path& path);

}  // namespace vesk
