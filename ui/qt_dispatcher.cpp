/*
 * Runs calls from worker threads on the GUI thread. A worker puts a Pending record from its own
 * stack on queue_, posts at most one queued Qt call, and blocks until the GUI thread has run its
 * call. The GUI thread drains the queue either from that queued call or from ProcessPending, which
 * waits on queued_ without pumping Qt events. lock_ guards every shared field and is released
 * while each call runs.
 */
#include "ui/qt_dispatcher.h"

#include <QMetaObject>

#include <exception>

struct TQtDispatcher::Pending {
  const std::function<void()>* call;
  std::exception_ptr error;
  bool done = false;
  std::condition_variable finished;
};

TQtDispatcher::TQtDispatcher() : main_thread_(std::this_thread::get_id()) {}

TQtDispatcher::~TQtDispatcher() {
  // Nobody may be left waiting for a window thread that is going away.
  std::unique_lock<std::mutex> hold(lock_);
  Drain(hold);
}

bool TQtDispatcher::IsMainThread() const { return std::this_thread::get_id() == main_thread_; }

void TQtDispatcher::PostWake() {
  // One wake in flight is enough: it drains everything queued up to the moment it runs.
  if (wake_posted_) return;
  wake_posted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        std::unique_lock<std::mutex> hold(lock_);
        wake_posted_ = false;
        Drain(hold);
      },
      Qt::QueuedConnection);
}

void TQtDispatcher::RunOnMainThread(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  Pending pending;
  pending.call = &call;
  std::unique_lock<std::mutex> hold(lock_);
  queue_.push_back(&pending);
  queued_.notify_all();
  PostWake();
  // The pointer in queue_ stays valid because this frame cannot return until Drain has set done
  // under lock_. An exception thrown by the call is rethrown here, on the worker.
  pending.finished.wait(hold, [&] { return pending.done; });
  if (pending.error) std::rethrow_exception(pending.error);
}

void TQtDispatcher::Drain(std::unique_lock<std::mutex>& hold) {
  while (!queue_.empty()) {
    Pending* pending = queue_.front();
    queue_.pop_front();
    // Unlocking lets workers queue more while a call runs; the loop picks those up in the same
    // drain.
    hold.unlock();
    try {
      (*pending->call)();
    } catch (...) {
      pending->error = std::current_exception();
    }
    hold.lock();
    pending->done = true;
    pending->finished.notify_all();
  }
}

void TQtDispatcher::Wake() {
  std::lock_guard<std::mutex> hold(lock_);
  woken_ = true;
  queued_.notify_all();
}

void TQtDispatcher::ProcessPending(std::chrono::milliseconds wait) {
  if (!IsMainThread()) return;
  std::unique_lock<std::mutex> hold(lock_);
  // If the wait is 50 ms and nothing is queued, the GUI thread sleeps until a worker queues a
  // call, Wake is called, or 50 ms pass. A zero wait just drains.
  if (queue_.empty() && !woken_ && wait.count() > 0) {
    queued_.wait_for(hold, wait, [&] { return !queue_.empty() || woken_; });
  }
  woken_ = false;
  Drain(hold);
}

TScopedQtDispatcher::TScopedQtDispatcher() : previous_(MainDispatcher()) {
  SetMainDispatcher(&dispatcher_);
}

TScopedQtDispatcher::~TScopedQtDispatcher() { SetMainDispatcher(previous_); }
