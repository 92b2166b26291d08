// Faults and limits of a transfer: a full disk mid-copy, a deletion that
// fails, a kernel that will not link a file by its descriptor, a process
// killed mid-copy and the leftovers it leaves, and more collisions than a
// 16-bit counter could number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "transfer/transfer.h"
#include "transfer_test_util.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing_support::HeldFolder;
using testing_support::ReadFile;
using testing_support::RunStep;
using testing_support::ScriptedHost;
using testing_support::Slash;
using testing_support::TempFolderTest;
using testing_support::Temporaries;
using testing_support::TransferAsRun;
using testing_support::WriteFile;

// Makes repeatable noise: the same size and seed give the same bytes. Each step is a linear
// congruential one whose unsigned overflow wraps by definition, and the top eight bits are used
// because the low bits of such a generator repeat after few steps.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// What a transfer in a child process ended with.
struct ChildResult {
  // The struct crosses a pipe as raw bytes, so its fields must stay plain values without pointers
  // or owned memory.
  int error_number = 0;  // 0: no error
  int copied = 0;
  int overwritten = 0;
};

class FaultTest : public TempFolderTest {};

TEST_F(FaultTest, CopyFailingPartWayLeavesNoTrace) {
  struct Case {
    const char* label;
    bool identical_target;  // the failing copy is an overwrite
    // The identical file has a second name, so a copy must replace it; one
    // without is kept as it is, and the overwrite needs no room at all.
    bool linked_target;
  };
  for (const Case& c :
       {Case{"new name", false, false}, Case{"overwrite", true, true},
        Case{"overwrite kept in place", true, false}}) {
    SCOPED_TRACE(c.label);
    const std::string picture = Pattern(1 << 20, 1);
    WriteFile(in_ / "photo.jpg", picture);
    struct stat old_target {};
    if (c.identical_target) {
      WriteFile(out_ / "photo.jpg", picture);
      if (c.linked_target) {
        fs::create_hard_link(out_ / "photo.jpg", root_ / "second-name.jpg");
      }
      ASSERT_EQ(stat((out_ / "photo.jpg").c_str(), &old_target), 0);
    }

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The file-size limit stands in for a full disk: past 64 KiB every
      // write fails with EFBIG (the signal it would raise is ignored).
      close(pipe_fds[0]);
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 64 << 10;
      setrlimit(RLIMIT_FSIZE, &limit);
      ChildResult result;
      ScriptedHost host;
      RunStep options;
      options.delete_source = 1;
      try {
        TransferAsRun("photo.jpg", Slash(in_), Slash(out_), options, host);
      } catch (const VeskError& e) {
        result.error_number = e.number();
      }
      result.copied = host.copied;
      result.overwritten = host.overwritten;
      (void)!write(pipe_fds[1], &result, sizeof result);
      _exit(0);
    }
    close(pipe_fds[1]);
    ChildResult result;
    ASSERT_EQ(read(pipe_fds[0], &result, sizeof result),
              static_cast<ssize_t>(sizeof result));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    const bool kept = c.identical_target && !c.linked_target;
    EXPECT_EQ(result.error_number, kept ? 0 : err::kDiskFull);
    EXPECT_EQ(result.copied, kept ? 1 : 0);
    EXPECT_EQ(result.overwritten, kept ? 1 : 0);
    // Moved only where the destination holds the picture whole.
    EXPECT_EQ(fs::exists(in_ / "photo.jpg"), !kept);
    if (!kept) {
      EXPECT_EQ(ReadFile(in_ / "photo.jpg"), picture);
    }
    EXPECT_TRUE(Temporaries(out_).empty());
    EXPECT_FALSE(fs::exists(out_ / "photo_1.jpg"));
    if (c.identical_target) {
      struct stat now;
      ASSERT_EQ(stat((out_ / "photo.jpg").c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, old_target.st_ino);
      EXPECT_EQ(ReadFile(out_ / "photo.jpg"), picture);
    } else {
      EXPECT_FALSE(fs::exists(out_ / "photo.jpg"));
    }
    fs::remove(out_ / "photo.jpg");
    fs::remove(root_ / "second-name.jpg");
  }
}

