// The lines of a shard report: what vesk-cli --judge --target writes for
// each picture it judges on one machine, and what `vesk-cli cache import`
// reads into the store on another. A line names the picture by its path
// below the target, so that machines mounting the library at different
// places agree on it, and carries the file's identity there and its
// tallies, or the error its decode ended in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cache/kept_error.h"
#include "cache/tally_store.h"

namespace vesk {

// The shard, 1 to `count`, that the picture at `path_below` (its path below
// the target, names joined by "/") falls in: a hash of the path's bytes
// that every machine and every later version computes alike.
int ShardOf(std::string_view path_below, int count);

// A short fingerprint of the decoders' version text, which every line
// carries: a store may take a line only from the same decoders.
std::string DecodersDigest(const std::string& decoders);

// The fields a judge report line gains for the picture: the identity, the
// versions and readers that made the entry, and the tallies or the decode
// error. Each value is already JSON.
std::vector<std::pair<std::string, std::string>> ShardFields(
    const PictureIdentity& identity, const TallyEntry& entry,
    const TallyVersions& versions);

// A shard report line as read back.
struct ShardLine {
  std::string path;  // below the target, the exact bytes
  PictureIdentity identity;
  TallyEntry entry;
  int rule = 0;
  std::string decoders_digest;
};

// The line's picture, or nothing when the line is no shard line (an
// ordinary report line, a file that could not be judged, a damaged line);
// then `why` says what is missing.
std::optional<ShardLine> ReadShardLine(std::string_view text, std::string& why);

}  // namespace vesk
