/*
 * Checks IsSameFile, which decides whether two paths hold the same bytes. Content cases run in
 * both directions over small and multi-megabyte files, an inotify watch shows that unequal lengths
 * settle the answer without opening either file, and a last test covers links, folders, pipes and
 * missing files. A false answer therefore means either different or not comparable.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "transfer/transfer.h"
#include "transfer_test_util.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolderTest;
using testing_support::WriteFile;

class SameFileTest : public TempFolderTest {};

TEST_F(SameFileTest, ComparesEveryByte) {
  // Longer than one read of the comparison, so later chunks are looked at.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string big_last = big;
  // A single flipped bit in the final byte, which a comparison that stops one byte or one chunk
  // early would miss.
  big_last.back() ^= 1;
  std::string big_middle = big;
  big_middle[(1 << 20) + 17] ^= 0x40;

  struct Case {
    const char* label;
    std::string source, target;
    bool same;
  };
  const Case cases[] = {
      {"identical", "abc,def\r\nghi", "abc,def\r\nghi", true},
      {"both empty", "", "", true},
      {"identical, larger than a read", big, big, true},
      {"first byte", "Xbc,def,ghi", "abc,def,ghi", false},
      {"middle field only", "abc,XXX,ghi", "abc,def,ghi", false},
      {"last byte", "abc,def,ghi", "abc,def,ghX", false},
      {"letter case", "abc", "ABC", false},
      {"different length", "abc", "abcd", false},
      {"one empty", "", "a", false},
      {"last byte of a large file", big, big_last, false},
      {"inside a later read", big, big_middle, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(in_ / "a", c.source);
    WriteFile(out_ / "b", c.target);
    EXPECT_EQ(IsSameFile(in_ / "a", out_ / "b"), c.same);
    // Swapping the arguments must not change the answer, for instance when one file is a prefix of
    // the other.
    EXPECT_EQ(IsSameFile(out_ / "b", in_ / "a"), c.same);
  }
}

TEST_F(SameFileTest, FilesOfDifferentLengthAreNeverOpened) {
  WriteFile(in_ / "a", "short");
  WriteFile(out_ / "b", "longer");
  // Non-blocking, so that a read without pending events fails at once; that failure is the proof
  // that nothing was opened.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, in_.c_str(), IN_OPEN), 0);
  ASSERT_GE(inotify_add_watch(watch, out_.c_str(), IN_OPEN), 0);

  EXPECT_FALSE(IsSameFile(in_ / "a", out_ / "b"));
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "a file was opened";

  // The watch does see an open: equal lengths make the comparison read.
  WriteFile(out_ / "b", "SHORT");
  // Writing the file above opened it. Those events must be drained, or they would satisfy the last
  // check without any comparison.
  while (read(watch, events, sizeof events) > 0) {
  }  // the writing's own events
  EXPECT_FALSE(IsSameFile(in_ / "a", out_ / "b"));
  EXPECT_GT(read(watch, events, sizeof events), 0);
  close(watch);
}

TEST_F(SameFileTest, WhatCannotBeComparedIsNotTheSame) {
  const std::string bytes = "picture";
  WriteFile(in_ / "a", bytes);
  // Equal to the incoming file, so the link case below is refused for being a link and not for its
  // bytes.
  WriteFile(root_ / "twin", bytes);
  fs::create_symlink(root_ / "twin", out_ / "link");
  fs::create_symlink(root_ / "nowhere", out_ / "dangling");
  fs::create_directory(out_ / "folder");
  ASSERT_EQ(mkfifo((out_ / "fifo").c_str(), 0644), 0);

  for (const char* target : {"link", "dangling", "folder", "fifo", "missing"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(IsSameFile(in_ / "a", out_ / target));
  }
  EXPECT_FALSE(IsSameFile(in_ / "missing", root_ / "twin"));
  EXPECT_FALSE(IsSameFile(in_ / "fifo", root_ / "twin"));
  // The incoming picture itself may be reached through a link.
  fs::create_symlink(in_ / "a", in_ / "source link");
  // The rule is one-sided: a link is followed as the first argument but refused as the second, the
  // one that would be overwritten.
  EXPECT_TRUE(IsSameFile(in_ / "source link", root_ / "twin"));
}

}  // namespace
}  // namespace vesk
