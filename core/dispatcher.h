#pragma once
// Workers never touch a window: every step that belongs to the window thread (completion
// callbacks, retry questions, the account's messages) is handed to the dispatcher, which runs
// it on that thread while the worker waits. The desktop programs implement this with a queue
// of their own that the GUI thread drains (ui/qt_dispatcher.h); window-less programs and tests
// use THeadlessDispatcher, whose queue the main thread drains while it waits for its workers.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TDispatcher {
 public:
  virtual ~TDispatcher() = default;
  // Runs `call` on the window thread and returns once it has run; runs it at once when called
  // on that thread. An exception thrown by `call` is passed back to the caller.
  virtual void RunOnMainThread(const std::function<void()>& call) = 0;
  virtual bool IsMainThread() const = 0;
  // Runs the calls that are waiting ("pumps messages"), waiting up to `wait` for the first one.
  // Owners call it while they poll their workers. Does nothing off the window thread.
  virtual void ProcessPending(std::chrono::milliseconds wait) = 0;
  // Ends the window thread's current ProcessPending wait (or, when it is not waiting, its next
  // one) without a call: a worker whose end it waits for has ended, and nothing else would
  // wake it before the wait runs out. Safe from any thread.
  virtual void Wake() = 0;
};

// The dispatcher of this process; programs install theirs at start. Without one, calls run on
// the calling thread, serialised by one process-wide lock so they never overlap.
TDispatcher* MainDispatcher();
void SetMainDispatcher(TDispatcher* dispatcher);
void RunOnMainThread(const std::function<void()>& call);
// Pumps the installed dispatcher when called on its thread; otherwise just sleeps `wait`.
void PumpOrSleep(std::chrono::milliseconds wait);

class THeadlessDispatcher : public TDispatcher {
 public:
  THeadlessDispatcher();  // the constructing thread becomes the window thread
  ~THeadlessDispatcher() override;
  void RunOnMainThread(const std::function<void()>& call) override;
  bool IsMainThread() const override;
  void ProcessPending(std::chrono::milliseconds wait) override;
  void Wake() override;

 private:
  struct Pending;
  const std::thread::id main_thread_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<Pending*> queue_;  // not owned: each belongs to the waiting worker's stack
  bool woken_ = false;
};

// Installs a headless dispatcher for the lifetime of the object (tests, bwcmd).
class TScopedHeadlessDispatcher {
 public:
  TScopedHeadlessDispatcher();
  ~TScopedHeadlessDispatcher();
  THeadlessDispatcher& Get() { return dispatcher_; }

 private:
  THeadlessDispatcher dispatcher_;
  TDispatcher* previous_;
};
