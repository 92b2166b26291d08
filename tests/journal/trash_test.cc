// The desktop trash. A table of sources moved one at a time (the home trash,
// volume trashes on tmpfs and exFAT file systems the test mounts, long names,
// names that need percent-encoding, trashes that cannot be used, a full
// volume): each lands in the right trash with a complete record, or stays
// where it was with "no usable trash; kept" and no half-made record. Then
// vesk-cli --trash and undo on a second file system, as a user runs them.
#include "journal/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "fileutil/unique_fd.h"
#include "journal/journal.h"
#include "tests/cli/cli_runner.h"
#include "tests/journal/trees.h"
#include "tests/run/scripted_host.h"
#include "transfer/content_hash.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::Snapshot;
using testing::TreeState;

const std::string kUid = std::to_string(::getuid());

// Runs a program and waits for it: its exit status (-1 when it could not
// run), its standard output in `out`.
int RunTool(std::vector<std::string> args, std::string* out = nullptr) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(pipe_fds[1], 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (out != nullptr) *out = text;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where a case's source lives.
enum class Volume {
  kHome,      // the home trash's file system (the test's temporary folder)
  kTmpfs,     // a second file system
  kFull,      // a second file system with no room left
  kReadOnly,  // a second file system, read-only, the home trash's as well
  kExfat,     // an exFAT image, as on an SD card
};

// One case's layout: the top of its file system, the source's folder and the
// data folder whose Trash is the home trash.
struct Layout {
  fs::path top;
  fs::path data_home;
};

struct TrashCase {
  std::string what;
  Volume volume;
  std::string name;
  // Lays out the trash (or the data folder) before the move.
  std::function<void(Layout&)> prepare;
  // Where the source must go, relative to the top ("" when it is kept).
  std::string trash;
  // The name it must take there ("" for its own).
  std::string name_in_trash;
  // The record's Path= ("" for the home trash's absolute path, checked
  // against the source's own).
  std::string recorded;
};

void Mkdir(const fs::path& path, mode_t mode) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;  // past the umask
}

std::vector<TrashCase> Cases() {
  const std::string cjk_stem = [] {
    std::string s;
    for (int i = 0; i < 83; ++i) s += "写";  // 249 bytes
    return s;
  }();
  std::string cjk_cut;
  for (int i = 0; i < 80; ++i) cjk_cut += "写";  // 240 of the 241 left
  const auto no_trash = [](Layout&) {};
  return {
      {"home trash, a space", Volume::kHome, "a b.bmp", no_trash, "data/Trash",
       "", ""},
      {"percent, space, non-ASCII, newline", Volume::kTmpfs,
       "100% \xc3\xa9\n.bmp", no_trash, ".Trash-" + kUid, "",
       "in/100%25%20%C3%A9%0A.bmp"},
      {"250-byte name, home trash", Volume::kHome,
       std::string(246, 'p') + ".bmp", no_trash, "data/Trash",
       std::string(241, 'p') + ".bmp", ""},
      {"253-byte UTF-8 name, cut at a character", Volume::kTmpfs,
       cjk_stem + ".bmp", no_trash, ".Trash-" + kUid, cjk_cut + ".bmp",
       "in/" + QByteArray::fromStdString(cjk_stem + ".bmp")
                   .toPercentEncoding("/")
                   .toStdString()},
      {"names taken in the trash", Volume::kHome, "x.bmp",
       [](Layout& l) {
         fs::create_directories(l.data_home / "Trash" / "files");
         fs::create_directories(l.data_home / "Trash" / "info");
         testing::WriteText(l.data_home / "Trash/info/x.bmp.trashinfo", "");
         testing::WriteText(l.data_home / "Trash/files/x.2.bmp", "orphan");
       },
       "data/Trash", "x.3.bmp", ""},
      {"info of the home trash is a file", Volume::kHome, "x.bmp",
       [](Layout& l) {
         fs::create_directories(l.data_home / "Trash" / "files");
         testing::WriteText(l.data_home / "Trash" / "info", "");
       },
       "", "", ""},
      {"data home is a file", Volume::kHome, "x.bmp",
       [](Layout& l) {
         l.data_home = l.top / "file";
         testing::WriteText(l.data_home, "");
       },
       "", "", ""},
      {"home trash on a read-only volume", Volume::kReadOnly, "x.bmp", no_trash,
       "", "", ""},
      {"full volume", Volume::kFull, "x.bmp",
       [](Layout& l) {
         fs::create_directories(l.top / (".Trash-" + kUid) / "files");
         fs::create_directories(l.top / (".Trash-" + kUid) / "info");
       },
       "", "", ""},
      {"sticky .Trash", Volume::kTmpfs, "x.bmp",
       [](Layout& l) { Mkdir(l.top / ".Trash", 01777); }, ".Trash/" + kUid, "",
       "in/x.bmp"},
      {".Trash without the sticky bit", Volume::kTmpfs, "x.bmp",
       [](Layout& l) { Mkdir(l.top / ".Trash", 0777); }, ".Trash-" + kUid, "",
       "in/x.bmp"},
      {".Trash a link to a sticky folder", Volume::kTmpfs, "x.bmp",
       [](Layout& l) {
         Mkdir(l.top / "shared", 01777);
         fs::create_directory_symlink("shared", l.top / ".Trash");
       },
       ".Trash-" + kUid, "", "in/x.bmp"},
      {"exFAT, a name taken", Volume::kExfat, "a b.bmp",
       [](Layout& l) {
         fs::create_directories(l.top / (".Trash-" + kUid) / "files");
         fs::create_directories(l.top / (".Trash-" + kUid) / "info");
         testing::WriteText(l.top / (".Trash-" + kUid) / "files" / "a b.bmp",
                            "other");
       },
       ".Trash-" + kUid, "a b.2.bmp", "in/a%20b.bmp"},
      {"exFAT, a 250-byte name", Volume::kExfat, std::string(246, 'q') + ".bmp",
       no_trash, ".Trash-" + kUid, std::string(241, 'q') + ".bmp",
       "in/" + std::string(246, 'q') + ".bmp"},
  };
}

class TrashCaseTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const fs::path& top : mounts_) {
      ::umount2(top.c_str(), MNT_DETACH);
    }
    for (const std::string& loop : loops_) RunTool({"losetup", "-d", loop});
  }

  // The top folder of a new file system of `volume`'s kind; nullopt (with
  // the reason in `why`) when it cannot be had here.
  std::optional<fs::path> Mount(Volume volume, int index, std::string& why) {
    const fs::path top = folder_ / ("vol" + std::to_string(index));
    fs::create_directories(top);
    if (volume == Volume::kHome) return top;
    if (volume == Volume::kExfat) {
      // Through a loop device: the FUSE driver mounts block devices only.
      const fs::path image = folder_ / ("exfat" + std::to_string(index));
      std::ofstream(image).close();
      fs::resize_file(image, 16 << 20);
      std::string device;
      if (RunTool({"mkfs.exfat", image.string()}) != 0 ||
          RunTool({"losetup", "--find", "--show", image.string()}, &device) !=
              0) {
        why = "no exFAT image here (mkfs.exfat and a loop device needed)";
        return std::nullopt;
      }
      if (!device.empty() && device.back() == '\n') device.pop_back();
      loops_.push_back(device);
      if (RunTool({"mount.exfat-fuse", device, top.string()}) != 0) {
        why = "mount.exfat-fuse cannot mount here (/dev/fuse needed)";
        return std::nullopt;
      }
    } else {
      const char* size = volume == Volume::kFull ? "size=256k" : "size=16m";
      if (::mount("tmpfs", top.c_str(), "tmpfs", 0, size) != 0) {
        why = "a tmpfs cannot be mounted here (" + ErrnoText(errno) +
              "; the case needs root or CAP_SYS_ADMIN)";
        return std::nullopt;
      }
    }
    mounts_.push_back(top);
    return top;
  }

  test_support::TempFolder folder_{"vesk-trash"};
  std::vector<fs::path> mounts_;
  std::vector<std::string> loops_;
};

// The record the trash holds beside `in_trash`: its Path= value; fails the
// test when the record is not whole.
std::string RecordedPath(const fs::path& in_trash, std::time_t before,
                         std::time_t after) {
  const fs::path info = in_trash.parent_path().parent_path() / "info" /
                        (in_trash.filename().string() + ".trashinfo");
  const std::string text = Slurp(info);
  std::smatch m;
  static const std::regex kRecord(
      "\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT"
      "\\d\\d:\\d\\d:\\d\\d)\n");
  if (!std::regex_match(text, m, kRecord)) {
    ADD_FAILURE() << "not a whole record: " << info << ": " << text;
    return {};
  }
  struct tm local {};
  ::strptime(m[2].str().c_str(), "%Y-%m-%dT%H:%M:%S", &local);
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  EXPECT_TRUE(when >= before && when <= after) << "not local time: " << m[2];
  return m[1];
}

