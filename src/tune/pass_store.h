// The tuning pass and the store of tallies: a file's identity, a stored
// entry as the pass's data, and a decode's data as the entry to keep.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "cache/tally_store.h"
#include "tune/judged_list.h"

namespace vesk::tune {

// The identity of the file at `path` (followed as a load follows it), or
// nothing when it cannot be asked.
std::optional<PictureIdentity> IdentityOfFile(
    const std::filesystem::path& path);

// The readers of the pictures the window reads (ReaderBits): an entry is
// made with them and judges only for them.
uint32_t CollectionReaders();

// What a decode at grid step `accuracy_level` with `readers` would give,
// from `entry`: its tallies at that step, or the error the file's first
// bytes decided. Nothing when the entry has no tally at that step or was
// does not serve a run with `readers` (EntryServes): the picture is decoded.
std::optional<PictureData> DataFromEntry(const TallyEntry& entry,
                                         int accuracy_level, uint32_t readers,
                                         int64_t file_bytes);

// The entry that keeps what a decode with `readers` gave, or nothing when
// the decode says nothing lasting about the file (an error that may depend
// on the grid step, or one of the moment: memory, descriptors, a failing
// disk).
std::optional<TallyEntry> EntryOfData(const PictureData& data,
                                      uint32_t readers);
// The same for the file at `path` read with `kinds`: a picture that loaded
// is kept under the reader its first bytes decide, where they do, so that
// its entry serves every run that reads with that reader.
std::optional<TallyEntry> EntryOfData(const PictureData& data,
                                      const PictureKinds& kinds,
                                      const std::filesystem::path& path);

}  // namespace vesk::tune
