/*
 * Fills a new settings value from the row table's fallbacks and copies out the eight numbers that
 * classification needs.
 */
#include "run/run_settings.h"

namespace vesk {

RunSettings::RunSettings() {
  for (const SettingRow& row : kSettingRows) {
    // Choice and folder rows are skipped; their members start false and empty by themselves.
    if (const auto* number = std::get_if<int RunSettings::*>(&row.field)) {
      this->** number = row.fallback;
    }
  }
}

ClassifySettings RunSettings::Classify() const {
  ClassifySettings c;
  c.skin_check = skin_check;
  c.banner_check = banner_check;
  c.thumbnail_check = thumbnail_check;
  c.permit_level = permit_level;
  c.determine_level = determine_level;
  c.accuracy_level = accuracy_level;
  c.thumbnail_level = thumbnail_level;
  c.banner_level = banner_level;
  return c;
}

}  // namespace vesk
