// Shard reports into the store: each line's picture is found below the
// local target by its path, and taken only while it is the file that was
// judged (same size, same modification time); it is then kept under the
// local file's identity, since another machine sees other devices and
// inodes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "cache/shard_report.h"
#include "cache/tally_store.h"

namespace vesk {

struct ImportCounts {
  int64_t imported = 0;
  int64_t changed = 0;          // the local file differs in size or time
  int64_t missing = 0;          // no such file below the local target
  int64_t not_shard_lines = 0;  // no identity, no tallies, damaged
  int64_t other_versions = 0;   // judged by another rule or decoders
};

// Whether a report line was made by the same rule and decoders as
// `versions`; "" when so, else what differs, for the user.
std::string VersionsDiffer(const ShardLine& line,
                           const TallyVersions& versions);

class ReportImporter {
 public:
  ReportImporter(TallyStore& store, std::filesystem::path target,
                 TallyVersions versions)
      : store_(store),
        target_(std::move(target)),
        versions_(std::move(versions)) {}

  // Takes one line of a report (without its line break).
  void Take(std::string_view text);

  const ImportCounts& counts() const { return counts_; }

 private:
  TallyStore& store_;
  std::filesystem::path target_;
  TallyVersions versions_;
  ImportCounts counts_;
};

}  // namespace vesk
