#include "widgets/hand_back.h"

#include <QThread>
#include <QTimer>
#include <utility>

namespace vesk {

void HandBack::Post(std::function<void()> work) {
  if (closed_) return;
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  Queue(std::move(work));
}

void HandBack::Queue(std::function<void()> work) {
  if (closed_) return;
  QMetaObject::invokeMethod(
      this,
      [this, work = std::move(work)] {
        if (!closed_) work();
      },
      Qt::QueuedConnection);
}

void HandBack::Wait(const std::function<void()>& work) {
  if (closed_) return;
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  // Should this object go before the call is run, Qt lets the waiting
  // thread go on all the same.
  QMetaObject::invokeMethod(
      this,
      [this, &work] {
        if (!closed_) work();
      },
      Qt::BlockingQueuedConnection);
}

GatheredCall::GatheredCall(HandBack& back, int pace_ms,
                           std::function<void()> work)
    : back_(back), pace_ms_(pace_ms), work_(std::move(work)) {}

void GatheredCall::Nudge() {
  if (posted_.exchange(true)) return;
  back_.Queue([this] { Due(); });
}

void GatheredCall::Due() {
  const qint64 since =
      since_run_.isValid() ? since_run_.elapsed() : qint64{pace_ms_};
  if (since < pace_ms_) {
    QTimer::singleShot(static_cast<int>(pace_ms_ - since), &back_,
                       [this] { Due(); });
    return;
  }
  // Cleared before the work takes what is gathered: whatever is gathered
  // after the take nudges anew.
  posted_ = false;
  RunNow();
}

void GatheredCall::RunNow() {
  since_run_.start();
  work_();
}

}  // namespace vesk
