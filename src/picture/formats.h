// Which file names the run treats as pictures, and which readers may read
// them. The file's content, not its name, decides how a picture is read; the
// name decides whether it is one. One table maps each extension to its
// reader; a run chooses a set of extensions (by default "jpg", "jpeg" and
// "bmp", as always), and only the readers of that set read its files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "picture/picture.h"

namespace vesk {

// One extension a picture file may end in (lower case, without the dot) and
// the reader its files go to.
struct PictureExtension {
  std::string_view name;
  PictureKind kind;
};

// The table, in the order --help lists it: jpg jpeg bmp png gif webp tif
// tiff heic heif jxl avif, then the camera RAW extensions cr2 cr3 nef arw
// dng orf raf rw2, which a list names together as "raw".
std::span<const PictureExtension> PictureExtensions();

// A set of extensions of the table.
class FormatSet {
 public:
  // The empty set.
  FormatSet() = default;
  // "jpg", "jpeg" and "bmp": what a run without options sees.
  static FormatSet Default();
  // Every extension of the table.
  static FormatSet All();
  // A comma-separated list of extensions of the table, in any letter case,
  // blanks around each ignored ("jpg,jpeg,bmp", "PNG, tif"), or "all";
  // "raw" in the list stands for every camera RAW extension.
  // Nothing for an empty list, an empty item or a name not in the table;
  // `bad`, when given, then receives the offending item.
  static std::optional<FormatSet> Parse(std::string_view list,
                                        std::string* bad = nullptr);

  // Whether `extension` (without the dot, any letter case) is in the set.
  bool HasExtension(std::string_view extension) const;
  // The readers of the set's extensions, for LoadLimits::kinds.
  PictureKinds Kinds() const;
  // The set as Parse reads it: its extensions in table order, comma
  // separated ("jpg,jpeg,bmp").
  std::string ToString() const;
  bool empty() const { return bits_ == 0; }
  bool operator==(const FormatSet&) const = default;

 private:
  uint32_t bits_ = 0;  // bit i: PictureExtensions()[i]
};

// Whether the name's extension, in any letter case, is in `set`.
bool IsPictureName(std::string_view name, const FormatSet& set);

// The same for FormatSet::Default(): "jpg", "jpeg" and "bmp".
bool IsPictureName(std::string_view name);

// The extensions of the table for --help, separated by ", ", the camera
// RAW ones as "raw".
std::string PictureExtensionList();

// The camera RAW extensions, separated by ", ".
std::string RawExtensionList();

}  // namespace vesk
