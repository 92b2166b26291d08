/*
 * Turns extension lists into bit sets and answers from them which file names count as pictures.
 * One constant table drives it all: an entry's position is its bit in a set, so parsing and
 * lookups go from name to index to bit, while listing and collecting readers walk the table and
 * test each bit. Input is lower-cased before it is compared, since the table is matched exactly.
 */
#include "picture/formats.h"

#include <array>
#include <cctype>
#include <string>

#include "fileutil/names.h"

namespace vesk {
namespace {

// Names must be lower case, or IndexOf never finds them. The order is also the output order of
// ToString and the help lists.
constexpr std::array<PictureExtension, 20> kExtensions = {{
    {"jpg", PictureKind::kJpeg},  {"jpeg", PictureKind::kJpeg},
    {"bmp", PictureKind::kBmp},   {"png", PictureKind::kPng},
    {"gif", PictureKind::kGif},   {"webp", PictureKind::kWebp},
    {"tif", PictureKind::kTiff},  {"tiff", PictureKind::kTiff},
    {"heic", PictureKind::kHeif}, {"heif", PictureKind::kHeif},
    {"jxl", PictureKind::kJxl},   {"avif", PictureKind::kAvif},
    {"cr2", PictureKind::kRaw},   {"cr3", PictureKind::kRaw},
    {"nef", PictureKind::kRaw},   {"arw", PictureKind::kRaw},
    {"dng", PictureKind::kRaw},   {"orf", PictureKind::kRaw},
    {"raf", PictureKind::kRaw},   {"rw2", PictureKind::kRaw},
}};

// The name that stands for every camera RAW extension of the table.
constexpr std::string_view kRawGroup = "raw";

bool IsRaw(const PictureExtension& e) { return e.kind == PictureKind::kRaw; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
    // hence the cast.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
    s.remove_prefix(1);
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
    s.remove_suffix(1);
  }
  return s;
}

// The index of `extension` (lower case) in the table, or -1.
int IndexOf(std::string_view extension) {
  for (size_t i = 0; i < kExtensions.size(); ++i) {
    if (kExtensions[i].name == extension) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::span<const PictureExtension> PictureExtensions() { return kExtensions; }

// The result is dereferenced unchecked, so these three names must stay in the table.
FormatSet FormatSet::Default() { return *Parse("jpg,jpeg,bmp"); }

FormatSet FormatSet::All() {
  FormatSet set;
  // With 20 entries this is 0xFFFFF, bits 0 to 19. The shift needs a table of fewer than 32
  // entries.
  set.bits_ = (uint32_t{1} << kExtensions.size()) - 1;
  return set;
}

std::optional<FormatSet> FormatSet::Parse(std::string_view list,
                                          std::string* bad) {
  // "all" counts only as the whole list: in "jpg,all" it is looked up as an extension and refused.
  if (Lower(Trim(list)) == "all") return All();
  FormatSet set;
  for (;;) {
    const size_t comma = list.find(',');
    const std::string item = Lower(Trim(list.substr(0, comma)));
    const int index = IndexOf(item);
    // Must come before the index test: the group name is not in the table, so its index is -1.
    if (item == kRawGroup) {
      for (size_t i = 0; i < kExtensions.size(); ++i) {
        if (IsRaw(kExtensions[i])) set.bits_ |= uint32_t{1} << i;
      }
    } else if (index < 0) {
      if (bad != nullptr) *bad = item;
      return std::nullopt;
    } else {
      set.bits_ |= uint32_t{1} << index;
    }
    if (comma == std::string_view::npos) break;
    // After a trailing comma, as in "jpg,", the list is now empty; the next round finds an empty
    // item and refuses it.
    list.remove_prefix(comma + 1);
  }
  return set;
}

bool FormatSet::HasExtension(std::string_view extension) const {
  const int index = IndexOf(Lower(extension));
  // The index is tested first because a shift by -1 is undefined.
  return index >= 0 && (bits_ >> index & 1) != 0;
}

PictureKinds FormatSet::Kinds() const {
  PictureKinds kinds;
  for (size_t i = 0; i < kExtensions.size(); ++i) {
    if (bits_ >> i & 1) kinds.Add(kExtensions[i].kind);
  }
  return kinds;
}

// A set parsed from "PNG, jpg" gives "jpg,png". The empty set gives an empty string, which Parse
// refuses.
std::string FormatSet::ToString() const {
  std::string out;
  for (size_t i = 0; i < kExtensions.size(); ++i) {
    if ((bits_ >> i & 1) == 0) continue;
    if (!out.empty()) out += ',';
    out += kExtensions[i].name;
  }
  return out;
}

bool IsPictureName(std::string_view name, const FormatSet& set) {
  return set.HasExtension(GetExtension(name));
}

bool IsPictureName(std::string_view name) {
  // Parsed once, on the first call, and then shared by later ones.
  static const FormatSet kDefault = FormatSet::Default();
  return IsPictureName(name, kDefault);
}

std::string PictureExtensionList() {
  std::string out;
  for (const PictureExtension& e : kExtensions) {
    if (IsRaw(e)) continue;
    if (!out.empty()) out += ", ";
    out += e.name;
  }
  out += ", ";
  out += kRawGroup;
  return out;
}

std::string RawExtensionList() {
  std::string out;
  for (const PictureExtension& e : kExtensions) {
    if (!IsRaw(e)) continue;
    if (!out.empty()) out += ", ";
    out += e.name;
  }
  return out;
}

}  // namespace vesk
