// vesk-cli --trash on a second file system (a tmpfs the test mounts): the
// sources go to that volume's own trash, not the home one, and undo brings
// them back from there; a volume without a usable trash keeps its sources.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "journal/journal.h"
#include "tests/cli/cli_runner.h"
#include "tests/journal/trees.h"
#include "tests/run/scripted_host.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::Snapshot;
using testing::TreeState;

class TrashTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // The home trash, should anything wrongly go there.
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    volume_ = root_ / "vol";
    fs::create_directories(volume_);
    if (::mount("tmpfs", volume_.c_str(), "tmpfs", 0, "size=16m,mode=1777") !=
        0) {
      const int error = errno;
      GTEST_SKIP() << "a second file system is needed and a tmpfs cannot be "
                      "mounted here ("
                   << std::strerror(error)
                   << "; the test needs root, or CAP_SYS_ADMIN)";
    }
    mounted_ = true;
    fs::create_directories(volume_ / "in" / "sub");
    testing::WriteBmp(volume_ / "in" / "a.bmp", 160, 120, 220, 170, 140);
    testing::WriteBmp(volume_ / "in" / "sub" / "b.bmp", 170, 120, 220, 170,
                      140);
    testing::WriteNonSkin(volume_ / "in" / "c.bmp");
    testing::SetTime(volume_ / "in" / "a.bmp", 1400000000, 5);
    fs::create_directories(root_ / "out");
  }
  void TearDown() override {
    if (mounted_) ::umount2(volume_.c_str(), MNT_DETACH);
    ::unsetenv("XDG_DATA_HOME");
    CliTest::TearDown();
  }

  TreeState Trees() const { return Snapshot(root_, {"vol/in", "out"}); }
  fs::path VolumeTrash() const {
    return volume_ / (".Trash-" + std::to_string(::getuid()));
  }
  bool HomeTrashHoldsAnything() const {
    const fs::path files = root_ / "data" / "Trash" / "files";
    return fs::exists(files) && !fs::is_empty(files);
  }

  fs::path volume_;
  bool mounted_ = false;
};

TEST_F(TrashTest, SourcesGoToTheirVolumesTrashAndUndoBringsThemBack) {
  const TreeState before = Trees();
  const CliRun run = Run({"--delete-source", "--trash", "--quiet",
                          (volume_ / "in").string(), Out()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(volume_ / "in" / "a.bmp"));
  EXPECT_FALSE(fs::exists(volume_ / "in" / "sub" / "b.bmp"));
  EXPECT_TRUE(fs::exists(volume_ / "in" / "c.bmp"));  // not selected
  EXPECT_TRUE(fs::exists(VolumeTrash() / "files" / "a.bmp"));
  EXPECT_TRUE(fs::exists(VolumeTrash() / "info" / "a.bmp.trashinfo"));
  EXPECT_TRUE(fs::exists(VolumeTrash() / "files" / "b.bmp"));
  EXPECT_FALSE(HomeTrashHoldsAnything());
  const std::vector<RunEntry> runs =
      ListRuns(root_ / "state" / "vesk" / "runs");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].trashed, 2);
  EXPECT_EQ(runs[0].deleted, 0);
  EXPECT_TRUE(runs[0].journal.header.trash);

  const CliRun undo = Run({"undo"});
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  EXPECT_NE(undo.out.find("restored  " + (volume_ / "in" / "a.bmp").string() +
                          "  (from the trash)\n"),
            std::string::npos)
      << undo.out;
  EXPECT_EQ(Trees(), before) << undo.out;
  EXPECT_TRUE(fs::is_empty(VolumeTrash() / "files"));
  EXPECT_TRUE(fs::is_empty(VolumeTrash() / "info"));
}

TEST_F(TrashTest, AVolumeWithoutAUsableTrashKeepsItsSources) {
  // Where the volume's trash would go, a file: no trash can be made there.
  testing::WriteText(VolumeTrash(), "not a folder");
  const TreeState before = Trees();
  const CliRun run = Run({"--delete-source", "--trash", "--quiet", "--report",
                          "-", (volume_ / "in").string(), Out()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(fs::exists(volume_ / "in" / "a.bmp"));
  EXPECT_TRUE(fs::exists(volume_ / "in" / "sub" / "b.bmp"));
  EXPECT_TRUE(fs::exists(root_ / "out" / "a.bmp"));
  EXPECT_FALSE(HomeTrashHoldsAnything());
  EXPECT_NE(run.out.find("no usable trash on its volume; kept (not deleted)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"action\": \"copied\""), std::string::npos);
  // The copies go again; the sources were never touched.
  const CliRun undo = Run({"undo"});
  EXPECT_EQ(undo.status, 0) << undo.out;
  EXPECT_EQ(Trees(), before);
}

TEST_F(TrashTest, TrashGoesWithDeleteSource) {
  EXPECT_EQ(Run({"--trash", (volume_ / "in").string(), Out()}).status, 2);
}

}  // namespace
}  // namespace vesk
