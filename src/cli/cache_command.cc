#include "cli/cache_command.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "cache/tally_store.h"
#include "cli/cli_common.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

std::string Tr(const char* source) { return vesk::Tr("vesk-cli", source); }

constexpr char kUsage[] =
    "Usage: vesk-cli cache stats|prune|clear\n\n"
    "The store of tallies lets a picture that has not changed be judged\n"
    "without being decoded again. stats shows what it holds; prune removes\n"
    "the pictures that the current rule and decoders cannot use and gives\n"
    "their room back; clear empties it. The store is %1.\n";

// Says why the store could not be opened, or that a damaged one was set
// aside; returns whether there is a store to work on.
bool Report(const TallyStore::Opened& opened, const fs::path& path) {
  const std::string shown = ForTerminal(path.native());
  switch (opened.status) {
    case TallyStore::OpenStatus::kOpened:
      return true;
    case TallyStore::OpenStatus::kSetAside:
      std::fprintf(stderr, "vesk-cli: %s\n",
                   FillText(Tr("the tally store %1 was damaged (%2); it was "
                               "set aside as %3 and a new one made"),
                            {shown, opened.reason,
                             ForTerminal(opened.set_aside.native())})
                       .c_str());
      return true;
    case TallyStore::OpenStatus::kLocked:
      std::fprintf(stderr, "vesk-cli: %s\n",
                   FillText(Tr("the tally store %1 is held by another "
                               "program (%2); try again later"),
                            {shown, opened.reason})
                       .c_str());
      return false;
    case TallyStore::OpenStatus::kFailed:
      break;
  }
  std::fprintf(
      stderr, "vesk-cli: %s\n",
      FillText(Tr("cannot open the tally store %1: %2"), {shown, opened.reason})
          .c_str());
  return false;
}

void PrintStats(const TallyStoreStats& s, const fs::path& path) {
  std::printf("%s\n",
              FillText(Tr("store: %1"), {ForTerminal(path.native())}).c_str());
  const auto line = [](const char* label, int64_t value) {
    std::printf("%s\n", FillText(Tr(label), {std::to_string(value)}).c_str());
  };
  line("pictures: %1", s.pictures);
  line("usable by this program: %1", s.usable);
  line("of other versions (removed by prune): %1", s.pictures - s.usable);
  line("with content hash: %1", s.with_hash);
  line("decode errors: %1", s.errors);
  line("tallies (a picture at one AccuracyLevel): %1", s.steps);
  line("bytes on disk: %1", s.file_bytes);
}

}  // namespace

bool IsCacheCommand(const std::string& first) { return first == "cache"; }

int CacheCommand(const std::vector<std::string>& args) {
  const fs::path path = TallyStorePath();
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::fputs(FillText(Tr(kUsage), {ForTerminal(path.native())}).c_str(),
               stdout);
    return kExitDone;
  }
  if (args.size() != 2) {
    return UsageError(Tr("cache wants one of stats, prune, clear"));
  }
  const std::string& action = args[1];
  if (action != "stats" && action != "prune" && action != "clear") {
    return UsageError(
        FillText(Tr("unknown cache command '%1'"), {ForTerminal(action)}));
  }
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    // Nothing judged yet: nothing to make just to say so.
    if (action == "stats") PrintStats({}, path);
    return kExitDone;
  }
  const TallyStore::Opened opened = TallyStore::Open(path);
  if (!Report(opened, path)) return kExitFolders;
  TallyStore& store = *opened.store;
  if (action == "stats") {
    PrintStats(store.Stats(), path);
  } else if (action == "prune") {
    const int64_t removed = store.Prune();
    std::printf("%s\n", FillText(Tr("removed %1 pictures of other versions"),
                                 {std::to_string(removed)})
                            .c_str());
  } else {
    store.Clear();
    std::printf(
        "%s\n",
        FillText(Tr("emptied %1"), {ForTerminal(path.native())}).c_str());
  }
  if (!store.problem().empty()) {
    std::fprintf(stderr, "vesk-cli: %s\n",
                 FillText(Tr("the tally store %1 failed: %2"),
                          {ForTerminal(path.native()), store.problem()})
                     .c_str());
    return kExitFolders;
  }
  return kExitDone;
}

}  // namespace vesk
