#pragma once
// Worker thread bases. Everything that may block runs on a worker; the worker hands every
// window-thread step (completion, retry question, the account's messages) to the dispatcher
// and waits for it, so it never touches a window itself.
//
// A C++ object cannot safely run its own virtual run method from inside its constructor, so a
// worker is created by MakeThread<T>(...) (constructed whole, then started; owned by the
// returned pointer, which stops and waits for the thread before freeing it) or by
// StartFreeOnTerminate<T>(...) (the thread owns itself and is freed when its run method ends).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/text.h"
#include "platform/thread_priority.h"

class TPlatformThread {
 public:
  TPlatformThread();
  virtual ~TPlatformThread();
  TPlatformThread(const TPlatformThread&) = delete;
  TPlatformThread& operator=(const TPlatformThread&) = delete;

  void Start();  // once, after construction is complete
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // True once the run method has returned (or when the thread was never started).
  bool Ended() const;
  // Waits up to `wait` for the run method to return; pumps the dispatcher on the window thread
  // so a worker blocked on a window-thread step can finish.
  bool WaitForEnd(std::chrono::milliseconds wait);
  // Waits without pumping (a plain wait on the thread's handle).
  bool WaitForEndQuietly(std::chrono::milliseconds wait);
  // Asks the run method to stop and waits for it, however long it takes.
  void TerminateAndWait();

 protected:
  virtual void Execute() = 0;
  // Runs first on the new thread, before Execute.
  virtual void ThreadStarted() {}

 private:
  void ThreadMain(std::unique_ptr<TPlatformThread> self);
  std::atomic<bool> terminated_{false};
  mutable std::mutex state_lock_;
  std::condition_variable ended_signal_;
  bool started_ = false;
  bool ended_ = false;
  // Set while the window thread waits for the end in WaitForEnd: the end then wakes its pumping.
  bool window_waits_ = false;
  std::thread thread_;

  friend void StartFreeOnTerminateImpl(std::unique_ptr<TPlatformThread> thread);
};

// Frees a worker only after its thread has ended.
struct TThreadDeleter {
  void operator()(TPlatformThread* thread) const;
};
template <class T>
using TThreadPtr = std::unique_ptr<T, TThreadDeleter>;

template <class T, class... Args>
TThreadPtr<T> MakeThread(Args&&... args) {
  TThreadPtr<T> thread(new T(std::forward<Args>(args)...));
  thread->Start();
  return thread;
}

void StartFreeOnTerminateImpl(std::unique_ptr<TPlatformThread> thread);

// The thread owns itself; the caller must not touch it after its completion callback.
template <class T, class... Args>
T* StartFreeOnTerminate(Args&&... args) {
  auto thread = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = thread.get();
  StartFreeOnTerminateImpl(std::move(thread));
  return raw;
}

class TBWSilentThread : public TPlatformThread {
 public:
  explicit TBWSilentThread(bool lowPriority);
  // Lowest priority (true) or normal; the OS is called only when the value changes.
  virtual void SetLowPriority(bool value);
  bool LowPriority() const { return low_priority_; }

 protected:
  void ThreadStarted() override;
  // The OS call; tests override it to count calls.
  virtual void ApplyPriority(platform::ThreadId tid, bool low);

 private:
  std::mutex priority_lock_;
  std::atomic<bool> low_priority_{false};
  platform::ThreadId tid_ = 0;  // guarded by priority_lock_; 0 until the thread runs
};

// What a failed step of a worker leads to.
enum class TStepResult { Success, EndWithoutQuestion, Failed };

class TBWThread : public TBWSilentThread {
 public:
  using TOnDone = std::function<void(TBWThread&)>;
  TBWThread(bool lowPriority, TOnDone onDone);

  bool IsFinished() const { return finished_; }
  // Waits up to `wait` for IsFinished and returns it; wakes the moment the work has ended, so
  // an owner that polls its worker at intervals does not lose the rest of an interval. On the
  // window thread it pumps the dispatcher instead (the worker's last step runs there).
  bool WaitFinished(std::chrono::milliseconds wait) const;
  bool StopRequested() const { return stop_requested_; }
  // The message of the last failed step; read by the owner after IsFinished.
  WideString ErrorText() const;

  // Window-thread steps; a worker reaches them only through the Sync* calls below.
  // A worker that overrides DoDone overrides HasDoneStep too, or its DoDone is never reached.
  virtual void DoDone();
  virtual void ReportAccountState();
  virtual void AskRetry();

 protected:
  // The concrete worker's work. Exceptions are caught; the clean-up (Finished, then DoDone on
  // the window thread) runs whatever happened.
  virtual void Run() = 0;
  void Execute() final;

  void SyncReportAccountState();
  void SyncAskRetry();
  void SetErrorText(const WideString& text);
  void SetStopRequested(bool value) { stop_requested_ = value; }
  void DetachOnDone();
  // Whether the end has a window-thread step to run: a completion callback was given, or the
  // worker has a DoDone of its own. Without one the end does not hop to the window thread
  // (a service call per file would otherwise wait for the window thread twice).
  virtual bool HasDoneStep() const { return done_step_given_; }

  // The step loop every worker follows: run `step`; report the account state; on success or
  // on a result that ends the work without a question leave; otherwise put the step's error
  // into ErrorText and ask whether to retry. An exception ends the loop with `generalError`.
  // Returns true when the step succeeded.
  bool RunStepLoop(const std::function<TStepResult(WideString& error)>& step,
                   const WideString& generalError);

 private:
  TOnDone on_done_;
  const bool done_step_given_;
  std::atomic<bool> finished_{false};
  mutable std::mutex finished_lock_;
  mutable std::condition_variable finished_signal_;
  // Set while the window thread waits in WaitFinished: the end then wakes its pumping.
  mutable bool window_waits_finished_ = false;
  std::atomic<bool> stop_requested_{false};
  mutable std::mutex error_lock_;
  WideString error_text_;
};

// The server session's "show the pending message or account state" step, installed by the
// session layer; answers whether the work may go on. Without one, work goes on.
// `pending` (optional, called on the worker's own thread) answers whether the step has anything
// to show: when it says no, a worker does not hand the step to the window thread at all, which
// would cost a round trip between threads after every call to the service.
void SetAccountStateReporter(std::function<bool()> reporter, std::function<bool()> pending = nullptr);

class TWaitThread : public TPlatformThread {
 public:
  bool IsDone() const { return done_; }

 protected:
  // Set by the run method in its final clean-up, whatever happened.
  void SetDone() { done_ = true; }

 private:
  std::atomic<bool> done_{false};
};

// True at once for no thread or a Done one; otherwise waits in 100 ms steps until Done or the
// time since the call exceeds `milliseconds`, and returns Done.
bool WaitDone(TWaitThread* thread, uint32_t milliseconds);
