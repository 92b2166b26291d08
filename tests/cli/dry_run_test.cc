// A dry run predicts the real run that follows it: the same report lines
// (verdict, action, target), the same summary and the same exit status, on
// trees of every kind of collision, a destination inside the target, a
// destination whose parent is missing, and a destination that folds letter
// case.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/run/scripted_host.h"

namespace vesk {
namespace {

using testing::WriteBmp;
using testing::WriteNonSkin;
using testing::WriteSkin;
using testing::WriteText;

// The lines of a report with the dry run's actions named as the real run
// names them.
std::vector<std::string> Lines(std::string report) {
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"would-copy", "copied"},
        {"would-overwrite", "overwritten"}}) {
    for (size_t at; (at = report.find(from)) != std::string::npos;) {
      report.replace(at, from.size(), to);
    }
  }
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The summary without the dry run's notice before it and its last line,
// the time.
std::string Counts(const std::string& summary) {
  const size_t begin = summary.find("処理が終了しました");
  if (begin == std::string::npos) return summary;
  return summary.substr(begin, summary.rfind("処理時間") - begin);
}

class DryRunTest : public CliTest {
 protected:
  // Every file below `folder`, by path.
  static std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Runs the dry run, then the real run, on the tree as `make` leaves it;
  // both must give the same lines, summary and status.
  // Returns the real run's report lines.
  // `extra`: options given to both runs. The dry run changes nothing in
  // the target.
  std::vector<std::string> ExpectPredicted(
      const std::string& what, const fs::path& destination,
      const std::vector<std::string>& extra = {}) {
    SCOPED_TRACE(what);
    const std::string dry_report = (root_ / "dry.jsonl").string();
    const std::string real_report = (root_ / "real.jsonl").string();
    const std::vector<std::string> in_before = Files(root_ / "in");
    std::vector<std::string> dry_args = {"--dry-run", "--jobs", "3", "--report",
                                         dry_report};
    std::vector<std::string> real_args = {"--jobs", "3", "--report",
                                          real_report};
    for (std::vector<std::string>* args : {&dry_args, &real_args}) {
      args->insert(args->end(), extra.begin(), extra.end());
      args->push_back(In());
      args->push_back(destination.string());
    }
    const CliRun dry = Run(dry_args);
    EXPECT_EQ(Files(root_ / "in"), in_before) << "the dry run changed it";
    const CliRun real = Run(real_args);
    EXPECT_EQ(dry.status, real.status) << dry.err << "\n" << real.err;
    EXPECT_EQ(Counts(dry.out), Counts(real.out));
    EXPECT_EQ(Lines(ReadAll(dry_report)), Lines(ReadAll(real_report)));
    EXPECT_FALSE(Lines(ReadAll(real_report)).empty() && real.status == 0);
    return Lines(ReadAll(real_report));
  }
};

TEST_F(DryRunTest, PredictsTheRealRun) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& in, const fs::path& root)> make;
  };
  const Case cases[] = {
      {"collisions of every kind",
       [](const fs::path& in, const fs::path& root) {
         fs::path out = root / "out";
         fs::create_directories(out);
         for (const char* folder : {"a", "b", "c", "d"}) {
           fs::create_directories(in / folder);
         }
         WriteSkin(in / "a" / "photo.bmp");
         WriteBmp(in / "b" / "photo.bmp", 170, 120, 220, 170, 140);
         WriteSkin(in / "c" / "photo.bmp");  // same as a's: an overwrite
         WriteBmp(in / "d" / "photo.bmp", 180, 120, 220, 170, 140);
         WriteSkin(out / "held.bmp");
         WriteSkin(in / "a" / "held.bmp");  // identical file in place
         WriteBmp(out / "taken.bmp", 190, 120, 220, 170, 140);
         WriteSkin(in / "b" / "taken.bmp");  // taken by another file
         WriteText(in / "b" / "broken.jpg");
         WriteNonSkin(in / "c" / "grey.bmp");
         return out;
       }},
      {"destination inside the target",
       [](const fs::path& in, const fs::path& root) {
         (void)root;
         fs::create_directories(in / "a");
         fs::create_directories(in / "m");  // after "a", so it sees copies
         fs::create_directories(in / "z");
         WriteSkin(in / "a" / "one.bmp");
         WriteBmp(in / "a" / "two.bmp", 170, 120, 220, 170, 140);
         WriteSkin(in / "m" / "old.bmp");
         WriteSkin(in / "z" / "one.bmp");
         return in / "m";
       }},
      {"destination under a missing parent",
       [](const fs::path& in, const fs::path& root) {
         WriteSkin(in / "a.bmp");
         return root / "no" / "such";
       }},
      {"missing destination",
       [](const fs::path& in, const fs::path& root) {
         WriteSkin(in / "a.bmp");
         WriteSkin(in / "b.bmp");
         return root / "new";
       }},
      {"missing destination inside the target",
       [](const fs::path& in, const fs::path& root) {
         (void)root;
         // The real run makes "sorted" before the listing, which then
         // holds it: its copies are met again after the target's files.
         for (const char* name : {"a", "b", "c", "d", "e"}) {
           WriteSkin(in / (std::string(name) + ".bmp"));
         }
         WriteNonSkin(in / "grey.bmp");
         return in / "sorted";
       }},
      {"missing destination inside a folder of the target",
       [](const fs::path& in, const fs::path& root) {
         (void)root;
         fs::create_directories(in / "x");
         fs::create_directories(in / "z");
         WriteSkin(in / "x" / "one.bmp");
         WriteSkin(in / "z" / "two.bmp");
         return in / "x" / "new";
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ / "in");
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "in");
    const fs::path destination = c.make(root_ / "in", root_);
    ExpectPredicted(c.what, destination);
  }
}

