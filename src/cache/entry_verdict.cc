// What of the store needs no database: identities, the store's place, and
// the verdict an entry gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>

#include "cache/kept_error.h"
#include "cache/tally_store.h"
#include "classify/classify.h"
#include "classify/level_tally.h"

namespace vesk {

namespace {

constexpr int64_t kNanoseconds = 1'000'000'000;

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * kNanoseconds + t.tv_nsec;
}

// An absolute path from the environment, or nothing: the XDG rules ignore
// a relative one.
std::optional<std::filesystem::path> AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

PictureIdentity IdentityOf(const struct stat& st) {
  PictureIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtime_ns = Nanoseconds(st.st_mtim);
  id.ctime_ns = Nanoseconds(st.st_ctim);
  return id;
}

std::filesystem::path TallyStorePath() {
  std::filesystem::path cache;
  if (const auto xdg = AbsoluteFromEnvironment("XDG_CACHE_HOME")) {
    cache = *xdg;
  } else if (const auto home = AbsoluteFromEnvironment("HOME")) {
    cache = *home / ".cache";
  } else {
    cache = std::filesystem::temp_directory_path() /
            ("vesk-" + std::to_string(::getuid()));
  }
  return cache / "vesk" / "tallies.sqlite";
}

bool FileDecidesError(const Failure& failure) {
  // The loader's own words for the three (picture.cc): none holds a name.
  constexpr std::string_view kKept[] = {
      "no loadable picture: empty file",
      "no loadable picture: not a picture format",
      "no loadable picture: a format this run does not read"};
  return failure.number == err::kNoPicture &&
         std::ranges::find(kKept, failure.message) != std::end(kKept);
}

std::optional<PictureKind> FixedReaderOf(std::span<const uint8_t> head) {
  auto starts = [&](size_t at, std::string_view magic) {
    return head.size() >= at + magic.size() &&
           std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
  };
  // The loader tries these first, each by its signature alone (picture.cc).
  if (starts(0, "\xFF\xD8")) return PictureKind::kJpeg;
  if (starts(0, "BM") || starts(0, "BA")) return PictureKind::kBmp;
  if (starts(0, "\x89PNG\r\n\x1A\n")) return PictureKind::kPng;
  if (starts(0, "GIF87a") || starts(0, "GIF89a")) return PictureKind::kGif;
  if (starts(0, "RIFF") && starts(8, "WEBP")) return PictureKind::kWebp;
  return std::nullopt;
}

uint32_t ReadersToKeep(const PictureKinds& kinds, bool loaded,
                       std::span<const uint8_t> head) {
  const std::optional<PictureKind> reader =
      loaded ? FixedReaderOf(head) : std::nullopt;
  if (!reader || !kinds.Has(*reader)) return ReaderBits(kinds);
  return kDecodedBy | ReaderBits(PictureKinds{*reader});
}

uint32_t ReadersToKeep(const PictureKinds& kinds, bool loaded,
                       std::optional<PictureKind> reader) {
  // Only the readers a signature alone picks serve other sets of formats
  // (a TIFF may be RAW where RAW is read).
  const bool fixed =
      reader && (*reader == PictureKind::kJpeg ||
                 *reader == PictureKind::kBmp || *reader == PictureKind::kPng ||
                 *reader == PictureKind::kGif || *reader == PictureKind::kWebp);
  if (!loaded || !fixed || !kinds.Has(*reader)) return ReaderBits(kinds);
  return kDecodedBy | ReaderBits(PictureKinds{*reader});
}

uint32_t ReadersToKeep(const PictureKinds& kinds, bool loaded,
                       const std::filesystem::path& path, int folder_fd) {
  if (!loaded) return ReaderBits(kinds);
  const int fd = ::openat(folder_fd, path.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ReaderBits(kinds);
  std::array<uint8_t, 12> head{};
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  if (got <= 0) return ReaderBits(kinds);
  return ReadersToKeep(kinds, loaded,
                       std::span(head.data(), static_cast<size_t>(got)));
}

bool EntryServes(const TallyEntry& entry, uint32_t run_readers) {
  const uint32_t readers = entry.readers;
  if ((readers & kDecodedBy) != 0) {
    return !entry.error && (readers & run_readers & ~kDecodedBy) != 0;
  }
  if (entry.error && entry.error->number == err::kNoPicture) {
    const std::string_view message = entry.error->message;
    // No signature, or none at all, whichever readers look.
    if (message == "no loadable picture: empty file" ||
        message == "no loadable picture: not a picture format") {
      return true;
    }
    // The file's reader was none of the set's, so none of a smaller one's;
    // a TIFF is read as RAW only where RAW is read.
    if (message == "no loadable picture: a format this run does not read") {
      return (run_readers & ~readers) == 0;
    }
  }
  return readers == run_readers;
}

std::optional<TallyEntry> EntryOfDecode(const DecodeResult& decode,
                                        uint32_t readers) {
  TallyEntry entry;
  entry.readers = readers;
  if (!decode.loaded) {
    if (!decode.error || !FileDecidesError(*decode.error)) return std::nullopt;
    entry.error = decode.error;
    return entry;
  }
  entry.width = decode.width;
  entry.height = decode.height;
  entry.embedded_preview = decode.embedded_preview;
  entry.steps.push_back(decode.step);
  return entry;
}

const StepTally* StepAt(const TallyEntry& entry, int accuracy_level) {
  for (const StepTally& s : entry.steps) {
    if (s.accuracy_level == accuracy_level) return &s;
  }
  return nullptr;
}

std::optional<EntryVerdict> VerdictFromEntry(const TallyEntry& entry,
                                             const ClassifySettings& settings) {
  EntryVerdict out;
  if (entry.error) {
    // A row of an error no run keeps is not trusted: the file is decoded.
    if (!FileDecidesError(*entry.error)) return std::nullopt;
    out.error = entry.error;
    return out;
  }
  const StepTally* step = StepAt(entry, settings.accuracy_level);
  // Without the tally at this step, the rule is still asked, with a sample
  // count no grid has: a verdict it gives did not read the samples (a
  // banner, a thumbnail, the skin test off). Any failure then is left to
  // the decode, which fails or judges as the classifier does.
  const int64_t samples = step ? step->samples : -1;
  const LevelCounts counts = step ? step->skin_counts : LevelCounts{};
  try {
    out.classification =
        ClassifyPicture(settings, entry.width, entry.height, samples, counts);
  } catch (...) {
    if (step == nullptr) return std::nullopt;
    out.error = CurrentFailure();
  }
  return out;
}

}  // namespace vesk
