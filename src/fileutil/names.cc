#include "fileutil/names.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vesk {

std::string GetExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot + 1));
}

std::string RenameStem(std::string_view name) {
  // Only the last extension goes: "a.b.jpg" keeps "a.b". A name without a
  // dot never comes here from the transfer; it is kept whole.
  const size_t dot = name.rfind('.');
  std::string stem(name.substr(0, dot));
  stem += '_';
  return stem;
}

bool FileExists(const std::filesystem::path& path) noexcept {
  // A name is taken by anything at all: a folder, a file nobody may read, a
  // link whose target is gone. lstat answers for the entry itself, so none
  // of these can be mistaken for a free name and then overwritten.
  try {
    std::string text = path.native();
    if (text.empty()) return false;
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    struct stat st;
    return ::lstat(text.c_str(), &st) == 0;
  } catch (...) {
    return false;
  }
}

bool SameFolderOnDisk(const std::filesystem::path& a,
                      const std::filesystem::path& b) noexcept {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return false;
  }
  return S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

namespace {

// The user's home folder: $HOME, else the password database's entry.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    return home;
  }
  if (const struct passwd* entry = getpwuid(getuid());
      entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

}  // namespace

std::string AbsoluteFolderText(const std::string& text) {
  if (text.empty()) return text;
  // "~" and "~/..." are the home folder, as in every shell; "~name" is left
  // alone (a folder may really be called so).
  if (text == "~" || text.starts_with("~/")) {
    std::string home = HomeFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (!home.empty() && home.front() == '/') {
      return home == "/" && text.size() > 1 ? text.substr(1)
                                            : home + text.substr(1);
    }
  }
  std::filesystem::path p(text);
  if (p.is_absolute()) return text;
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) return text;
  std::filesystem::path clean;
  for (const std::filesystem::path& step : abs) {
    if (step.empty() || step == ".") continue;
    clean /= step;
  }
  return clean.string();
}

}  // namespace vesk
