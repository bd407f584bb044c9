#include "core/threads.h"

#include "core/dispatcher.h"
#include "core/log.h"
#include "core/message_box.h"
#include "core/translate.h"
#include "platform/thread_priority.h"

// ---- TPlatformThread ---------------------------------------------------------------------

TPlatformThread::TPlatformThread() = default;

TPlatformThread::~TPlatformThread() {
  // Owners free workers through TThreadDeleter, which waits first; this is the last guard.
  if (thread_.joinable()) {
    Terminate();
    thread_.join();
  }
}

void TPlatformThread::Start() {
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (started_) return;
    started_ = true;
  }
  thread_ = std::thread([this] { ThreadMain(nullptr); });
}

void StartFreeOnTerminateImpl(std::unique_ptr<TPlatformThread> thread) {
  {
    std::lock_guard<std::mutex> hold(thread->state_lock_);
    thread->started_ = true;
  }
  // The object may be gone as soon as the thread runs, so nothing here touches it afterwards.
  std::thread([owned = std::move(thread)]() mutable {
    TPlatformThread* raw = owned.get();
    raw->ThreadMain(std::move(owned));
  }).detach();
}

void TPlatformThread::ThreadMain(std::unique_ptr<TPlatformThread> self) {
  try {
    ThreadStarted();
    Execute();
  } catch (...) {
    BW_LOG_CAUGHT();
    // A run method reports its own failures; nothing may escape a thread.
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    ended_ = true;
    wake = window_waits_;
  }
  ended_signal_.notify_all();
  // The window thread pumping its queue in WaitForEnd would otherwise sleep out its wait: the
  // end of a thread queues no call.
  if (wake) {
    if (TDispatcher* dispatcher = MainDispatcher()) dispatcher->Wake();
  }
  // A free-on-terminate thread is freed here, on its own way out.
  self.reset();
}

bool TPlatformThread::Ended() const {
  std::lock_guard<std::mutex> hold(state_lock_);
  return !started_ || ended_;
}

bool TPlatformThread::WaitForEndQuietly(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(state_lock_);
  return ended_signal_.wait_for(hold, wait, [&] { return !started_ || ended_; });
}

bool TPlatformThread::WaitForEnd(std::chrono::milliseconds wait) {
  TDispatcher* dispatcher = MainDispatcher();
  if (!dispatcher || !dispatcher->IsMainThread()) return WaitForEndQuietly(wait);
  const auto until = std::chrono::steady_clock::now() + wait;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    window_waits_ = true;
  }
  bool ended = false;
  for (;;) {
    if (Ended()) {
      ended = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    // The thread's end wakes this wait (ThreadMain), as does any call it hands over.
    dispatcher->ProcessPending(std::chrono::ceil<std::chrono::milliseconds>(until - now));
  }
  std::lock_guard<std::mutex> hold(state_lock_);
  window_waits_ = false;
  return ended;
}

void TPlatformThread::TerminateAndWait() {
  Terminate();
  while (!WaitForEnd(std::chrono::milliseconds(50))) {
  }
  if (thread_.joinable()) thread_.join();
}

void TThreadDeleter::operator()(TPlatformThread* thread) const {
  if (!thread) return;
  thread->TerminateAndWait();
  delete thread;
}

// ---- TBWSilentThread ---------------------------------------------------------------------

TBWSilentThread::TBWSilentThread(bool lowPriority) { SetLowPriority(lowPriority); }

void TBWSilentThread::SetLowPriority(bool value) {
  std::lock_guard<std::mutex> hold(priority_lock_);
  if (value == low_priority_) return;
  low_priority_ = value;
  // Before the thread runs there is nothing to change yet; ThreadStarted applies the value.
  if (tid_ != 0) ApplyPriority(tid_, value);
}

void TBWSilentThread::ThreadStarted() {
  std::lock_guard<std::mutex> hold(priority_lock_);
  tid_ = platform::CurrentThreadId();
  if (low_priority_) ApplyPriority(tid_, true);
}

void TBWSilentThread::ApplyPriority(platform::ThreadId tid, bool low) {
  platform::SetThreadLowPriority(tid, low);
}

// ---- TBWThread ---------------------------------------------------------------------------

namespace {
std::mutex g_reporter_lock;
std::function<bool()> g_account_state_reporter;
std::function<bool()> g_account_state_pending;
}  // namespace

void SetAccountStateReporter(std::function<bool()> reporter, std::function<bool()> pending) {
  std::lock_guard<std::mutex> hold(g_reporter_lock);
  g_account_state_pending = reporter ? std::move(pending) : nullptr;
  g_account_state_reporter = std::move(reporter);
}