// With the sources deleted, the dry run plans the same copies, names and
// overwrites as the real run, which then deletes the selected sources only.
TEST_F(DryRunTest, PredictsTheRealRunThatDeletesSources) {
  const fs::path in = root_ / "in";
  const fs::path out = root_ / "out";
  fs::create_directories(in / "a");
  fs::create_directories(in / "b");
  fs::create_directories(out);
  WriteSkin(in / "a" / "photo.bmp");
  WriteSkin(in / "b" / "photo.bmp");  // identical: an overwrite
  WriteBmp(in / "b" / "other.bmp", 170, 120, 220, 170, 140);
  WriteNonSkin(in / "a" / "grey.bmp");
  WriteSkin(out / "held.bmp");
  WriteSkin(in / "a" / "held.bmp");  // identical file in place
  ExpectPredicted("sources deleted", out, {"--delete-source"});
  EXPECT_EQ(Files(in),
            (std::vector<std::string>{(in / "a").string(),
                                      (in / "a" / "grey.bmp").string(),
                                      (in / "b").string()}));
}

// An exFAT volume, as on a memory card: names that differ only in letter
// case are one name there.
class CaseFoldingTest : public DryRunTest {
 protected:
  void SetUp() override {
    DryRunTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting an exFAT image needs root";
    if (std::system("command -v mkfs.exfat >/dev/null && "
                    "command -v mount.exfat-fuse >/dev/null && "
                    "command -v losetup >/dev/null") != 0) {
      GTEST_SKIP() << "mkfs.exfat, mount.exfat-fuse or losetup missing "
                      "(Debian packages exfatprogs, exfat-fuse, mount)";
    }
    image_ = root_ / "card.img";
    mount_ = root_ / "card";
    fs::create_directories(mount_);
    const std::string script =
        "truncate -s 32M '" + image_.string() + "' && mkfs.exfat '" +
        image_.string() + "' >/dev/null && dev=$(losetup -f --show '" +
        image_.string() + "') && echo $dev > '" + (root_ / "dev").string() +
        "' && mount.exfat-fuse -o quiet $dev '" + mount_.string() + "'";
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
      GTEST_SKIP() << "could not mount an exFAT image (no loop device or "
                      "no FUSE here)";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      (void)!std::system(("umount '" + mount_.string() +
                          "'; losetup -d $(cat '" + (root_ / "dev").string() +
                          "')")
                             .c_str());
    }
    DryRunTest::TearDown();
  }

  fs::path image_, mount_;
  bool mounted_ = false;
};

TEST_F(CaseFoldingTest, PredictsNamesThatDifferOnlyInCase) {
  fs::create_directories(root_ / "in" / "a");
  fs::create_directories(root_ / "in" / "b");
  fs::create_directories(root_ / "in" / "c");
  WriteSkin(root_ / "in" / "a" / "photo.bmp");
  WriteBmp(root_ / "in" / "b" / "PHOTO.bmp", 170, 120, 220, 170, 140);
  WriteSkin(root_ / "in" / "c" / "Photo.bmp");  // identical to a's
  const fs::path out = mount_ / "Sorted";
  fs::create_directories(out);
  ExpectPredicted("exFAT destination", out);
}

TEST_F(CaseFoldingTest, PredictsOverwritesOfNamesThatDifferOnlyInCase) {
  // Two pairs of byte-identical pictures whose names differ only in case:
  // the second of each pair overwrites the first's copy, in a destination
  // that is there and in one the run makes (on the card, so folding too).
  fs::create_directories(root_ / "in" / "a");
  fs::create_directories(root_ / "in" / "b");
  WriteSkin(root_ / "in" / "a" / "photo.bmp");
  WriteSkin(root_ / "in" / "b" / "PHOTO.bmp");
  WriteBmp(root_ / "in" / "a" / "Beach.bmp", 170, 120, 220, 170, 140);
  WriteBmp(root_ / "in" / "b" / "beach.BMP", 170, 120, 220, 170, 140);
  fs::create_directories(mount_ / "Sorted");
  for (const char* destination : {"Sorted", "Missing"}) {
    const std::vector<std::string> lines =
        ExpectPredicted(destination, mount_ / destination);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.find("\"overwritten\"") !=
                                     std::string::npos;
                            }),
              2)
        << destination;
  }
}

}  // namespace
}  // namespace vesk
