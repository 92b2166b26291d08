// The thirteen settings as the window program keeps them between starts: a
// per-user INI file read and written with QSettings, "Tamberlo File
// Checker.ini" in the user's configuration folder ($XDG_CONFIG_HOME, else
// ~/.config), section "Setting", every value a text. The window reads it at
// start-up and writes it at an accepted close; vesk-cli --settings reads it
// too.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "run/run_settings.h"

namespace vesk {

struct StoredSettings {
  RunSettings settings;
  // The keys whose stored text could not be used (no number, out of the
  // control's range, no truth value, a folder text that the INI reader
  // cannot give back as it was written: backslashes, quotes, commas, ";")
  // and that took their default instead, in row order. When the store itself
  // cannot be read (not a regular file, not an INI file of ours, or larger than
  // 1 MiB, which no store the program writes comes near), it holds a single
  // entry: the store's file name, and every setting has its default.
  std::vector<std::string> reset_keys;
};

// The thirteen keys, in the row order in which they are read and written.
inline constexpr std::array<const char*, kSettingCount> kStoredSettingKeys =
    [] {
      std::array<const char*, kSettingCount> keys{};
      for (size_t i = 0; i < kSettingCount; ++i) keys[i] = kSettingRows[i].key;
      return keys;
    }();

// Where the store lives.
std::string StoredSettingsPath();

// The store's own extra section, "Extra": settings of this program beyond
// the thirteen, which the section "Setting" keeps as it always was. Saving
// the thirteen keeps this section as it stands.
//   Journal Days   days a run's journal is kept, 0 to 36500 (0: for ever)
//   Tally Cache    1 (the default): runs use the store of tallies; 0: not
struct StoredExtras {
  std::optional<int> journal_days;  // unset when the key is missing
  std::optional<bool> tally_cache;  // unset when the key is missing
  // The keys whose text could not be used (and count as missing).
  std::vector<std::string> reset_keys;
};
StoredExtras LoadStoredExtras();

// Reads every key; a missing key silently takes its default.
StoredSettings LoadStoredSettings();

// Writes every key in row order, in its stored text form, as a whole new
// file that replaces the old one. A store that cannot be written (read-only
// folder, full disk, something in the way) is left as it is, and the failure
// is returned: settings must never be lost without a word.
std::optional<Failure> SaveStoredSettings(const RunSettings& settings);

// The window's message for a save that failed, in its language.
std::string SaveFailureText(const Failure& failure);

// The eight keys of the configuration frame: the three test check boxes
// and the five levels.
inline constexpr size_t kConfigurationCount = static_cast<size_t>(
    std::count_if(kSettingRows.begin(), kSettingRows.end(),
                  [](const SettingRow& row) { return row.configuration; }));
inline constexpr std::array<const char*, kConfigurationCount>
    kConfigurationKeys = [] {
      std::array<const char*, kConfigurationCount> keys{};
      size_t n = 0;
      for (const SettingRow& row : kSettingRows) {
        if (row.configuration) keys.at(n++) = row.key;
      }
      return keys;
    }();

// Writes the named keys of `settings` in their stored text form and leaves
// every other key and section of the store as it was (a missing key stays
// missing), again as a whole new file that replaces the old one. The
// failure, and the store untouched, when it cannot be read as it stands (no
// store of ours, a folder, a pipe) or cannot be written.
std::optional<Failure> SaveStoredSettingKeys(const RunSettings& settings,
                                             std::span<const char* const> keys);

// The store's conversions, exposed for the tests and the window.
// Text to integer: optional blanks around an optional sign and decimal
// digits; false for anything else or a value outside -32768..32767.
bool StoredTextToInt(const std::string& text, int& value);
// Text to truth value: "True"/"False" in any letter case, or a number, which
// counts as true unless it is zero.
bool StoredTextToBool(const std::string& text, bool& value);

}  // namespace vesk
