#include "run/run.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "base/text.h"
#include "fileutil/folder_tree.h"
#include "fileutil/names.h"
#include "picture/formats.h"
#include "run/run_pipeline.h"
#include "transfer/transfer.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

constexpr char kTitle[] = "Vesk";

constexpr std::string_view kLockSet[] = {
    "Command1", "Command2", "Command3", "Command4", "Command6",
    "HScroll1", "HScroll2", "HScroll3", "HScroll4", "HScroll5",
    "Option1",  "Option2",  "Check1",   "Check2",   "Check3",
    "Check4",   "Check5",   "Text1",    "Text2"};
constexpr std::string_view kStopButton[] = {"Command5"};
constexpr std::string_view kUnlockButtons[] = {
    "Command1", "Command2", "Command3", "Command4", "Command6"};
constexpr std::string_view kSkinScrollBars[] = {"HScroll1", "HScroll2",
                                                "HScroll3"};
constexpr std::string_view kThumbnailScrollBar[] = {"HScroll4"};
constexpr std::string_view kBannerScrollBar[] = {"HScroll5"};
constexpr std::string_view kUnlockChoices[] = {"Option1", "Option2", "Check1",
                                               "Check2",  "Check3",  "Check4",
                                               "Check5",  "Text1",   "Text2"};

// A press shows message boxes and, at one point, lets the window handle its
// pending events; a second press handled there must not start a run inside
// the first.
std::atomic<int> presses_in_progress{0};

bool EndsInSeparator(const std::string& text) {
  return !text.empty() &&
         fs::path::value_type(text.back()) == fs::path::preferred_separator;
}

// A relative folder text is taken against the working directory at the
// press, so that the run never depends on where the process stands later.
// Its "." steps are dropped ("." itself is the working directory), so that
// names and messages read /photos/a.jpg, not /photos/./a.jpg; ".." stays,
// since after a link it need not lead where the text suggests.
std::string AbsoluteText(const std::string& text) {
  if (text.empty()) return text;
  fs::path p(text);
  if (p.is_absolute()) return text;
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec);
  if (ec) return text;
  fs::path clean;
  for (const fs::path& step : abs) {
    if (step.empty() || step == ".") continue;
    clean /= step;
  }
  return clean.string();
}

class PressGuard {
 public:
  PressGuard() : first_(presses_in_progress.fetch_add(1) == 0) {}
  ~PressGuard() { presses_in_progress.fetch_sub(1); }
  bool first() const { return first_; }

 private:
  bool first_;
};

std::string ErrorBoxText(const std::string& where, int number) {
  return where + "にて未対応のエラーが発生しました。" + kCrLf +
         "このファイルを無視して処理を続行します。Error №" +
         std::to_string(number);
}

// The cores this process may run on: a run started under taskset or in a
// container limited to a few cores gets that many workers, not one per core
// of the machine.
int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

const char* ActionName(TransferAction a) {
  switch (a) {
    case TransferAction::kSameFolder:
      return "same-folder";
    case TransferAction::kCopied:
      return "copied";
    case TransferAction::kOverwritten:
      return "overwritten";
    case TransferAction::kWouldCopy:
      return "would-copy";
    case TransferAction::kWouldOverwrite:
      return "would-overwrite";
  }
  return "error";
}

// The counters and the confirmation, as the transfer sees them.
class CountingTransferHost : public TransferHost {
 public:
  CountingTransferHost(RunHost& host, RunCounters& counters)
      : host_(host), counters_(counters) {}
  void CountCopied() override { ++counters_.copied_files; }
  void CountOverwritten() override { ++counters_.overwritten_files; }
  bool ConfirmOverwrite(const fs::path& source,
                        const fs::path& target) override {
    return host_.ConfirmOverwrite(source, target);
  }

 private:
  RunHost& host_;
  RunCounters& counters_;
};

// Which folders of the list are the destination itself.
std::vector<bool> DestinationFolders(const FolderList& folders,
                                     const fs::path& destination) {
  std::vector<bool> marks(static_cast<size_t>(folders.size()), false);
  for (int64_t i = 0; i < folders.size(); ++i) {
    marks[static_cast<size_t>(i)] = SameFolderOnDisk(folders[i], destination);
  }
  return marks;
}

void Unlock(const RunSettings& s, RunHost& host) {
  host.SetControlsEnabled(kUnlockButtons, true);
  if (s.skin_check == 1) host.SetControlsEnabled(kSkinScrollBars, true);
  if (s.thumbnail_check == 1)
    host.SetControlsEnabled(kThumbnailScrollBar, true);
  if (s.banner_check == 1) host.SetControlsEnabled(kBannerScrollBar, true);
  host.SetControlsEnabled(kUnlockChoices, true);
  host.SetControlsEnabled(kStopButton, false);
}

}  // namespace

