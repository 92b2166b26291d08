// How work on other threads reaches a window: the one way the window
// programs take results back, ask their questions and show a stream of
// updates. A call is queued to the window's thread when there is something
// to hand over; nothing polls. The work travels in a queue of this object's
// own under a std::mutex, and a question's answer under a condition
// variable; Qt's event only wakes the window's thread. So every hand-over is
// ordered by locks a thread checker sees.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vesk {

// Lives on the thread that makes it (the window's); what is still queued
// when it goes is dropped with it.
class HandBack : public QObject {
  Q_OBJECT

 public:
  HandBack() = default;
  // Work still queued is dropped; a thread waiting for it goes on.
  ~HandBack() override;
  HandBack(const HandBack&) = delete;
  HandBack& operator=(const HandBack&) = delete;

  // Runs `work` on this object's thread after everything handed back from
  // other threads before it; at once when called on that thread.
  void Post(std::function<void()> work);
  // The same, but always later, from the event loop, even when called on
  // this object's thread.
  void Queue(std::function<void()> work);
  // Runs `work` there and waits for it to end: a question's answer comes
  // back through what `work` sets. Returns at once once closed.
  void Wait(const std::function<void()>& work);
  // The window is going away: nothing handed back from now on is run, and
  // a Wait returns at once, its answer left as it was.
  void Close() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  // A thread waiting for its work to have run.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    void Release();
  };
  struct Item {
    std::function<void()> work;
    Waiter* waiter = nullptr;
  };
  void Enqueue(Item item);
  // On this object's thread: runs the oldest work queued. One Qt event for
  // each item, so that a dialog's event loop inside a work runs the later
  // ones just as it would run Qt's own queued calls.
  void RunOne();

  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::deque<Item> queue_;
};

// A call on a HandBack's thread that any number of Nudge()s, from any
// thread, bring about once: `work` then takes in one go what was gathered
// meanwhile (under the gatherers' own lock). At most one call every
// `pace_ms`, so that updates far faster than a screen shows them cost the
// window nothing; the last gathered is always handed over.
class GatheredCall {
 public:
  GatheredCall(HandBack& back, int pace_ms, std::function<void()> work);
  GatheredCall(const GatheredCall&) = delete;
  GatheredCall& operator=(const GatheredCall&) = delete;

  // Any thread: there is something to hand over.
  void Nudge();
  // On the HandBack's thread: hands over what is gathered now (before a
  // notice that must come after it).
  void RunNow();

 private:
  void Due();

  HandBack& back_;
  const int pace_ms_;
  const std::function<void()> work_;
  // A call is on its way: a Nudge needs to queue nothing.
  std::atomic<bool> posted_{false};
  QElapsedTimer since_run_;  // on the HandBack's thread only
};

}  // namespace vesk
