// A tree that changes under a running run: pictures deleted after the
// counting pass, a picture replaced by a folder, a folder removed, a picture
// added. The changes are made by the host at a chosen entry, so they land at
// the same point of every run. Each vanished picture is an error, counted;
// nothing crashes; the run reaches its summary; the destination holds only
// whole copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "hostile_files.h"
#include "run/run.h"
#include "run/run_host.h"

namespace vesk::hardening {
namespace {

namespace fs = std::filesystem;

class TreeHost : public RunHost {
 public:
  std::function<void(const std::string&)> on_entry;
  std::vector<EntryReport> reports;
  std::vector<std::string> messages;
  bool stopped = true;

  void SetCaption(const std::string&) override {}
  void SetDestinationText(const std::string&) override {}
  void SetTargetText(const std::string&) override {}
  void SetControlsEnabled(std::span<const std::string_view>, bool) override {}
  void ShowEntryName(const std::string& name) override {
    if (on_entry) on_entry(name);
  }
  void ShowProgress(const std::string&) override {}
  void ShowPreview(const Preview&) override {}
  void ShowMessage(const std::string& text, const std::string&,
                   MessageIcon) override {
    messages.push_back(text);
  }
  bool AskYesNo(const std::string&, const std::string&) override {
    return false;
  }
  bool ConfirmOverwrite(const fs::path&, const fs::path&) override {
    return true;
  }
  bool Stopped() override { return stopped; }
  void SetStopped(bool s) override { stopped = s; }
  void ReportEntry(const EntryReport& report) override {
    reports.push_back(report);
  }
};

// A 24-bit BMP of skin colour, 120 x 120, unique by `seed`.
Bytes SkinBmp(int seed) {
  const int w = 120, h = 120, row = (w * 3 + 3) & ~3;
  Bytes pixels(static_cast<size_t>(row) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pixels[static_cast<size_t>(y) * row + x * 3];
      p[0] = 138;
      p[1] = 172;
      p[2] = static_cast<uint8_t>(224 - ((x + y + seed) % 3));
    }
  }
  pixels[0] = static_cast<uint8_t>(seed);
  pixels[1] = static_cast<uint8_t>(seed >> 8);
  return MakeBmp(w, h, 24, 0, {}, pixels);
}

TEST(TreeChanges, VanishedPicturesAreCountedErrors) {
  const TempFolder folder("vesk-tree-changes");
  const fs::path& work = folder.path();
  const fs::path target = work / "in", destination = work / "out";
  fs::create_directories(destination);
  std::map<std::string, Bytes> originals;  // by content, what may be copied
  int seed = 0;
  auto picture = [&](const fs::path& path) {
    fs::create_directories(path.parent_path());
    const Bytes b = SkinBmp(++seed);
    WriteBytes(path, b);
    originals[path.filename().string() + "#" + std::to_string(seed)] = b;
  };
  // Folder 0 (the target itself): a text file first, where the changes are
  // made, then 20 pictures. Then more folders than the run lists ahead, so
  // that the last ones are listed only after the changes.
  fs::create_directories(target);
  std::ofstream(target / "0first.txt") << "text";
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%02d.bmp", i);
    picture(target / name);
  }
  for (int f = 0; f < 80; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d", f);
    fs::create_directories(target / name);
    if (f % 10 == 0) picture(target / name / "q.bmp");
  }
  picture(target / "d78" / "gone.bmp");  // its folder is removed
  picture(target / "d79" / "a.bmp");

  TreeHost host;
  bool changed = false;
  host.on_entry = [&](const std::string& name) {
    if (name != "0first.txt" || changed) return;
    changed = true;
    fs::remove(target / "p01.bmp");  // decoded ahead already, or not
    fs::remove(target / "p15.bmp");  // listed, not yet decoded
    fs::remove(target / "p16.bmp");
    fs::create_directories(target / "p16.bmp" / "inner");  // now a folder
    fs::remove_all(target / "d78");                        // a whole folder
    picture(target / "d79" / "b.bmp");  // added after the counting pass
  };

  RunSettings settings;
  settings.destination_folder = destination.string();
  settings.target_folder = target.string();
  RunEnvironment env;
  env.jobs = 1;
  const PressResult press = CheckPress(settings, host, env);
  ASSERT_TRUE(press.run.has_value());
  RunCounters counters;
  const RunResult result = ExecuteRun(*press.run, host, env, counters);
  ASSERT_TRUE(changed);

  EXPECT_FALSE(result.summary.empty());
  EXPECT_FALSE(result.stopped);
  // Counted before the changes: 1 text file and 20 + 8 + 2 pictures.
  EXPECT_EQ(result.counters.total_files, 31);
  // Three pictures of the first folder and the removed folder (as a listing
  // error, or as its one picture) are errors.
  EXPECT_EQ(result.counters.error_files, 4);
  int64_t copied = 0, errors = 0;
  for (const EntryReport& r : host.reports) {
    const std::string file = r.path.filename().string();
    if (file == "p01.bmp" || file == "p15.bmp" || file == "p16.bmp" ||
        file == "gone.bmp") {
      EXPECT_EQ(r.action, "error") << r.path;
      ++errors;
    } else {
      EXPECT_EQ(r.action, "copied") << r.path << ": " << r.error_message;
      ++copied;
    }
  }
  EXPECT_EQ(result.counters.copied_files, copied);
  EXPECT_GE(errors, 3);
  // What reached the destination is whole.
  int64_t in_destination = 0;
  for (const auto& entry : fs::directory_iterator(destination)) {
    ++in_destination;
    const Bytes got = ReadBytes(entry.path());
    bool whole = false;
    for (const auto& [key, bytes] : originals) whole |= bytes == got;
    EXPECT_TRUE(whole) << entry.path() << " is not a whole copy";
  }
  EXPECT_EQ(in_destination, copied);
}

}  // namespace
}  // namespace vesk::hardening
