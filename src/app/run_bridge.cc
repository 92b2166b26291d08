/*
 * Hands the run's calls over to the window's thread. Progress and previews share one pending slot
 * under a mutex, where a newer value replaces an older one until a gathered call empties it. The
 * other calls go through Post or Wait, which empty that slot first, so a state change or a box
 * does not overtake progress sent before it. Posted work outlives the call that made it and so
 * captures copies; waited work may refer to the caller's locals.
 */
#include "app/run_bridge.h"

#include <climits>
#include <utility>

#include "picture/picture.h"

namespace vesk {
namespace {

// About thirty display updates a second: more would only cost the run time.
constexpr int kFlushIntervalMs = 33;

// One file of the overwrite question as the window shows it.
OverwriteFile ShownFile(const QuestionFile& file) {
  OverwriteFile shown;
  shown.picture = ToImage(file.preview);
  shown.path = QString::fromStdString(file.path.string());
  shown.bytes = file.bytes;
  if (file.modified_ms) {
    shown.modified = QDateTime::fromMSecsSinceEpoch(*file.modified_ms);
  }
  // QSize holds ints: a zero dimension or one above INT_MAX leaves the default size, which counts
  // as empty, instead of a wrongly narrowed number.
  if (file.width > 0 && file.height > 0 && file.width <= INT_MAX &&
      file.height <= INT_MAX) {
    shown.pixels =
        QSize(static_cast<int>(file.width), static_cast<int>(file.height));
  }
  return shown;
}

}  // namespace

RunBridge::RunBridge(WindowHost& host, QObject* window)
    : host_(host),
      display_(hand_back_, kFlushIntervalMs, [this] { ShowDisplay(); }) {
  hand_back_.moveToThread(window->thread());
}

void RunBridge::Post(std::function<void()> work) {
  // What was shown of the progress comes before anything that follows it.
  hand_back_.Post([this, work = std::move(work)] {
    FlushDisplay();
    work();
  });
}

void RunBridge::Wait(const std::function<void()>& work) {
  hand_back_.Wait([&] {
    FlushDisplay();
    work();
  });
}

void RunBridge::StateChanged(RunState state) {
  Post([this, state] { host_.StateChanged(state); });
}

void RunBridge::ProgressMade(const RunProgress& progress) {
  {
    std::lock_guard lock(display_mutex_);
    pending_.progress = progress;
  }
  display_.Nudge();
}

void RunBridge::PreviewReady(const Preview& preview) {
  // Converted before the lock is taken, so the window's thread waits at most for a move.
  QImage image = ToImage(preview);
  {
    std::lock_guard lock(display_mutex_);
    pending_.preview = std::move(image);
  }
  display_.Nudge();
}

void RunBridge::ProblemMet(const RunProblem& problem) {
  // A box blocks the run until it is closed, as every message box does.
  Wait([&] { host_.ProblemMet(problem); });
}

OverwriteAnswer RunBridge::ConfirmOverwrite(const OverwriteRequest& request) {
  const OverwriteFile incoming = ShownFile(request.incoming);
  const OverwriteFile existing = ShownFile(request.existing);
  // Still true if the bridge closes before the question is answered, which makes overwriting the
  // default.
  bool overwrite = true;
  Wait([&] { overwrite = host_.AskOverwrite(incoming, existing); });
  return overwrite ? OverwriteAnswer::kOverwrite : OverwriteAnswer::kRename;
}

void RunBridge::EntryDone(const EntryReport& report) {
  Post([this, report] { host_.EntryDone(report); });
}

void RunBridge::RunEnded(const RunResult& result) {
  Wait([&] {
    if (result.refusal) {
      host_.Refused(*result.refusal);
    } else {
      host_.RunEnded(result);
    }
  });
}

void RunBridge::ShowDisplay() {
  PendingDisplay taken;
  {
    std::lock_guard lock(display_mutex_);
    taken = std::move(pending_);
    // A moved-from optional still holds a value: without this reset the next call would show an
    // emptied image again. The host is called after the lock is released, so the run can store new
    // progress meanwhile.
    pending_ = PendingDisplay();
  }
  if (taken.progress) host_.ProgressMade(*taken.progress);
  if (taken.preview) host_.ShowPreviewImage(*taken.preview);
}

}  // namespace vesk
