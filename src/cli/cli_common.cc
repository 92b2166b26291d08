/*
 * Gives the commands their translated messages, the usage error and the Ctrl-C flag, which the
 * signal handler sets and working code polls through StopRequested().
 */
#include "cli/cli_common.h"

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "i18n/language.h"

namespace vesk {
namespace {

std::atomic<bool> stop_requested{false};
// A signal handler must not wait for a lock, which an atomic that is not lock-free could need.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) { stop_requested.store(true); }

}  // namespace

std::string Tr(const char* context, const char* source) {
  return CatalogueText(context, source);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vesk-cli: %s\n%s\n", message.c_str(),
               Tr("vesk-cli", "Try 'vesk-cli --help'.").c_str());
  return kExitUsage;
}

std::atomic<bool>& StopRequested() { return stop_requested; }

void InstallInterruptHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace vesk
