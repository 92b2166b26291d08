// The paths an undo keeps for a whole run, each folder and each name held
// once: a run of a million copies names a few thousand folders and a
// million names, most of them twice (source and copy), and a path of its
// own for each would cost several times the names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vesk::undo_detail {

// A path of the table: its folder part and its name, each an index.
using PathId = uint64_t;

// Texts held once each, by index, in one block of characters.
class TextTable {
 public:
  TextTable();
  uint32_t Id(std::string_view text);
  std::optional<uint32_t> Find(std::string_view text) const;
  std::string_view Text(uint32_t id) const;

 private:
  static constexpr uint32_t kProbe = UINT32_MAX;  // the text looked for
  struct Hash {
    const TextTable* table;
    size_t operator()(uint32_t id) const;
  };
  struct Equal {
    const TextTable* table;
    bool operator()(uint32_t a, uint32_t b) const;
  };
  std::string_view At(uint32_t id) const;

  std::string chars_;
  std::vector<uint32_t> starts_;  // one past the last: chars_.size()
  mutable std::string_view probe_;
  std::unordered_set<uint32_t, Hash, Equal> ids_;
};

// Paths split at their last separator (the folder part keeps it), so that
// Path() gives back exactly the text that was put in.
class PathTable {
 public:
  PathId Id(const std::filesystem::path& path);
  // The id Id() would give, without adding anything: none when its folder
  // or its name was never met (no set of ids can hold such a path).
  std::optional<PathId> Find(const std::filesystem::path& path) const;
  std::filesystem::path Path(PathId id) const;

 private:
  TextTable folders_;
  TextTable names_;
};

}  // namespace vesk::undo_detail
