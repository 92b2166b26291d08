/*
 * Checks report lines one at a time and puts those that still fit into the store. Take parses a
 * line, compares its versions, then its path, then the local file, and the first check to fail
 * picks the counter. Version checks come first, so a foreign report costs no file look-ups.
 */
#include "cache/report_import.h"

#include <sys/stat.h>

#include <optional>

namespace vesk {

std::string VersionsDiffer(const ShardLine& line,
                           const TallyVersions& versions) {
  if (line.rule != versions.rule) {
    return "the rule's version is " + std::to_string(line.rule) +
           " there and " + std::to_string(versions.rule) + " here";
  }
  const std::string digest = DecodersDigest(versions.decoders);
  if (line.decoders_digest != digest) {
    return "the decoding libraries differ (" + line.decoders_digest +
           " there, " + digest + " here: " + versions.decoders + ")";
  }
  return {};
}

void ReportImporter::Take(std::string_view text) {
  std::string why;
  std::optional<ShardLine> line = ReadShardLine(text, why);
  if (!line) {
    ++counts_.not_shard_lines;
    return;
  }
  if (!VersionsDiffer(*line, versions_).empty()) {
    ++counts_.other_versions;
    return;
  }
  // A path that climbs out of the target names no picture of it.
  const std::filesystem::path below =
      std::filesystem::path(line->path).lexically_normal();
  // Normalizing first exposes a hidden climb: "a/../../b" becomes "../b" and is refused, while
  // "a/../b" becomes "b" and passes.
  if (below.is_absolute() || below.empty() || *below.begin() == "..") {
    ++counts_.not_shard_lines;
    return;
  }
  struct stat st {};
  if (::stat((target_ / below).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ++counts_.missing;
    return;
  }
  // Only size and modification time are compared; change time, inode and device come from the
  // local file.
  const PictureIdentity local = IdentityOf(st);
  if (local.size != line->identity.size ||
      local.mtime_ns != line->identity.mtime_ns) {
    ++counts_.changed;
    return;
  }
  store_.Put(local, line->entry);
  ++counts_.imported;
}

}  // namespace vesk
