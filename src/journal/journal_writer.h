// The run's journal: the RunRecorder that front ends hand to every real
// run. It removes the journals past their keep at the start, writes the
// first line before the run's first change, one line per change, and the
// last line at the end; the line of a deletion is on disk before the run
// deletes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_file.h"
#include "run/run_recorder.h"

namespace vesk {

class RunJournal : public RunRecorder {
 public:
  struct Options {
    std::filesystem::path folder = JournalFolder();
    std::string version;                  // the program's
    int keep_days = kDefaultJournalDays;  // 0: keep every journal
    bool trash = false;                   // the run has a SourceTrash
    bool destination_made = false;        // the press made the destination
  };
  explicit RunJournal(Options options) : options_(std::move(options)) {}

  void Started(const RunSettings& settings) override;
  void Copied(const std::filesystem::path& source,
              const std::filesystem::path& target,
              const FileVersion& source_version,
              const ContentHash& hash) override;
  void Overwrote(const std::filesystem::path& source,
                 const std::filesystem::path& target, const ContentHash& hash,
                 const std::optional<ReplacedFile>& replaced) override;
  void WillDelete(const std::filesystem::path& source,
                  const std::filesystem::path& copy) override;
  std::function<void()> WillPlace(
      const std::vector<Placement>& placements) override;
  void WillDeleteAll(const std::vector<Deletion>& deletions) override;
  std::function<void()> WillDeleteLater(
      const std::vector<Deletion>& deletions) override;
  void MadeFolder(const std::filesystem::path& folder) override;
  void VerdictFromMark(const std::filesystem::path& picture,
                       bool skin) override;
  void Trashed(const std::filesystem::path& source,
               const std::filesystem::path& in_trash) override;
  void Ended(const RunResult& result) override;
  void HoldLines() override { holding_ = true; }
  void WriteHeldLines() override;

  // The journal's file once started; empty before.
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  // A copy's line, written at once or held for WriteHeldLines.
  void Put(JournalLine& line, int64_t JournalEnd::Recorded::*count);

  Options options_;
  JournalFile file_;
  bool holding_ = false;
  std::string held_;  // whole lines
  // The change lines written, for the end's line, and those held.
  JournalEnd::Recorded recorded_;
  JournalEnd::Recorded held_counts_;
};

}  // namespace vesk
