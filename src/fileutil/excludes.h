// The names a run leaves out as if they were not there: shell-style
// patterns matched against a folder's or a file's name or, for a pattern
// that holds a "/", against its path below the target folder.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Excludes {
 public:
  // Adds a pattern ("*.tmp", "@eaDir", "2019/raw", "*/cache/*"). In a path
  // pattern "*" and "?" do not match a "/".
  void Add(std::string pattern);
  // Adds the names other programs leave in picture folders: the junk preset.
  void AddJunk();
  // Whether the folder or file at `relative_path` below the target (names
  // joined by "/"), whose own name is `name`, is left out.
  bool Matches(std::string_view relative_path, std::string_view name) const;
  bool empty() const { return patterns_.empty(); }

  // The junk preset: caches and indexes of NAS boxes, desktops and file
  // managers, trash folders, and the desktop's thumbnail cache.
  static std::span<const char* const> JunkPatterns();

 private:
  std::vector<std::string> patterns_;
};

}  // namespace vesk
