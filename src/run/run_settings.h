// The thirteen settings of a run as one value: what the window's controls,
// the settings store and the command line's options all come down to. Their
// names, ranges, defaults and store keys have their one home in
// kSettingRows below; every front end reads them from there.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <variant>

#include "classify/classify.h"

namespace vesk {

// A value snapshot of the thirteen settings. Check boxes hold 0, 1 or 2.
// A new value holds every row's default.
struct RunSettings {
  RunSettings();

  int skin_check;                  // Check1
  int delete_source;               // Check2
  int banner_check;                // Check3
  int thumbnail_check;             // Check4
  int confirm_overwrite;           // Check5
  int permit_level;                // HScroll1
  int determine_level;             // HScroll2
  int accuracy_level;              // HScroll3
  int thumbnail_level;             // HScroll4
  int banner_level;                // HScroll5
  bool move_non_skin = false;      // Option1 selected
  std::string destination_folder;  // Text1
  std::string target_folder;       // Text2

  ClassifySettings Classify() const;
};

// Where a row's value lives in RunSettings: a check box's or a level's
// number, the choice of pictures, or a folder text.
using SettingField = std::variant<int RunSettings::*, bool RunSettings::*,
                                  std::string RunSettings::*>;

struct SettingRow {
  const char* key;      // the store's key, section "Setting"
  const char* control;  // the window's control (form1.ui)
  SettingField field;
  // A number's range and default: a check box takes 0, 1 and 2 (greyed).
  // The choice and the folders default to false and "".
  int low = 0;
  int high = 0;
  int fallback = 0;
  // A level the window shows in tenths ("1.5" for 15).
  bool tenths = false;
  // In the configuration frame: what its defaults button resets and what
  // the tuning window sets.
  bool configuration = false;
};

// The rows, in the store's row order.
enum Setting : size_t {
  kSkinCheck,
  kDeleteSource,
  kBannerCheck,
  kThumbnailCheck,
  kConfirmOverwrite,
  kPermitLevel,
  kDetermineLevel,
  kAccuracyLevel,
  kThumbnailLevel,
  kBannerLevel,
  kMoveNonSkin,
  kDestinationFolder,
  kTargetFolder,
  kSettingCount
};

// The level ranges are the window's scroll bars'.
inline constexpr std::array<SettingRow, kSettingCount> kSettingRows = {{
    {"Tamberlo Check", "Check1", &RunSettings::skin_check, 0, 2, 1, false,
     true},
    {"File Delete", "Check2", &RunSettings::delete_source, 0, 2, 0},
    {"Banner Check", "Check3", &RunSettings::banner_check, 0, 2, 1, false,
     true},
    {"Sumnail Check", "Check4", &RunSettings::thumbnail_check, 0, 2, 1, false,
     true},
    {"OverWrite Check", "Check5", &RunSettings::confirm_overwrite, 0, 2, 0},
    {"Permit Level", "HScroll1", &RunSettings::permit_level, 5, 20, 15, true,
     true},
    {"Determine Level", "HScroll2", &RunSettings::determine_level, 1, 20, 5,
     false, true},
    {"Accuracy Level", "HScroll3", &RunSettings::accuracy_level, 1, 40, 10,
     false, true},
    {"Sumnail Level", "HScroll4", &RunSettings::thumbnail_level, 1, 300, 100,
     false, true},
    {"Banner Level", "HScroll5", &RunSettings::banner_level, 15, 50, 30, true,
     true},
    {"Move Tamberlo", "Option1", &RunSettings::move_non_skin},
    {"Shift Folder", "Text1", &RunSettings::destination_folder},
    {"Object Folder", "Text2", &RunSettings::target_folder},
}};

}  // namespace vesk
