/*
 * Packs a path into one 64-bit id by numbering its folder text and its name in separate tables,
 * and joins the two texts again on the way out. The hash set stores only numbers, hashed and
 * compared by the characters they stand for. A text being looked up takes the reserved number
 * kProbe, so a search stores nothing.
 */
#include "journal/undo_paths.h"

#include <functional>
#include <stdexcept>

namespace vesk::undo_detail {

namespace fs = std::filesystem;

namespace {

// A path's folder part (up to and with its last separator) and its name.
std::pair<std::string_view, std::string_view> Split(const fs::path& path) {
  // "a/b.jpg" gives "a/" and "b.jpg"; without a slash the folder part is empty. Both views point
  // into `path`, which must outlive them.
  const std::string_view text = path.native();
  const size_t slash = text.rfind('/');
  const size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  return {text.substr(0, cut), text.substr(cut)};
}

}  // namespace

// Hash and Equal keep this table's address, so it must stay where it was built.
TextTable::TextTable() : ids_(16, Hash{this}, Equal{this}) {
  starts_.push_back(0);
}

std::string_view TextTable::At(uint32_t id) const {
  if (id == kProbe) return probe_;
  return std::string_view(chars_).substr(starts_[id],
                                         starts_[id + 1] - starts_[id]);
}

size_t TextTable::Hash::operator()(uint32_t id) const {
  return std::hash<std::string_view>()(table->At(id));
}

bool TextTable::Equal::operator()(uint32_t a, uint32_t b) const {
  return table->At(a) == table->At(b);
}

std::optional<uint32_t> TextTable::Find(std::string_view text) const {
  // Written even though Find is const: searches of one table must not overlap.
  probe_ = text;
  const auto it = ids_.find(kProbe);
  if (it == ids_.end()) return std::nullopt;
  return *it;
}

uint32_t TextTable::Id(std::string_view text) {
  if (const std::optional<uint32_t> known = Find(text)) return *known;
  // Offsets of 32 bits: 4 GiB of names, some hundred million files.
  if (chars_.size() + text.size() >= kProbe || starts_.size() >= kProbe) {
    throw std::length_error("too many names for one undo");
  }
  const auto id = static_cast<uint32_t>(starts_.size() - 1);
  chars_.append(text);
  starts_.push_back(static_cast<uint32_t>(chars_.size()));
  // Comes last, because hashing the id reads its text through chars_ and starts_.
  ids_.insert(id);
  return id;
}

std::string_view TextTable::Text(uint32_t id) const { return At(id); }

PathId PathTable::Id(const fs::path& path) {
  const auto [folder, name] = Split(path);
  // Folder 2 and name 5 give 2 * 2^32 + 5 = 8589934597.
  return PathId{folders_.Id(folder)} << 32 | names_.Id(name);
}

std::optional<PathId> PathTable::Find(const fs::path& path) const {
  const auto [folder_text, name_text] = Split(path);
  const std::optional<uint32_t> folder = folders_.Find(folder_text);
  const std::optional<uint32_t> name =
      folder ? names_.Find(name_text) : std::nullopt;
  if (!name) return std::nullopt;
  return PathId{*folder} << 32 | *name;
}

fs::path PathTable::Path(PathId id) const {
  std::string text(folders_.Text(static_cast<uint32_t>(id >> 32)));
  text += names_.Text(static_cast<uint32_t>(id));
  return fs::path(std::move(text));
}

}  // namespace vesk::undo_detail
