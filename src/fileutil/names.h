// Small helpers on file names and files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

// The characters after the last "." of a bare file name, case kept, or ""
// when there are none ("photo.JPG" -> "JPG", "name." -> "", "README" -> "").
std::string GetExtension(std::string_view name);

// The name without its extension and the "." before it, followed by "_"
// ("a.b.jpg" -> "a.b_").
std::string RenameStem(std::string_view name);

// A folder text made absolute against the working directory at the call, so
// that a run never depends on where the process stands later. Its "." steps
// are dropped ("." itself is the working directory), so that names and
// messages read /photos/a.jpg, not /photos/./a.jpg; ".." stays, since after
// a link it need not lead where the text suggests. "~" and "~/..." stand for
// the home folder. Other absolute texts and the empty text are returned as
// they are.
std::string AbsoluteFolderText(const std::string& text);

// Whether the file system of `folder` treats names that differ only in
// letter case as one name (FAT, exFAT, SMB shares, an ext4 folder with the
// casefold attribute, HFS+). Told from the file system's kind where it
// shows, else from what a look at existing names shows: a name whose other
// case is not listed but found all the same. False when nothing tells.
bool FoldsLetterCase(const std::filesystem::path& folder) noexcept;

// The name as a case-folding file system compares it: letters in lower
// case (UTF-8 names letter by letter; other bytes as they are).
std::string FoldedName(std::string_view name);

// Whether anything at all exists under `path` (file, folder, link, even a
// dangling one, or a file that cannot be opened), after removing one trailing
// separator. The empty path gives false. Never throws.
bool FileExists(const std::filesystem::path& path) noexcept;

}  // namespace vesk