// Sets the immutable attribute, which stops even root from deleting the file,
// and clears it again whatever the test's outcome.
class ImmutableFile {
 public:
  explicit ImmutableFile(const fs::path& path) {
    // The descriptor stays open for the object's lifetime because the destructor needs it to clear
    // the attribute.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
      error_ = errno;
      return;
    }
    // Adds one bit to the flags just read, so that the file's other attributes are kept.
    flags |= FS_IMMUTABLE_FL;
    // Fails without the needed privilege or on a file system that lacks the attribute; the test
    // then skips itself.
    if (ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) {
      error_ = errno;
      return;
    }
    set_ = true;
  }
  ~ImmutableFile() {
    // The attribute has to go before the fixture can delete its folder. The guard is a local of
    // the test body, so it is destroyed ahead of the fixture.
    if (set_) {
      int flags = 0;
      ioctl(fd_, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool set() const { return set_; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  bool set_ = false;
};

TEST_F(FaultTest, FailedDeletionComesAfterTheCount) {
  const std::string picture = Pattern(10000, 2);
  WriteFile(in_ / "photo.jpg", picture);
  ImmutableFile guard(in_ / "photo.jpg");
  if (!guard.set()) {
    GTEST_SKIP() << "this file system cannot make a file immutable: "
                 << ErrnoText(guard.error());
  }
  ScriptedHost host;
  RunStep options;
  options.delete_source = 1;
  try {
    TransferAsRun("photo.jpg", Slash(in_), Slash(out_), options, host);
    ADD_FAILURE() << "no error";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kPermissionDenied) << e.what();
  }
  EXPECT_EQ(host.copied, 1);
  EXPECT_EQ(ReadFile(out_ / "photo.jpg"), picture);
  EXPECT_EQ(ReadFile(in_ / "photo.jpg"), picture);
}

// Kernels before 6.10 let only a process with CAP_DAC_READ_SEARCH link a
// file by its descriptor alone (linkat with AT_EMPTY_PATH): everyone else
// gets ENOENT, and a copy must then be named through /proc. A seccomp filter
// in a child process plays such a kernel, whoever runs the test.
TEST_F(FaultTest, CopiesAreNamedWhereTheKernelWillNotLinkByDescriptor) {
  const std::string first = Pattern(10000, 3);
  const std::string second = Pattern(20000, 4);
  WriteFile(in_ / "first.jpg", first);
  WriteFile(in_ / "second.jpg", second);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The flags are linkat's fifth argument; their low word is enough.
    constexpr size_t kFlags =
        offsetof(struct seccomp_data, args[4]) +
        (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOENT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      _exit(2);
    }
    int placed = 0;
    for (const char* name : {"first.jpg", "second.jpg"}) {
      ScriptedHost host;
      try {
        const TransferOutcome outcome =
            TransferAsRun(name, Slash(in_), Slash(out_), {}, host);
        placed += outcome.action == TransferAction::kCopied ? 1 : 0;
      } catch (const VeskError&) {
      }
    }
    _exit(placed == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(out_ / "first.jpg"), first);
  EXPECT_EQ(ReadFile(out_ / "second.jpg"), second);
  EXPECT_TRUE(Temporaries(out_).empty());
}

TEST_F(FaultTest, RemoveStaleTemporariesTakesOnlyUnheldCopiesOfItsOwnForm) {
  // A copy that another live run is writing is locked by it, whatever its
  // process number says (another PID namespace may reuse ours); everything
  // else of the exact form is a leftover. Names that only look alike are a
  // user's files and stay.
  const std::string prefix = ".vesk-tmp-";
  const std::string held = prefix + "4242-1";
  const std::string left_over = prefix + std::to_string(getpid()) + "-7";
  const std::string of_other_pid = prefix + std::to_string(getppid()) + "-1";
  const std::string dead_link = prefix + "99999-9";
  const std::string folder = prefix + "99999-3";
  const std::vector<std::string> users_files = {
      prefix + "junk", prefix + "notes.txt", prefix + "12-",
      prefix + "-12",  prefix + "12-3.jpg",  "photo.jpg",
      ".hidden",       "vesk-tmp-1-1",       ".vesk-tmp"};
  for (const std::string& name : {held, left_over, of_other_pid}) {
    WriteFile(out_ / name, "x");
  }
  for (const std::string& name : users_files) WriteFile(out_ / name, "x");
  WriteFile(in_ / "kept", "x");
  fs::create_symlink(in_ / "kept", out_ / dead_link);
  fs::create_directory(out_ / folder);

  // Another process holds its copy locked while the clean-up runs.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open((out_ / held).c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  RemoveStaleTemporaries(HeldFolder(Slash(out_)));

  for (const std::string& gone : {left_over, of_other_pid, dead_link}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(out_ / gone))) << gone;
  }
  EXPECT_TRUE(fs::exists(out_ / held));
  EXPECT_TRUE(fs::is_directory(out_ / folder));
  for (const std::string& kept : users_files) {
    EXPECT_TRUE(fs::exists(out_ / kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(in_ / "kept"));

  // Once its writer is gone, the held copy is a leftover too.
  (void)!write(done[1], "x", 1);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  RemoveStaleTemporaries(HeldFolder(Slash(out_)));
  EXPECT_FALSE(fs::exists(out_ / held));
  RemoveStaleTemporaries(HeldFolder(root_ / "missing"));  // nothing, no error
}

class TransferSlowTest : public TempFolderTest {};

TEST_F(TransferSlowTest, KillMidCopyLeavesSourceAndNoFinalName) {
  constexpr size_t kChunk = 8 << 20;
  constexpr int kChunks = 32;  // 256 MiB: the copy takes a while
  const std::string chunk = Pattern(kChunk, 3);
  {
    std::ofstream out(in_ / "big.jpg", std::ios::binary);
    for (int i = 0; i < kChunks; ++i) {
      out.write(chunk.data(), static_cast<std::streamsize>(kChunk));
    }
    ASSERT_TRUE(out.good());
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScriptedHost host;
    RunStep options;
    options.delete_source = 1;
    try {
      TransferAsRun("big.jpg", Slash(in_), Slash(out_), options, host);
    } catch (...) {
    }
    _exit(0);
  }

  // Kill the child the moment it holds its copy open in the destination
  // (a file without a name, or under a hidden one where the file system
  // makes no files without names).
  const std::string into = out_.string() + "/";
  const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
  bool seen = false;
  for (int polls = 0; !seen && polls < 300000; ++polls) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(descriptors, ec)) {
      const fs::path target = fs::read_symlink(entry.path(), ec);
      if (!ec && target.string().starts_with(into)) seen = true;
    }
    if (!seen) usleep(100);
  }
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(seen) << "no copy was made";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended before it was killed";

  EXPECT_FALSE(fs::exists(fs::symlink_status(out_ / "big.jpg")));
  ASSERT_EQ(fs::file_size(in_ / "big.jpg"), kChunk * kChunks);
  {
    std::ifstream in(in_ / "big.jpg", std::ios::binary);
    std::string back(kChunk, '\0');
    for (int i = 0; i < kChunks; ++i) {
      in.read(back.data(), static_cast<std::streamsize>(kChunk));
      ASSERT_TRUE(back == chunk) << "source damaged in chunk " << i;
    }
  }
  // Whatever the killed process left is hidden, and the next run clears it.
  const size_t left = Temporaries(out_).size();
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), {}),
            static_cast<std::ptrdiff_t>(left));
  RemoveStaleTemporaries(HeldFolder(Slash(out_)));
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(TransferSlowTest, NumbersGoPast32767) {
  WriteFile(in_ / "photo.jpg", "incoming");
  // Empty files: taken, and told apart from the picture by length alone.
  for (int i = 0; i <= 32767; ++i) {
    const std::string name =
        i == 0 ? "photo.jpg" : "photo_" + std::to_string(i) + ".jpg";
    const int fd = open((out_ / name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  ScriptedHost host;
  const TransferOutcome outcome =
      TransferAsRun("photo.jpg", Slash(in_), Slash(out_), {}, host);
  EXPECT_EQ(outcome.action, TransferAction::kCopied);
  EXPECT_EQ(outcome.target, out_ / "photo_32768.jpg");
  EXPECT_EQ(ReadFile(out_ / "photo_32768.jpg"), "incoming");
  EXPECT_EQ(host.copied, 1);
}

}  // namespace
}  // namespace vesk
