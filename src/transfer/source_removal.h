// Taking away a source whose copy is placed, and only then: while the file
// under its name is the one the copy read. The check and the removal (a
// deletion, a move to the trash) are made under a read lease, so that no
// writer slips in between; and a change time that only this process's
// removal of another name of the same file moved (a tree of hard links, as
// backup tools make) is no change while the file still holds the bytes
// copied. Inside the transfer only; RemoveCopiedSource and DeleteSource in
// transfer.h are the way in.
#pragma once

#include <sys/stat.h>

#include "transfer/content_hash.h"
#include "transfer/transfer.h"

namespace vesk::transfer {

// Whether `now` differs from `copied` only by the change time one of this
// process's removals gave the file, and nothing changed it since.
bool ExplainedByOwnRemoval(const FileVersion& copied, const struct stat& now);

// Whether the file open as `fd` still holds the bytes whose hash is `hash`.
bool HoldsBytes(int fd, const ContentHash& hash);

}  // namespace vesk::transfer
