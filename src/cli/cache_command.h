// vesk-cli's command over the store of tallies: `cache stats` shows what it
// holds, `cache prune` removes what the current rule and decoders can no
// longer use, `cache clear` empties it. Named as the first argument.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// Whether `first` (the first argument) names this command.
bool IsCacheCommand(const std::string& first);

// Carries out `args` ("cache" first) and returns the exit status.
int CacheCommand(const std::vector<std::string>& args);

}  // namespace vesk