TEST_F(TrashCaseTest, EachSourceGoesToItsTrashWholeOrStaysWhereItWas) {
  const auto cwd_before = [] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::current_path())) {
      names.push_back(e.path().filename());
    }
    return names;
  };
  const std::vector<std::string> cwd = cwd_before();
  int index = 0;
  for (const TrashCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::string why;
    const std::optional<fs::path> top = Mount(c.volume, index++, why);
    if (!top) {
      std::cout << "[  SKIPPED ] " << c.what << ": " << why << "\n";
      continue;
    }
    // The home trash is on the test's own file system, the volume's trash
    // (if any) on the case's.
    Layout layout{*top, c.volume == Volume::kHome
                            ? *top / "data"
                            : folder_ / ("data" + std::to_string(index))};
    if (c.volume == Volume::kReadOnly) layout.data_home = *top / "home";
    c.prepare(layout);
    const fs::path in = *top / "in";
    fs::create_directories(in);
    testing::WriteText(in / c.name, "the source's bytes");
    if (c.volume == Volume::kReadOnly) {
      ASSERT_EQ(::mount(nullptr, top->c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                        nullptr),
                0);
    }
    if (c.volume == Volume::kFull) {
      std::ofstream fill(*top / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (fill.write(block.data(), std::ssize(block))) fill.flush();
    }
    const UniqueFd fd(::open(in.c_str(), O_RDONLY | O_DIRECTORY));
    struct stat st;
    ASSERT_EQ(::fstatat(fd.get(), c.name.c_str(), &st, 0), 0);
    const OpenFolder folder{fd.get(), in / ""};
    DesktopTrash trash(layout.data_home);
    // A source of another volume never goes to the home trash.
    const auto home_untouched = [&] {
      if (c.volume == Volume::kHome || c.volume == Volume::kReadOnly) return;
      EXPECT_FALSE(fs::exists(layout.data_home)) << layout.data_home;
    };
    const std::time_t before = std::time(nullptr);
    if (c.trash.empty()) {
      try {
        trash.MoveToTrash(folder, c.name, VersionOf(st));
        ADD_FAILURE() << "moved to a trash that cannot be used";
      } catch (const VeskError& e) {
        EXPECT_NE(std::string(e.what()).find("no usable trash; kept"),
                  std::string::npos)
            << e.what();
      }
      EXPECT_EQ(Slurp(in / c.name), "the source's bytes");
      for (const auto& e : fs::recursive_directory_iterator(*top)) {
        EXPECT_NE(e.path().extension(), ".trashinfo") << e.path();
        EXPECT_FALSE(e.path().parent_path().filename() == "files") << e.path();
      }
      continue;
    }
    const fs::path in_trash = trash.MoveToTrash(folder, c.name, VersionOf(st));
    const std::time_t after = std::time(nullptr);
    home_untouched();
    const std::string name_in_trash =
        c.name_in_trash.empty() ? c.name : c.name_in_trash;
    EXPECT_EQ(in_trash, *top / c.trash / "files" / name_in_trash);
    EXPECT_EQ(Slurp(in_trash), "the source's bytes");
    EXPECT_FALSE(fs::exists(in / c.name));
    EXPECT_LE(name_in_trash.size() + 10, 255u);
    EXPECT_TRUE(IsValidUtf8(name_in_trash));
    const std::string absolute =
        QByteArray::fromStdString((in / c.name).string())
            .toPercentEncoding("/")
            .toStdString();
    EXPECT_EQ(RecordedPath(in_trash, before, after),
              c.recorded.empty() ? absolute : c.recorded);
  }
  EXPECT_EQ(cwd_before(), cwd) << "something was made in the working folder";
}

