#include "run/stored_judge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "classify/level_tally.h"
#include "fileutil/unique_fd.h"
#include "transfer/content_hash.h"

namespace vesk {
namespace {

// The outcome of a picture judged from `entry`, or nothing when the entry
// cannot say. A picture is judged only at a grid step it was read at, even
// where the rule needs no samples (a banner by its size): a damaged file
// may be read on one step's route and fail on another's.
std::optional<PictureOutcome> FromEntry(const TallyEntry& entry,
                                        const ClassifySettings& settings) {
  const StepTally* step = StepAt(entry, settings.accuracy_level);
  if (!entry.error && step == nullptr) return std::nullopt;
  const std::optional<EntryVerdict> verdict = VerdictFromEntry(entry, settings);
  if (!verdict) return std::nullopt;
  PictureOutcome out;
  out.from_tallies = true;
  out.loaded = !entry.error;
  if (out.loaded) {
    out.width = entry.width;
    out.height = entry.height;
    out.embedded_preview = entry.embedded_preview;
    out.samples = step->samples;
  }
  out.classification = verdict->classification;
  out.error = verdict->error;
  return out;
}

// What of `outcome` the store keeps, or nothing.
std::optional<TallyEntry> EntryOf(const PictureOutcome& outcome,
                                  const LevelCounts& counts,
                                  const ClassifySettings& settings,
                                  const LoadLimits& limits) {
  return EntryOfDecode(
      {outcome.loaded,
       outcome.width,
       outcome.height,
       outcome.embedded_preview,
       {settings.accuracy_level, outcome.samples, counts},
       outcome.error},
      ReadersToKeep(limits.kinds, outcome.loaded, outcome.reader));
}

// The content hash of the file, read whole; none when it cannot be read.
std::optional<ContentHash> HashOf(const std::filesystem::path& path,
                                  int folder_fd) {
  const UniqueFd fd(::openat(folder_fd, path.c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  ContentHasher hasher;
  std::array<char, 1 << 16> block{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return hasher.Digest();
    hasher.Add(block.data(), static_cast<size_t>(got));
  }
}

}  // namespace

PictureOutcome JudgeThroughStore(TallyStore& store,
                                 const std::filesystem::path& path,
                                 const ClassifySettings& settings,
                                 const std::function<bool()>& cancelled,
                                 const LoadLimits& limits,
                                 const PictureIdentity* seen) {
  PictureIdentity identity;
  if (seen != nullptr) {
    identity = *seen;
  } else {
    struct stat st;
    // What is no regular file, or cannot be looked at, fails in the load as
    // it always has.
    if (::fstatat(limits.folder_fd, path.c_str(), &st, 0) != 0 ||
        !S_ISREG(st.st_mode)) {
      return LoadAndJudge(path, settings, cancelled, limits);
    }
    identity = IdentityOf(st);
  }
  const std::optional<TallyEntry> known = store.Lookup(identity);
  const uint32_t run_readers = ReaderBits(limits.kinds);
  if (known && EntryServes(*known, run_readers)) {
    if (std::optional<PictureOutcome> out = FromEntry(*known, settings)) {
      return *std::move(out);
    }
  }
  // A file the store knows by its bytes only (renamed, moved, copied):
  // read whole where some entry has bytes of its size, never otherwise.
  std::optional<ContentHash> hash;
  if (!known && store.MayKnowBytesOfSize(identity.size)) {
    hash = HashOf(path, limits.folder_fd);
    if (std::optional<TallyEntry> same =
            hash ? store.FindByHash(*hash, identity.size) : std::nullopt;
        same && EntryServes(*same, run_readers)) {
      if (std::optional<PictureOutcome> out = FromEntry(*same, settings)) {
        store.Put(identity, *std::move(same));
        return *std::move(out);
      }
    }
  }
  LevelCounts counts{};
  PictureOutcome out = LoadAndJudge(path, settings, cancelled, limits, &counts);
  // A load given up says nothing of the file.
  if (cancelled && cancelled()) return out;
  if (std::optional<TallyEntry> entry =
          EntryOf(out, counts, settings, limits)) {
    entry->hash = hash;
    store.Put(identity, *std::move(entry));
  }
  return out;
}

PictureIdentity IdentityOfVersion(const FileVersion& version) {
  constexpr int64_t kNanoseconds = 1'000'000'000;
  PictureIdentity id;
  id.device = version.device;
  id.inode = version.inode;
  id.size = version.size;
  id.mtime_ns =
      version.mtime_seconds * kNanoseconds + version.mtime_nanoseconds;
  id.ctime_ns =
      version.ctime_seconds * kNanoseconds + version.ctime_nanoseconds;
  return id;
}

}  // namespace vesk