PressResult CheckPress(const RunSettings& settings, RunHost& host,
                       const RunEnvironment& env) {
  PressResult result;
  PressGuard guard;
  // A press while another press or a run is going is ignored.
  if (!guard.first() || !host.Stopped()) return result;

  auto refuse = [&](const char* message, PressRefusal why) {
    host.ShowMessage(message, kTitle, MessageIcon::kNone);
    result.refusal = why;
    return result;
  };

  if (settings.skin_check == 0 && settings.banner_check == 0 &&
      settings.thumbnail_check == 0) {
    return refuse("コンフィグレーションを行ってください",
                  PressRefusal::kNoTestSelected);
  }
  if (settings.destination_folder.empty()) {
    return refuse("移動先フォルダを指定してください",
                  PressRefusal::kNoDestination);
  }

  RunSettings s = settings;
  s.destination_folder = AbsoluteText(s.destination_folder);
  s.target_folder = AbsoluteText(s.target_folder);

  if (!FileExists(s.destination_folder)) {
    if (!env.dry_run) {
      const std::string question =
          std::string("移動先フォルダが見つかりません。") + kCrLf +
          "フォルダを作成しますか？";
      if (!host.AskYesNo(question, env.program_name)) {
        return refuse("移動先フォルダを指定してください",
                      PressRefusal::kNoDestination);
      }
      std::error_code ec;
      fs::path folder(s.destination_folder);
      // Only the last level is made: a mistyped parent is not built.
      if (!fs::create_directory(folder, ec) || ec) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        host.ShowMessage(std::string("移動先フォルダを作成できません。") +
                             kCrLf + s.destination_folder + kCrLf +
                             ec.message(),
                         kTitle, MessageIcon::kNone);
        result.refusal = PressRefusal::kDestinationUnusable;
        return result;
      }
    }
  } else {
    std::error_code ec;
    if (!fs::is_directory(s.destination_folder, ec)) {
      // Every copy into a file would fail one by one; say it once instead.
      host.ShowMessage(std::string("移動先フォルダがフォルダではありません。") +
                           kCrLf + s.destination_folder,
                       kTitle, MessageIcon::kNone);
      result.refusal = PressRefusal::kDestinationUnusable;
      return result;
    }
  }

  const char separator = static_cast<char>(fs::path::preferred_separator);
  if (!EndsInSeparator(s.destination_folder)) {
    s.destination_folder += separator;
  }
  if (s.destination_folder != settings.destination_folder) {
    host.SetDestinationText(s.destination_folder);
  }
  if (!s.target_folder.empty() && !EndsInSeparator(s.target_folder)) {
    s.target_folder += separator;
  }
  if (s.target_folder != settings.target_folder) {
    host.SetTargetText(s.target_folder);
  }
  host.ProcessEvents();

  if (s.target_folder.empty()) {
    return refuse("対象フォルダを指定してください", PressRefusal::kNoTarget);
  }
  result.run = PreparedRun{s, fs::path(s.destination_folder)};
  return result;
}

