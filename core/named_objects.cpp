/*
 * Wraps the platform's named event and mutex so that a failure to open them leaves a null handle
 * instead of an exception, and each member tests that handle first. The free helpers either create
 * short-lived global objects per call or forward to the platform tray channel. They catch and log
 * every exception, reporting failure as false or doing nothing.
 */
#include "core/named_objects.h"

#include <chrono>
#include <thread>

#include "core/log.h"
#include "platform/named_event.h"
#include "platform/named_mutex.h"
#include "platform/tray_channel.h"

static_assert(kInfinite == platform::kWaitForever, "one meaning of 'no time limit'");

// A handle the platform reports invalid is dropped as well, so a thrown error and an invalid
// handle end the same way: HasHandle is false and every operation is inert.
TEvent::TEvent(const std::string& name) : name_(name) {
  try {
    handle_ = std::make_unique<platform::NamedEvent>(name);
    if (!handle_->Valid()) handle_.reset();
  } catch (...) {
    BW_LOG_CAUGHT();
    handle_.reset();
  }
}

TEvent::~TEvent() = default;

bool TEvent::Wait(uint32_t milliseconds) { return handle_ && handle_->Wait(milliseconds); }

void TEvent::Set() {
  if (handle_) handle_->Set();
}

void TEvent::Reset() {
  if (handle_) handle_->Reset();
}

const std::string& TEvent::Name() const { return name_; }

bool TEvent::HasHandle() const { return handle_ != nullptr; }

TGlobalEvent::TGlobalEvent(const std::string& name) : TEvent(kGlobalPrefix + name) {}

TMutex::TMutex(const std::string& name) : name_(name) {
  try {
    handle_ = std::make_unique<platform::NamedMutex>(name);
    if (!handle_->Valid()) handle_.reset();
  } catch (...) {
    BW_LOG_CAUGHT();
    handle_.reset();
  }
}

TMutex::~TMutex() = default;  // the platform object gives back this object's takes

bool TMutex::Wait(uint32_t milliseconds) {
  if (!handle_) return false;
  const auto result = handle_->Wait(milliseconds);
  // A timeout and any other outcome give false. After Abandoned the caller owns the mutex and must
  // Release it like any other take.
  return result == platform::MutexWait::Acquired || result == platform::MutexWait::Abandoned;
}

bool TMutex::TryLock() {
  // Released again before returning, so the caller never holds the mutex afterwards.
  if (!Wait(0)) return false;
  Release();
  return true;
}

void TMutex::Release() {
  if (handle_) handle_->Release();
}

bool TMutex::Owned() const { return handle_ && handle_->OwnedByCurrentThread(); }

const std::string& TMutex::Name() const { return name_; }

bool TMutex::HasHandle() const { return handle_ != nullptr; }

TGlobalMutex::TGlobalMutex(const std::string& name) : TMutex(kGlobalPrefix + name) {}

void SignalEvents(const std::vector<std::string>& names, uint32_t pauseMs) {
  try {
    // If creating or setting one event throws, the pause is skipped and the events created so far
    // are closed as the vector is destroyed during unwinding.
    std::vector<std::unique_ptr<TGlobalEvent>> events;
    for (const auto& name : names) {
      events.push_back(std::make_unique<TGlobalEvent>(name));
      events.back()->Set();
    }
    // The receivers poll; the events must stay open until they have looked, because closing
    // the last handle clears the signal.
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  } catch (...) {
    BW_LOG_CAUGHT();
    // A signal that cannot be sent is lost, as one sent while nobody listens.
  }
}

void SignalEvent(const std::string& name, uint32_t pauseMs) { SignalEvents({name}, pauseMs); }

bool IsLockFree(const std::string& name) {
  try {
    // The mutex object lives only for this call, and its destruction closes the handle.
    TGlobalMutex mutex(name);
    return mutex.TryLock();
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

void PostToTray(const std::string& message, uint32_t wParam) {
  try {
    platform::SendToTray(message.empty() ? kMsgRefreshTray : message, wParam);
  } catch (...) {
    BW_LOG_CAUGHT();
    // Fire and forget: a tray that cannot be reached simply misses the notice.
  }
}

bool TrayIsRunning() {
  try {
    return platform::TrayRunning();
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}
