// What the undo tests compare: every entry of a few trees with its kind,
// its bytes, its permission bits and its modification time to the
// nanosecond.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::testing {

struct EntryState {
  bool folder = false;
  std::string bytes;     // files
  int64_t mtime_ns = 0;  // files
  unsigned mode = 0;     // files: the permission bits
  friend bool operator==(const EntryState&, const EntryState&) = default;
};

// By path relative to the root the snapshot was taken under.
using TreeState = std::map<std::string, EntryState>;

inline void PrintTo(const TreeState& tree, std::ostream* out) {
  for (const auto& [path, entry] : tree) {
    *out << "\n  " << path;
    if (entry.folder) {
      *out << "/";
    } else {
      *out << " (" << entry.bytes.size() << " bytes, " << entry.mtime_ns
           << ", mode " << std::oct << entry.mode << std::dec << ")";
    }
  }
}

// Every entry under `root`/each of `tops`, hidden ones included (a leftover
// temporary shows).
inline TreeState Snapshot(const std::filesystem::path& root,
                          const std::vector<std::string>& tops) {
  namespace fs = std::filesystem;
  TreeState tree;
  for (const std::string& top : tops) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string rel = entry.path().lexically_relative(root).string();
      EntryState state;
      if (entry.is_directory()) {
        state.folder = true;
      } else {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        state.bytes = bytes.str();
        struct stat st;
        ::lstat(entry.path().c_str(), &st);
        state.mtime_ns =
            int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        state.mode = st.st_mode & 07777;
      }
      tree[rel] = state;
    }
  }
  return tree;
}

inline void SetTime(const std::filesystem::path& path, int64_t seconds,
                    int64_t nanoseconds) {
  const struct timespec times[2] = {
      {static_cast<time_t>(seconds), 0},
      {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace vesk::testing
