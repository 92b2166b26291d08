/*
 * Carries work from other threads to the object's own thread and, with Wait, holds the caller
 * until it has run. Each item enters the locked queue with one queued Qt event of its own, and
 * RunOne takes one item per event, oldest first. Release ends a wait, from RunOne or from the
 * destructor. GatheredCall puts a flag and a clock on top of Queue, which turns a burst of nudges
 * into one paced call.
 */
#include "widgets/hand_back.h"

#include <QThread>
#include <QTimer>
#include <utility>

namespace vesk {

HandBack::~HandBack() {
  std::lock_guard lock(mutex_);
  for (Item& item : queue_) {
    if (item.waiter != nullptr) item.waiter->Release();
  }
  queue_.clear();
}

void HandBack::Waiter::Release() {
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_changed.notify_all();
}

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
  Enqueue(Item{std::move(work), nullptr});
}

void HandBack::Wait(const std::function<void()>& work) {
  if (closed_) return;
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  Waiter waiter;
  Enqueue(Item{work, &waiter});
  std::unique_lock lock(waiter.mutex);
  waiter.done_changed.wait(lock, [&waiter] { return waiter.done; });
}

void HandBack::Enqueue(Item item) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
  }
  QMetaObject::invokeMethod(this, &HandBack::RunOne, Qt::QueuedConnection);
}

void HandBack::RunOne() {
  Item item;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return;
    item = std::move(queue_.front());
    queue_.pop_front();
  }
  // Skipped once closed, but the waiter is still released, or a Wait queued before Close would
  // hang.
  if (!closed_) item.work();
  if (item.waiter != nullptr) item.waiter->Release();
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
    // With a pace of 50 ms and 20 elapsed, it tries again in 30; posted_ stays set, so nudges
    // until then queue nothing.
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