RunResult ExecuteRun(const PreparedRun& run, RunHost& host,
                     const RunEnvironment& env, RunCounters& counters) {
  RunResult result;
  const RunSettings& s = run.settings;

  host.SetCaption("Now. Dir counting...");
  FolderList folders;
  int64_t highest = -1;
  try {
    highest = CountFolders(fs::path(s.target_folder), folders);
  } catch (...) {
    const Failure failure = CurrentFailure();
    host.ShowMessage(std::string("対象フォルダを開けません。") + kCrLf +
                         s.target_folder + kCrLf + failure.message,
                     kTitle, MessageIcon::kNone);
    host.SetCaption(kTitle);
    result.refusal = PressRefusal::kTargetUnusable;
    return result;
  }
  if (highest < 0) {
    host.ShowMessage("対象フォルダが見つかりません", kTitle,
                     MessageIcon::kNone);
    host.SetCaption(kTitle);
    result.refusal = PressRefusal::kTargetMissing;
    return result;
  }

  host.SetCaption("Now. Pictures checking...");
  host.SetControlsEnabled(kLockSet, false);
  host.SetControlsEnabled(kStopButton, true);
  host.SetStopped(false);
  const auto start = std::chrono::steady_clock::now();

  if (!env.dry_run) {
    try {
      RemoveStaleTemporaries(run.destination);
    } catch (...) {
      // Leftovers of an earlier run are only untidy; the run goes on.
    }
  }

  // Counting pass. A folder that cannot be listed here counts nothing; the
  // processing pass meets it again and reports it there, once.
  for (int64_t i = 0; i <= highest; ++i) {
    try {
      counters.total_files += static_cast<int64_t>(
          ListOrdinaryFiles(WithTrailingSeparator(folders[i])).size());
    } catch (...) {
    }
  }

  // Processing pass.
  const ClassifySettings classify = s.Classify();
  const int jobs = env.jobs > 0 ? env.jobs : UsableCores();
  // How far the workers may run ahead: one large picture at the head of the
  // queue must not idle the others, while a waiting result holds only its
  // verdict and its preview (at most about 48 KB).
  const size_t ahead = std::max<size_t>(32, static_cast<size_t>(jobs) * 16);
  RunPipeline pipeline(folders, DestinationFolders(folders, run.destination),
                       classify, jobs, ahead);
  CountingTransferHost transfer_host(host, counters);
  TransferOptions options;
  options.confirm_overwrite = s.confirm_overwrite;
  options.delete_source = s.delete_source;
  options.dry_run = env.dry_run;
  DryRunPlan plan;
  options.plan = &plan;
  int64_t progress = 0;
  bool stopped = false;

  for (int64_t i = 0; i <= highest && !stopped; ++i) {
    const fs::path folder = WithTrailingSeparator(folders[i]);
    const std::shared_ptr<const FolderListing> listing =
        pipeline.TakeListing(i);
    if (listing->error) {
      ++counters.error_files;
      host.ShowMessage(ErrorBoxText(folder.string(), listing->error->number),
                       kTitle, MessageIcon::kStop);
      continue;
    }
    for (const std::string& name : listing->names) {
      // Everything from showing the name to the end of the transfer is the
      // entry's own: a failure there costs this entry only.
      EntryReport report;
      bool reached = false;  // a picture file that passed the abort test
      bool taken = false;    // its outcome has left the queue
      try {
        host.ShowEntryName(name);
        if (!IsPictureName(name)) continue;
        if (host.Stopped()) {
          stopped = true;
          break;
        }
        reached = true;
        report.path = folder / name;
        ++progress;
        host.ShowProgress(std::to_string(progress) + "/" +
                          std::to_string(counters.total_files));
        PictureOutcome outcome = pipeline.TakePicture();
        taken = true;
        if (outcome.loaded) {
          report.width = outcome.width;
          report.height = outcome.height;
          host.ShowPreview(outcome.preview);
        }
        if (!outcome.classification) {
          report.verdict = "error";
          throw VeskError(outcome.error->number, outcome.error->message);
        }
        const Classification& c = *outcome.classification;
        report.verdict = VerdictName(c.verdict);
        switch (c.verdict) {
          case Verdict::kBanner:
            ++counters.banners;
            break;
          case Verdict::kThumbnail:
            ++counters.thumbnails;
            break;
          case Verdict::kSkin:
            ++counters.skin_files;
            break;
          case Verdict::kNonSkin:
            ++counters.non_skin_files;
            break;
          case Verdict::kUnchecked:
            break;
        }
        if (c.verdict == Verdict::kSkin || c.verdict == Verdict::kNonSkin) {
          report.samples = c.samples;
          report.skin_samples = c.skin_samples;
          report.share_permille = c.share_permille;
        }
        const bool selected = s.move_non_skin ? !c.result : c.result;
        report.selected = selected;
        if (!selected) {
          report.action = "not-selected";
        } else {
          const TransferOutcome moved = TransferFile(
              name, folder, run.destination, options, transfer_host);
          report.action = ActionName(moved.action);
          if (!moved.target.empty()) report.target = moved.target;
        }
      } catch (...) {
        const Failure failure = CurrentFailure();
        // The queue must stay in step with the listing whatever failed.
        if (reached && !taken) pipeline.TakePicture();
        report.action = "error";
        report.error_number = failure.number;
        report.error_message = failure.message;
        if (!IsSilentError(failure.number)) {
          host.ShowMessage(ErrorBoxText(folder.string() + name, failure.number),
                           kTitle, MessageIcon::kStop);
        }
        ++counters.error_files;
      }
      if (reached) host.ReportEntry(report);
    }
  }
  // After a stop the workers may still be decoding the pictures they took
  // ahead; the end does not wait for them: they are joined when the run
  // returns, after the summary.
  pipeline.RequestStop();

  Unlock(s, host);
  host.SetStopped(true);
  host.SetCaption(kTitle);
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start;
  result.elapsed_seconds = static_cast<float>(elapsed.count());
  result.counters = counters;
  result.stopped = stopped;
  result.summary = SummaryText(counters, result.elapsed_seconds);
  host.ShowMessage(result.summary, kTitle, MessageIcon::kNone);
  counters = RunCounters{};
  return result;
}

std::string SummaryText(const RunCounters& c, float elapsed_seconds) {
  auto n = [](int64_t v) { return std::to_string(v); };
  std::string t;
  t += "処理が終了しました。";
  t += kCrLf;
  t += kCrLf;
  t += "ファイル総数\t" + n(c.total_files) + kCrLf;
  t += "コピーしたファイル数\t" + n(c.copied_files) + kCrLf;
  t += "上書き数\t\t" + n(c.overwritten_files) + kCrLf;
  t += "エラー数\t\t" + n(c.error_files) + kCrLf;
  t += kCrLf;
  t += "肌色ファイル\t" + n(c.skin_files) + kCrLf;
  t += "非肌色ファイル\t" + n(c.non_skin_files) + kCrLf;
  t += "サムネイル\t\t" + n(c.thumbnails) + kCrLf;
  t += "バナー\t\t" + n(c.banners) + kCrLf;
  t += "処理時間\t\t" + FormatGeneral(elapsed_seconds) + "(s)";
  return t;
}

std::string FormatGeneral(float value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value,
                               std::chars_format::general, 7);
  std::string text(buffer, r.ptr);
  // The exponent form reads "1.5E-05", as the classic format writes it.
  const size_t e = text.find('e');
  if (e != std::string::npos) text[e] = 'E';
  return text;
}

}  // namespace vesk