TBWThread::TBWThread(bool lowPriority, TOnDone onDone)
    : TBWSilentThread(lowPriority),
      on_done_(std::move(onDone)),
      done_step_given_(static_cast<bool>(on_done_)) {}

WideString TBWThread::ErrorText() const {
  std::lock_guard<std::mutex> hold(error_lock_);
  return error_text_;
}

void TBWThread::SetErrorText(const WideString& text) {
  std::lock_guard<std::mutex> hold(error_lock_);
  error_text_ = text;
}

void TBWThread::DetachOnDone() {
  RunOnMainThread([this] { on_done_ = nullptr; });
}

void TBWThread::DoDone() {
  if (!on_done_) return;
  try {
    on_done_(*this);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

void TBWThread::ReportAccountState() {
  try {
    std::function<bool()> reporter;
    {
      std::lock_guard<std::mutex> hold(g_reporter_lock);
      reporter = g_account_state_reporter;
    }
    if (reporter && !reporter()) stop_requested_ = true;
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

void TBWThread::AskRetry() {
  try {
    // The error text comes from an exception or the service: shown as it reads, never as markup.
    const int answer = ShowMessageBox(Translate("Warning", u"Warning!"), HtmlEscape(ErrorText()),
                                      Translate("Retry", u"Retry"), 1, nullptr, std::string(),
                                      Translate("Cancel", u"Cancel"));
    stop_requested_ = answer != 1;
  } catch (...) {
    BW_LOG_CAUGHT();
    stop_requested_ = true;
  }
}

void TBWThread::SyncReportAccountState() {
  try {
    std::function<bool()> pending;
    {
      std::lock_guard<std::mutex> hold(g_reporter_lock);
      pending = g_account_state_pending;
    }
    if (pending && !pending()) return;
    RunOnMainThread([this] { ReportAccountState(); });
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

void TBWThread::SyncAskRetry() {
  try {
    RunOnMainThread([this] { AskRetry(); });
  } catch (...) {
    BW_LOG_CAUGHT();
    stop_requested_ = true;
  }
}

bool TBWThread::WaitFinished(std::chrono::milliseconds wait) const {
  TDispatcher* dispatcher = MainDispatcher();
  if (dispatcher && dispatcher->IsMainThread()) {
    {
      std::lock_guard<std::mutex> hold(finished_lock_);
      if (finished_) return true;
      window_waits_finished_ = true;
    }
    // The end wakes this wait: by the DoDone hop, or by Execute when there is no hop.
    dispatcher->ProcessPending(wait);
    std::lock_guard<std::mutex> hold(finished_lock_);
    window_waits_finished_ = false;
    return finished_;
  }
  std::unique_lock<std::mutex> hold(finished_lock_);
  return finished_signal_.wait_for(hold, wait, [this] { return finished_.load(); });
}

void TBWThread::Execute() {
  try {
    Run();
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  bool windowWaits = false;
  {
    std::lock_guard<std::mutex> hold(finished_lock_);
    finished_ = true;
    windowWaits = window_waits_finished_;
  }
  finished_signal_.notify_all();
  if (!HasDoneStep()) {
    // Nothing to run on the window thread, but a window thread pumping in WaitFinished would
    // otherwise sleep out its wait.
    if (windowWaits) {
      if (TDispatcher* dispatcher = MainDispatcher()) dispatcher->Wake();
    }
    return;
  }
  try {
    RunOnMainThread([this] { DoDone(); });
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

bool TBWThread::RunStepLoop(const std::function<TStepResult(WideString& error)>& step,
                            const WideString& generalError) {
  for (;;) {
    if (Terminated()) return false;
    WideString error;
    TStepResult result;
    try {
      result = step(error);
    } catch (...) {
      BW_LOG_CAUGHT();
      SetErrorText(generalError);
      return false;
    }
    SyncReportAccountState();
    if (result == TStepResult::Success) return true;
    if (result == TStepResult::EndWithoutQuestion) {
      if (!error.empty()) SetErrorText(error);
      return false;
    }
    stop_requested_ = false;
    SetErrorText(error.empty() ? generalError : error);
    SyncAskRetry();
    if (stop_requested_) return false;
  }
}

// ---- TWaitThread -------------------------------------------------------------------------

bool WaitDone(TWaitThread* thread, uint32_t milliseconds) {
  try {
    if (!thread || thread->IsDone()) return true;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(milliseconds);
    for (;;) {
      thread->WaitForEndQuietly(std::chrono::milliseconds(100));
      if (thread->IsDone()) return true;
      if (std::chrono::steady_clock::now() - start > limit) return thread->IsDone();
      if (thread->Ended()) {
        // The run method has returned without its clean-up; waiting longer cannot help,
        // but the caller asked for the full time.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}
