/*
 * Keeps the process's dispatcher in an atomic pointer and routes the free functions through it.
 * The headless dispatcher hands each call from another thread to the main thread as a Pending
 * record on the caller's stack. The caller queues it and blocks until ProcessPending on the main
 * thread runs the call, marks it done and passes back any exception.
 */
#include "core/dispatcher.h"

#include <atomic>
#include <exception>

namespace {
std::atomic<TDispatcher*> g_dispatcher{nullptr};
std::mutex g_inline_lock;
}  // namespace

TDispatcher* MainDispatcher() { return g_dispatcher.load(); }

void SetMainDispatcher(TDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }

void RunOnMainThread(const std::function<void()>& call) {
  if (TDispatcher* d = MainDispatcher()) {
    d->RunOnMainThread(call);
    return;
  }
  // Without a dispatcher the call runs on the calling thread, under one process-wide lock so that
  // calls never overlap.
  std::lock_guard<std::mutex> hold(g_inline_lock);
  call();
}

void PumpOrSleep(std::chrono::milliseconds wait) {
  TDispatcher* d = MainDispatcher();
  if (d && d->IsMainThread()) {
    d->ProcessPending(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

struct THeadlessDispatcher::Pending {
  const std::function<void()>* call;
  std::exception_ptr error;
  bool done = false;
  std::condition_variable finished;
};

THeadlessDispatcher::THeadlessDispatcher() : main_thread_(std::this_thread::get_id()) {}

THeadlessDispatcher::~THeadlessDispatcher() {
  // Nobody may be left waiting for a window thread that is going away.
  ProcessPending(std::chrono::milliseconds(0));
}

bool THeadlessDispatcher::IsMainThread() const {
  return std::this_thread::get_id() == main_thread_;
}

void THeadlessDispatcher::RunOnMainThread(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  // The record lives on this stack, and this thread does not return until done is set, so the
  // pointer stays valid while it is in the queue.
  Pending pending;
  pending.call = &call;
  std::unique_lock<std::mutex> hold(lock_);
  queue_.push_back(&pending);
  queued_.notify_all();
  // Waiting releases lock_, which lets the main thread take the record from the queue.
  pending.finished.wait(hold, [&] { return pending.done; });
  if (pending.error) std::rethrow_exception(pending.error);
}

void THeadlessDispatcher::Wake() {
  std::lock_guard<std::mutex> hold(lock_);
  woken_ = true;
  queued_.notify_all();
}

void THeadlessDispatcher::ProcessPending(std::chrono::milliseconds wait) {
  if (!IsMainThread()) return;
  std::unique_lock<std::mutex> hold(lock_);
  // The drain waits only when nothing is queued and no Wake is pending; a wait of zero just
  // drains.
  if (queue_.empty() && !woken_ && wait.count() > 0) {
    queued_.wait_for(hold, wait, [&] { return !queue_.empty() || woken_; });
  }
  // Clearing the flag means one Wake ends one wait.
  woken_ = false;
  while (!queue_.empty()) {
    Pending* pending = queue_.front();
    queue_.pop_front();
    // The lock is released while the call runs so that workers can queue more calls meanwhile;
    // those are run in this same drain.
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

// The previous dispatcher is restored on destruction, so nested scopes unwind in order.
TScopedHeadlessDispatcher::TScopedHeadlessDispatcher() : previous_(MainDispatcher()) {
  SetMainDispatcher(&dispatcher_);
}

TScopedHeadlessDispatcher::~TScopedHeadlessDispatcher() { SetMainDispatcher(previous_); }
