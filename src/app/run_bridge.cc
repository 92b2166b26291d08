#include "app/run_bridge.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <system_error>

#include "picture/picture.h"

namespace vesk {
namespace {

// About thirty display updates a second: more would only cost the run time.
constexpr qint64 kFlushIntervalMs = 33;

qint64 NowMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return clock.elapsed();
}

// The picture and what the overwrite question tells of the file at `path`.
// A file that holds no picture throws here (481).
OverwriteFile DescribeFile(const std::filesystem::path& path) {
  const LoadedPicture loaded = LoadPicture(path, 0);
  OverwriteFile file;
  file.picture = ToImage(loaded.preview);
  file.path = QString::fromStdString(path.string());
  // Through the path itself: a name that is not UTF-8 is still found.
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (!error) file.bytes = static_cast<qint64>(bytes);
  const auto written = std::filesystem::last_write_time(path, error);
  if (!error) {
    file.modified = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::file_clock::to_sys(written).time_since_epoch())
            .count());
  }
  if (loaded.width > 0 && loaded.height > 0 && loaded.width <= INT_MAX &&
      loaded.height <= INT_MAX) {
    file.pixels =
        QSize(static_cast<int>(loaded.width), static_cast<int>(loaded.height));
  }
  return file;
}

}  // namespace

RunBridge::RunBridge(WindowHost& host, QObject* window)
    : host_(host), window_(window) {}

void RunBridge::Post(std::function<void()> work) {
  if (closed_) return;
  // What was shown of the progress comes before anything that follows it.
  auto ordered = [this, work = std::move(work)] {
    FlushDisplay();
    work();
  };
  if (QThread::currentThread() == window_->thread()) {
    ordered();
  } else {
    QMetaObject::invokeMethod(window_, std::move(ordered),
                              Qt::QueuedConnection);
  }
}

void RunBridge::Wait(const std::function<void()>& work) {
  if (closed_) return;
  auto ordered = [this, &work] {
    FlushDisplay();
    if (!closed_) work();
  };
  if (QThread::currentThread() == window_->thread()) {
    ordered();
  } else {
    QMetaObject::invokeMethod(window_, ordered, Qt::BlockingQueuedConnection);
  }
}

void RunBridge::Refused(const Refusal& refusal) {
  Wait([&] { host_.Refused(refusal); });
}

bool RunBridge::OfferToCreateDestination(const std::string& folder) {
  bool yes = false;
  Wait([&] { yes = host_.OfferToCreateDestination(folder); });
  return yes;
}

void RunBridge::DestinationNormalised(const std::string& text) {
  Post([this, text] { host_.DestinationNormalised(text); });
}

void RunBridge::TargetNormalised(const std::string& text) {
  Post([this, text] { host_.TargetNormalised(text); });
}

void RunBridge::StateChanged(RunState state) {
  Post([this, state] { host_.StateChanged(state); });
}

void RunBridge::ProgressMade(const RunProgress& progress) {
  std::lock_guard lock(display_mutex_);
  pending_.progress = progress;
  ScheduleFlush();
}

void RunBridge::PreviewReady(const Preview& preview) {
  QImage image = ToImage(preview);
  std::lock_guard lock(display_mutex_);
  pending_.preview = std::move(image);
  ScheduleFlush();
}

void RunBridge::ProblemMet(const RunProblem& problem) {
  // A box blocks the run until it is closed, as every message box does.
  Wait([&] { host_.ProblemMet(problem); });
}

OverwriteAnswer RunBridge::ConfirmOverwrite(
    const std::filesystem::path& source, const std::filesystem::path& target) {
  // Both pictures are loaded before anything is shown: a file that holds no
  // picture fails here, on the run's side, and no dialog appears.
  const OverwriteFile incoming = DescribeFile(source);
  const OverwriteFile existing = DescribeFile(target);
  bool overwrite = true;
  Wait([&] { overwrite = host_.AskOverwrite(incoming, existing); });
  return overwrite ? OverwriteAnswer::kOverwrite : OverwriteAnswer::kRename;
}

void RunBridge::EntryDone(const EntryReport& report) {
  Post([this, report] { host_.EntryDone(report); });
}

void RunBridge::RunEnded(const RunResult& result) {
  Wait([&] { host_.RunEnded(result); });
}

void RunBridge::ScheduleFlush() {
  // One flush at a time is on its way; the values it finds are the latest.
  if (pending_.flush_posted || closed_) return;
  pending_.flush_posted = true;
  QMetaObject::invokeMethod(
      window_,
      [this] {
        const qint64 since = NowMs() - last_flush_ms_;
        if (since >= kFlushIntervalMs) {
          FlushDisplay();
        } else {
          QTimer::singleShot(static_cast<int>(kFlushIntervalMs - since),
                             window_, [this] { FlushDisplay(); });
        }
      },
      Qt::QueuedConnection);
}

void RunBridge::FlushDisplay() {
  PendingDisplay taken;
  {
    std::lock_guard lock(display_mutex_);
    taken = std::move(pending_);
    pending_ = PendingDisplay();
  }
  if (taken.progress) host_.ProgressMade(*taken.progress);
  if (taken.preview) host_.ShowPreviewImage(*taken.preview);
  last_flush_ms_ = NowMs();
}

}  // namespace vesk
