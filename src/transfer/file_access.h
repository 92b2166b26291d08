// How every part of the transfer opens and reads files: without blocking
// (a name swapped for a named pipe must not hang the run), in whole chunks
// through buffers each thread makes once, and with a failed open told apart
// by what it says: of the file itself (another file than the incoming one)
// or of the process (no descriptor left: the picture fails, it is not sent
// on to the next name). Inside the transfer only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "transfer/content_hash.h"

namespace vesk::transfer {

// Large enough that a picture takes a handful of system calls, small enough
// to stay cheap per call and per thread.
constexpr size_t kCopyChunk = size_t{256} << 10;
constexpr size_t kCompareChunk = size_t{256} << 10;

// The buffers of the thread's transfers, made once and never cleared: a
// picture's bytes overwrite whatever the last one left.
struct Buffers {
  std::unique_ptr<char[]> copy =
      std::make_unique_for_overwrite<char[]>(kCopyChunk);
  std::unique_ptr<char[]> a =
      std::make_unique_for_overwrite<char[]>(kCompareChunk);
  std::unique_ptr<char[]> b =
      std::make_unique_for_overwrite<char[]>(kCompareChunk);
};

Buffers& ThreadBuffers();

std::string Quote(const std::filesystem::path& path);

// Whether anything at all is under `name` in the folder (a file, a folder,
// a dangling link). A name that cannot be looked at fails the picture: the
// next name could not be either (a folder without a descriptor, one this
// process may no longer search), and trying them all would never end.
bool Taken(int dir_fd, const std::string& name,
           const std::filesystem::path& folder);

// Throws unless the failed open of `path` was refused by the file itself
// (not ours to read, a link, gone meanwhile): then it is another file than
// the incoming one. Any other failure (no descriptor or memory left, a
// folder without a descriptor) says nothing of the file.
void ThrowUnlessRefusedByTheFile(int error, const std::string& path);

// Whether `name` under the destination is still the entry that was compared:
// the dialog can keep a run waiting for minutes, and an overwrite must never
// replace something that took the compared file's place meanwhile.
bool StillSameEntry(int dir_fd, const std::string& name,
                    const struct stat& compared);

// Reads up to `size` bytes at `offset`, fewer only at the end of the file;
// -1 on error.
ssize_t ReadFull(int fd, char* buffer, size_t size, off_t offset);

// Tells the kernel a large file is read from start to end; a small one is
// read in a call or two, and the advice would cost more than it gives.
void AdviseSequential(int fd, off_t size);

// Opens `name` in `dir_fd` for reading without blocking; -1 when it cannot
// be opened.
int OpenForReading(int dir_fd, const std::string& name, bool follow_links);

// The process's file mode creation mask, as the kernel reports it: umask(2)
// cannot read it without setting it, and in between another thread would
// create files under the wrong mask. None where /proc does not tell.
std::optional<mode_t> ProcessUmask();

// Reads the whole of `in` from its start through the hash (after a copy the
// file system made by sharing blocks, which read nothing). Names what
// failed through `what()`, called only when something does: a run copies
// thousands of files and states none of these messages.
template <typename What>
void HashWhole(int in, ContentHasher& hasher, const What& what) {
  char* buffer = ThreadBuffers().copy.get();
  for (off_t at = 0;;) {
    const ssize_t n = ReadFull(in, buffer, kCopyChunk, at);
    if (n < 0) ThrowErrno(errno, what());
    if (n == 0) return;
    hasher.Add(buffer, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace vesk::transfer
