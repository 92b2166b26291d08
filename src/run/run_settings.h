// The thirteen settings of a run as one value: what the window's controls,
// the settings store and the command line's options all come down to.
#pragma once

#include <string>

#include "classify/classify.h"

namespace vesk {

// A value snapshot of the thirteen settings. Check boxes hold 0, 1 or 2.
struct RunSettings {
  int skin_check = 1;              // Check1
  int delete_source = 0;           // Check2
  int banner_check = 1;            // Check3
  int thumbnail_check = 1;         // Check4
  int confirm_overwrite = 0;       // Check5
  int permit_level = 15;           // HScroll1, 5..20
  int determine_level = 5;         // HScroll2, 1..20
  int accuracy_level = 10;         // HScroll3, 1..40
  int thumbnail_level = 100;       // HScroll4, 1..300
  int banner_level = 30;           // HScroll5, 15..50
  bool move_non_skin = false;      // Option1 selected
  std::string destination_folder;  // Text1
  std::string target_folder;       // Text2

  ClassifySettings Classify() const;
};

}  // namespace vesk
