#pragma once
// The desktop programs' dispatcher: workers hand window-thread steps to a queue of our own,
// and a queued call on the GUI thread drains it when the event loop runs. A wait that pumps
// (ProcessPending) drains only this queue, never the Qt event loop, so a window handler is
// never re-entered while its owner waits for a worker. No blocking queued connection: that
// deadlocks when the GUI thread itself waits for the worker.

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/dispatcher.h"

class TQtDispatcher : public QObject, public TDispatcher {
 public:
  // The constructing thread is the GUI thread; a QCoreApplication must exist.
  TQtDispatcher();
  ~TQtDispatcher() override;

  void RunOnMainThread(const std::function<void()>& call) override;
  bool IsMainThread() const override;
  void ProcessPending(std::chrono::milliseconds wait) override;
  void Wake() override;

 private:
  struct Pending;
  void Drain(std::unique_lock<std::mutex>& hold);
  void PostWake();

  const std::thread::id main_thread_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<Pending*> queue_;  // not owned: each belongs to the waiting worker's stack
  bool wake_posted_ = false;
  bool woken_ = false;  // Wake: the next or current ProcessPending wait ends
};

// Installs a TQtDispatcher as the process's dispatcher for the lifetime of the object.
class TScopedQtDispatcher {
 public:
  TScopedQtDispatcher();
  ~TScopedQtDispatcher();
  TQtDispatcher& Get() { return dispatcher_; }

 private:
  TQtDispatcher dispatcher_;
  TDispatcher* previous_;
};
