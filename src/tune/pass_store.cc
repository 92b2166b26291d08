/*
 * Turns stored tally entries into the pass's PictureData and decoded data back into entries.
 * DataFromEntry gives nothing unless the entry answers for the readers and step asked for, and
 * both EntryOfData overloads go through EntryOfDecode, which decides whether there is an entry to
 * keep.
 */
#include "tune/pass_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/error.h"
#include "cache/kept_error.h"

namespace vesk::tune {

std::optional<PictureIdentity> IdentityOfFile(
    const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes, while a directory or a pipe
  // gives nothing.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return IdentityOf(st);
}

uint32_t CollectionReaders() {
  return ReaderBits(CurrentCollection().Limits().kinds);
}

std::optional<PictureData> DataFromEntry(const TallyEntry& entry,
                                         int accuracy_level, uint32_t readers,
                                         int64_t file_bytes) {
  if (!EntryServes(entry, readers)) return std::nullopt;
  PictureData data;
  data.accuracy_level = accuracy_level;
  data.file_bytes = file_bytes;
  if (entry.error) {
    // An error is reused only when the file itself decides it. This comes before the tally lookup,
    // and the result gets no size or samples.
    if (!FileDecidesError(*entry.error)) return std::nullopt;
    data.load_error = entry.error;
    return data;
  }
  const StepTally* step = StepAt(entry, accuracy_level);
  if (step == nullptr) return std::nullopt;
  data.loaded = true;
  data.embedded_preview = entry.embedded_preview;
  data.width = entry.width;
  data.height = entry.height;
  data.samples = step->samples;
  data.skin = step->skin_counts;
  return data;
}

std::optional<TallyEntry> EntryOfData(const PictureData& data,
                                      const PictureKinds& kinds,
                                      const std::filesystem::path& path) {
  // The entry is built under all the reader bits, then relabelled; AT_FDCWD resolves a relative
  // path against the working directory.
  std::optional<TallyEntry> entry = EntryOfData(data, ReaderBits(kinds));
  if (entry) {
    entry->readers = ReadersToKeep(kinds, data.loaded, path, AT_FDCWD);
  }
  return entry;
}

std::optional<TallyEntry> EntryOfData(const PictureData& data,
                                      uint32_t readers) {
  return EntryOfDecode({data.loaded,
                        data.width,
                        data.height,
                        data.embedded_preview,
                        {data.accuracy_level, data.samples, data.skin},
                        data.load_error},
                       readers);
}

}  // namespace vesk::tune
