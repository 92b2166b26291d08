// vesk-cli's commands over the run journals: `runs` lists them, `undo`
// takes a run back. Both are named as the first argument.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// Whether `first` (the first argument) names one of these commands.
bool IsJournalCommand(const std::string& first);

// Carries out the command `args` (its name first) and returns the exit
// status.
int JournalCommand(const std::vector<std::string>& args);

}  // namespace vesk
