// The user's marks ("skin", "not skin") of the pictures of one tree, kept
// from one start of the tuning window to the next in the file that
// explain/marks_file.h keeps (where vesk-cli --marks reads them), each with
// the identity of the file it was set on.
#pragma once

#include <QString>
#include <map>
#include <string>

#include "tune/judged_list.h"

namespace vesk::tune {

// Relative path (bytes) to mark.
using MarkMap = std::map<std::string, Mark>;

// The file that holds the marks of the tree at `folder` (an absolute path,
// as the listing's first entry gives it).
QString MarksFilePath(const std::string& folder);

// The marks kept for `folder`; none when there is no file or it cannot be
// read.
MarkMap LoadMarks(const std::string& folder);

// Replaces the kept marks of `folder` with `marks` (in one rename, so a
// crash leaves the old file or the new one): a mark kept as it was keeps its
// file's identity, a new or changed one takes the file's identity now.
// False when it cannot be written.
bool SaveMarks(const std::string& folder, const MarkMap& marks);

}  // namespace vesk::tune
