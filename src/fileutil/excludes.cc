#include "fileutil/excludes.h"

#include <fnmatch.h>

#include <algorithm>

namespace vesk {
namespace {

constexpr const char* kJunk[] = {
    "@eaDir",             // Synology's thumbnails and indexes
    ".@__thumb",          // QNAP's thumbnails
    "#recycle",           // Synology's recycle bin
    ".thumbnails",        // the old desktop thumbnail folder
    ".sh_thumbnails",     // thumbnails of some file managers
    ".cache/thumbnails",  // the desktop's thumbnail cache, from a home folder
    "Thumbs.db",          // Windows Explorer's thumbnails
    "ehthumbs.db",        // Windows Media Center's
    "ehthumbs_vista.db",
    "desktop.ini",  // Windows folder settings
    ".DS_Store",    // macOS Finder's folder settings
    "._*",          // macOS resource forks on foreign volumes
    ".AppleDouble",
    ".Spotlight-V100",  // macOS indexes
    ".fseventsd",
    ".Trashes",  // trash folders: macOS, the desktop's, Windows'
    ".Trash",
    ".Trash-*",
    "$RECYCLE.BIN",
    "System Volume Information",
};

}  // namespace

void Excludes::Add(std::string pattern) {
  if (!pattern.empty()) patterns_.push_back(std::move(pattern));
}

void Excludes::AddJunk() {
  for (const char* pattern : kJunk) Add(pattern);
}

bool Excludes::Matches(std::string_view relative_path,
                       std::string_view name) const {
  const std::string path(relative_path);
  const std::string bare(name);
  return std::ranges::any_of(patterns_, [&](const std::string& pattern) {
    const bool by_path = pattern.find('/') != std::string::npos;
    return fnmatch(pattern.c_str(), by_path ? path.c_str() : bare.c_str(),
                   by_path ? FNM_PATHNAME : 0) == 0;
  });
}

std::span<const char* const> Excludes::JunkPatterns() { return kJunk; }

}  // namespace vesk
