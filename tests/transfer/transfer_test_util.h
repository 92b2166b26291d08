// Fixtures shared by the transfer tests: a temporary folder of its own per
// test, small files made on the spot, and a host with scripted answers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fileutil/unique_fd.h"
#include "tests/support/files.h"
#include "transfer/transfer.h"

namespace vesk::testing_support {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder text as the run hands it over: ending in the separator.
inline fs::path Slash(const fs::path& folder) {
  return fs::path(folder.native() + "/");
}

// Names in `folder` that begin with the temporary copies' prefix.
inline std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().native();
    if (name.starts_with(".vesk-tmp-")) found.push_back(name);
  }
  return found;
}

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    in_ = root_ / "in";
    out_ = root_ / "out";
    fs::create_directory(in_);
    fs::create_directory(out_);
  }

  test_support::TempFolder folder_{"vesk-transfer"};
  fs::path root_, in_, out_;
};

enum class Answer { kOverwrite, kRename, kCloseBox, kStop };

class ScriptedHost : public TransferHost {
 public:
  explicit ScriptedHost(std::vector<Answer> answers = {})
      : answers_(std::move(answers)) {}

  // The counting the run does with a placed copy.
  virtual void CountCopied() { ++copied; }
  virtual void CountOverwritten() { ++overwritten; }
  OverwriteAnswer ConfirmOverwrite(const fs::path& source,
                                   const fs::path& target) override {
    asked.emplace_back(source, target);
    EXPECT_LT(next_, answers_.size()) << "unexpected confirmation";
    const Answer answer =
        next_ < answers_.size() ? answers_[next_++] : Answer::kOverwrite;
    // The dialog leaves OverwriteChosen at its preset True when it is closed
    // with its close box, so that is what it reports.
    switch (answer) {
      case Answer::kRename:
        return OverwriteAnswer::kRename;
      case Answer::kStop:
        return OverwriteAnswer::kStop;
      default:
        return OverwriteAnswer::kOverwrite;
    }
  }

  int copied = 0;
  int overwritten = 0;
  std::vector<std::pair<fs::path, fs::path>> asked;

 private:
  std::vector<Answer> answers_;
  size_t next_ = 0;
};

// A folder held open as the run holds it (no descriptor when it does not
// exist).
class HeldFolder {
 public:
  explicit HeldFolder(const fs::path& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        folder_{fd_.get(), folder} {}
  operator const OpenFolder&() const { return folder_; }

 private:
  UniqueFd fd_;
  OpenFolder folder_;
};

// A picture's placement as the run carries it out: the copy placed (or, in a
// dry run, predicted), counted, and only then its source deleted when asked.
struct RunStep {
  int confirm_overwrite = 0;
  int delete_source = 0;
  DryRunPlan* plan = nullptr;  // set: a dry run
};

inline TransferOutcome TransferAsRun(const std::string& name,
                                     const fs::path& folder,
                                     const fs::path& destination,
                                     const RunStep& step, ScriptedHost& host) {
  const HeldFolder source_folder(folder);
  const HeldFolder destination_folder(destination);
  if (step.plan != nullptr) {
    return PredictTransfer(name, source_folder, destination_folder, *step.plan);
  }
  TransferOptions options;
  options.confirm_overwrite = step.confirm_overwrite;
  TransferOutcome outcome =
      TransferFile(name, source_folder, destination_folder, options, host);
  if (outcome.Placed()) {
    if (outcome.Overwrote()) host.CountOverwritten();
    host.CountCopied();
    if (step.delete_source == 1) {
      DeleteSource(source_folder, name, *outcome.copied_from);
    }
  }
  return outcome;
}

}  // namespace vesk::testing_support
