// The duplicate test: whether the incoming picture and a file of the
// destination hold exactly the same bytes. An overwrite replaces only such a
// file, so what decides it is always the bytes on disk, never a size, a
// name or a hash alone; anything that cannot be compared (a link in the
// destination, a file that cannot be read) is another file, and a second
// name of the source itself is never copied onto. Inside the transfer only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "transfer/content_hash.h"
#include "transfer/transfer.h"

namespace vesk::transfer {

// Whether the descriptors `a` and `b`, both `size` bytes long, hold the
// same bytes; those of `a` pass through `hasher` on the way, when given.
bool SameBytes(int a, int b, off_t size, ContentHasher* hasher = nullptr);

// The byte comparison behind the duplicate test. The source may be a link to
// a file (the listing accepts those as pictures); an entry in the
// destination counts only when it is itself a regular file (unless
// `target_may_be_link`), so a link there is never replaced. On true,
// `target_stat` and `source_stat` (when given) receive the identity of the
// compared files.
bool CompareFiles(int source_dir, const std::string& source_name,
                  int target_dir, const std::string& target_name,
                  struct stat* target_stat, struct stat* source_stat = nullptr,
                  bool target_may_be_link = false);

// A name that is a second name (a hard link) of the source itself: a copy
// onto itself is refused, and the file stays as it is.
void RefuseCopyOntoItself(int source_dir, const std::string& source_name,
                          const std::filesystem::path& target,
                          const struct stat& compared);

// The pictures of the destination itself stay where they are, whether the
// run reached it under the same text or under another (a link, "..", a
// doubled separator): copying them would only make numbered twins.
bool InDestination(const OpenFolder& folder, const OpenFolder& destination);

}  // namespace vesk::transfer
