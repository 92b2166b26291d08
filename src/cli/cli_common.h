// What every command of vesk-cli shares: its exit statuses, its messages in
// the user's language, a usage error's two lines, and Ctrl-C.
#pragma once

#include <atomic>
#include <string>

namespace vesk {

// The exit statuses, as the usage lists them.
inline constexpr int kExitDone = 0;
// Done with file errors; for undo, something was left as it was.
inline constexpr int kExitFileErrors = 1;
inline constexpr int kExitUsage = 2;  // bad usage or settings
// The target missing or the destination unusable; for undo, its journal
// cannot be written or the run is still going.
inline constexpr int kExitFolders = 3;
inline constexpr int kExitStopped = 130;  // stopped with Ctrl-C

// A message in the user's language (the catalogue's tools read each call).
std::string Tr(const char* context, const char* source);

// Writes `message` and the pointer to --help on standard error; the usage
// error's status.
int UsageError(const std::string& message);

// Set by Ctrl-C once InstallInterruptHandler has run: the work stops at its
// next step. A second Ctrl-C ends the program at once, as a user expects.
std::atomic<bool>& StopRequested();
void InstallInterruptHandler();

}  // namespace vesk