// Waits until the file system's clock has moved past `st`'s change time,
// by touching `probe` (a file of the same file system) until its own
// change time is later: a change made after this has a change time of its
// own.
void PastChangeTimeOf(const struct stat& st, const fs::path& probe) {
  const UniqueFd fd(::open(probe.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd) << probe;
  for (struct stat now = {};;) {
    ASSERT_EQ(::fchmod(fd.get(), 0600), 0);
    ASSERT_EQ(::fstat(fd.get(), &now), 0);
    if (now.st_ctim.tv_sec > st.st_ctim.tv_sec ||
        (now.st_ctim.tv_sec == st.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec > st.st_ctim.tv_nsec)) {
      return;
    }
  }
}

// Two names of one file, both copied; the first then goes to the trash,
// which moves the second's change time: the second still goes by the rule
// a deletion follows (the change time this process gave it, the bytes
// copied), and is kept when it was written meanwhile (its modification
// time put back) or when the copy's hash is not known.
TEST(TrashHardLinkTest, AnotherNameTrashedFirstIsNoChange) {
  struct Case {
    std::string what;
    bool rewritten;  // other bytes of the same size, mtime put back
    bool with_hash;
    bool moved;
  };
  const std::vector<Case> cases = {
      {"another name trashed first", false, true, true},
      {"rewritten, then another name trashed", true, true, false},
      {"no hash of the copy", false, false, false},
  };
  test_support::TempFolder folder("vesk-trash-links");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path in = folder / ("in" + std::to_string(i));
    fs::create_directories(in);
    testing::WriteText(in / "a.bmp", "the source's bytes");
    fs::create_hard_link(in / "a.bmp", in / "b.bmp");
    const UniqueFd fd(::open(in.c_str(), O_RDONLY | O_DIRECTORY));
    const OpenFolder open{fd.get(), in / ""};
    struct stat copied;
    ASSERT_EQ(::fstatat(fd.get(), "b.bmp", &copied, 0), 0);
    ContentHasher hasher;
    hasher.Add("the source's bytes", 18);
    const std::optional<ContentHash> hash =
        c.with_hash ? hasher.Digest() : std::nullopt;
    PastChangeTimeOf(copied, folder / "probe");
    if (c.rewritten) {
      testing::WriteText(in / "b.bmp", "other bytes, same!");
      const struct timespec times[2] = {copied.st_atim, copied.st_mtim};
      ASSERT_EQ(::utimensat(fd.get(), "b.bmp", times, 0), 0);
    }
    DesktopTrash trash(folder / "data");
    struct stat a;
    ASSERT_EQ(::fstatat(fd.get(), "a.bmp", &a, 0), 0);
    trash.MoveToTrash(open, "a.bmp", VersionOf(a), std::nullopt);
    try {
      const fs::path in_trash =
          trash.MoveToTrash(open, "b.bmp", VersionOf(copied), hash);
      EXPECT_TRUE(c.moved) << "moved to " << in_trash;
      EXPECT_EQ(Slurp(in_trash), "the source's bytes");
    } catch (const VeskError& e) {
      EXPECT_FALSE(c.moved) << e.what();
      EXPECT_NE(std::string(e.what()).find("changed while it was copied"),
                std::string::npos)
          << e.what();
      EXPECT_TRUE(fs::exists(in / "b.bmp"));
    }
  }
}

class TrashTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // The home trash, should anything wrongly go there; vesk-cli inherits
    // it. NOLINTNEXTLINE(concurrency-mt-unsafe): no thread runs yet.
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    volume_ = root_ / "vol";
    fs::create_directories(volume_);
    if (::mount("tmpfs", volume_.c_str(), "tmpfs", 0, "size=16m,mode=1777") !=
        0) {
      GTEST_SKIP() << "a second file system is needed and a tmpfs cannot be "
                      "mounted here ("
                   << ErrnoText(errno)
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
    ::unsetenv("XDG_DATA_HOME");  // NOLINT(concurrency-mt-unsafe): as above
    CliTest::TearDown();
  }

  TreeState Trees() const { return Snapshot(root_, {"vol/in", "out"}); }
  fs::path VolumeTrash() const { return volume_ / (".Trash-" + kUid); }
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
  EXPECT_EQ(Slurp(VolumeTrash() / "info" / "b.bmp.trashinfo")
                .rfind("[Trash Info]\nPath=in/sub/b.bmp\nDeletionDate=", 0),
            0u);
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
  EXPECT_NE(run.out.find("no usable trash; kept"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"action\": \"copied\""), std::string::npos);
  // The copies go again; the sources were never touched.
  const CliRun undo = Run({"undo"});
  EXPECT_EQ(undo.status, 0) << undo.out;
  EXPECT_EQ(Trees(), before);
}

TEST_F(TrashTest, HardLinkedSourcesAreAllTrashed) {
  // A few files under many names each, as backup tools leave them: moving
  // one name to the trash moves the change time of all the others, which
  // then must not count as changed while they were copied.
  constexpr int kFiles = 3;
  constexpr int kNames = 100;
  constexpr int kSources = kFiles * kNames;
  const fs::path in = volume_ / "links";
  fs::create_directories(in);
  for (int f = 0; f < kFiles; ++f) {
    const fs::path first = in / ("f" + std::to_string(f) + ".bmp");
    testing::WriteBmp(first, 160, 120, 220, 170, 140 - f);  // its own bytes
    for (int n = 1; n < kNames; ++n) {
      fs::create_hard_link(first, in / ("f" + std::to_string(f) + "_" +
                                        std::to_string(n) + ".bmp"));
    }
  }
  const CliRun run = Run({"--delete-source", "--trash", "--jobs", "4",
                          "--report", "-", "--quiet", in.string(), Out()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("kept"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_empty(in));
  size_t trashed = 0;
  for (const auto& e : fs::directory_iterator(VolumeTrash() / "files")) {
    trashed += e.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(trashed, size_t{kSources});
  const std::vector<RunEntry> runs =
      ListRuns(root_ / "state" / "vesk" / "runs");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].trashed, kSources);
}

TEST_F(TrashTest, TrashGoesWithDeleteSource) {
  EXPECT_EQ(Run({"--trash", (volume_ / "in").string(), Out()}).status, 2);
}

}  // namespace
}  // namespace vesk
