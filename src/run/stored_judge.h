// Judging a picture through the store of tallies: a file the store knows
// unchanged is judged from its entry without being opened; any other is
// loaded and judged as LoadAndJudge does, and what its decode gave the rule
// is put into the store for the next run.
#pragma once

#include <filesystem>
#include <functional>

#include "cache/tally_store.h"
#include "classify/classify.h"
#include "picture/picture.h"
#include "run/load_and_judge.h"
#include "transfer/transfer.h"

namespace vesk {

// The outcome LoadAndJudge(path, settings, cancelled, limits) gives, by way
// of `store`. One judged from an entry is marked from_tallies and holds no
// preview. The file is looked at (fstatat in limits.folder_fd) before it is
// read: a change while it is read gives it another identity, so an entry
// never stands for bytes other than those it was made from. `seen`, when
// given, is that look, taken by the caller before the read (a regular
// file's identity): the file is then not looked at again.
PictureOutcome JudgeThroughStore(TallyStore& store,
                                 const std::filesystem::path& path,
                                 const ClassifySettings& settings,
                                 const std::function<bool()>& cancelled,
                                 const LoadLimits& limits,
                                 const PictureIdentity* seen = nullptr);

// The identity of the file `version` describes.
PictureIdentity IdentityOfVersion(const FileVersion& version);

}  // namespace vesk
