// Feeds arbitrary bytes to the settings reader as the store's INI file. The
// store is hand-editable and survives crashes of other programs, so whatever
// it holds must give settings within their ranges and never a crash; what the
// reader gives back, once saved, must read back unchanged and without resets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "settings/stored_settings.h"

namespace {

std::string g_folder;
std::string g_store_file;

// The store's folder goes when the fuzzer ends normally; after a finding it
// stays, with the input that caused it still inside.
void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool InRange(int value, int low, int high) {
  return value >= low && value <= high;
}

void CheckRanges(const vesk::RunSettings& s) {
  Check(InRange(s.skin_check, 0, 2) && InRange(s.delete_source, 0, 2) &&
        InRange(s.banner_check, 0, 2) && InRange(s.thumbnail_check, 0, 2) &&
        InRange(s.confirm_overwrite, 0, 2));
  Check(InRange(s.permit_level, 5, 20) && InRange(s.determine_level, 1, 20) &&
        InRange(s.accuracy_level, 1, 40) &&
        InRange(s.thumbnail_level, 1, 300) && InRange(s.banner_level, 15, 50));
}

bool SameNumbers(const vesk::RunSettings& a, const vesk::RunSettings& b) {
  return a.skin_check == b.skin_check && a.delete_source == b.delete_source &&
         a.banner_check == b.banner_check &&
         a.thumbnail_check == b.thumbnail_check &&
         a.confirm_overwrite == b.confirm_overwrite &&
         a.permit_level == b.permit_level &&
         a.determine_level == b.determine_level &&
         a.accuracy_level == b.accuracy_level &&
         a.thumbnail_level == b.thumbnail_level &&
         a.banner_level == b.banner_level && a.move_non_skin == b.move_non_skin;
}

// The INI reader keeps parsed files in a cache keyed by name and checked by
// size and modification time; every input gets a time of its own so that
// each one is read afresh.
void WriteStore(const uint8_t* data, size_t size) {
  static time_t stamp = 1000000000;
  FILE* f = std::fopen(g_store_file.c_str(), "wb");
  Check(f != nullptr);
  Check(size == 0 || std::fwrite(data, 1, size, f) == size);
  Check(std::fclose(f) == 0);
  const timespec times[2] = {{stamp, 0}, {stamp, 0}};
  ++stamp;
  Check(utimensat(AT_FDCWD, g_store_file.c_str(), times, 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/vesk-fuzz-settings-XXXXXX";
  Check(mkdtemp(folder) != nullptr);
  setenv("XDG_CONFIG_HOME", folder, 1);
  g_folder = folder;
  g_store_file = g_folder + "/Tamberlo File Checker.ini";
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteStore(data, size);
  const vesk::StoredSettings loaded = vesk::LoadStoredSettings();
  CheckRanges(loaded.settings);
  for (const std::string& key : loaded.reset_keys) Check(!key.empty());

  vesk::SaveStoredSettings(loaded.settings);
  const vesk::StoredSettings again = vesk::LoadStoredSettings();
  Check(again.reset_keys.empty());
  Check(SameNumbers(loaded.settings, again.settings));
  return 0;
}
