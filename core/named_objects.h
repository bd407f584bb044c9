#pragma once
// Named events and mutexes shared between the system's processes, and the small helpers every
// program uses to reach them and the tray. The global variants only prefix the name with
// "Global\" (kGlobalPrefix). Names are listed in core/ipc_names.h.
//
// A failure to open or create leaves an object without a handle: its waits fail, Set, Reset
// and Release do nothing. No member throws.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ipc_names.h"

namespace platform {
class NamedEvent;
class NamedMutex;
}  // namespace platform

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A manual-reset event. The first opener of a name creates it unsignalled; when the last
// holder closes it, a signal still set is lost.
class TEvent {
 public:
  explicit TEvent(const std::string& name);  // opens, else creates (manual reset, not set)
  virtual ~TEvent();                         // closes the handle
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  bool Wait(uint32_t milliseconds);  // true when signalled (kInfinite: no time limit)
  void Set();
  void Reset();
  const std::string& Name() const;
  bool HasHandle() const;

 private:
  std::string name_;
  std::unique_ptr<platform::NamedEvent> handle_;
};

class TGlobalEvent : public TEvent {
 public:
  explicit TGlobalEvent(const std::string& name);
};

// A mutex owned by the thread that waited for it. The owning thread may wait again (each wait
// needs its own Release); Release on any other thread does nothing. A mutex whose owner ended
// without releasing (thread ended, process died) is taken by the next waiter.
class TMutex {
 public:
  explicit TMutex(const std::string& name);  // opens, else creates (not owned)
  virtual ~TMutex();  // releases what this object took, when called on the owning thread
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  bool Wait(uint32_t milliseconds);  // true when acquired (an abandoned mutex counts)
  // Waits 0 ms and, when acquired, releases at once: true when the mutex was free. The
  // owning thread itself finds its own mutex free, as with a recursive kernel mutex.
  bool TryLock();
  void Release();
  bool Owned() const;  // this object holds at least one take on the calling thread
  const std::string& Name() const;
  bool HasHandle() const;

 private:
  std::string name_;
  std::unique_ptr<platform::NamedMutex> handle_;
};

class TGlobalMutex : public TMutex {
 public:
  explicit TGlobalMutex(const std::string& name);
};

// Sets the global event `name`, keeps it open for `pauseMs` so that a receiver polling it can
// see the signal, then closes it. Pauses: kSignalPauseMs normally, kStopSignalPauseMs after
// the stop events, kUpdaterSignalPauseMs in the updater.
void SignalEvent(const std::string& name, uint32_t pauseMs = kSignalPauseMs);
// Sets all the events, pauses once, closes them all (the stop routine's form).
void SignalEvents(const std::vector<std::string>& names, uint32_t pauseMs);

// True when the global mutex `name` could be taken at once; errors count as not free.
bool IsLockFree(const std::string& name);

// Posts `message` with `wParam` to the tray; "" means kMsgRefreshTray. Returns at once and does
// nothing when no tray runs.
void PostToTray(const std::string& message, uint32_t wParam = 0);

// True when a tray runs ("a window of class BWTray exists"): it listens on its channel, or it
// has started and holds the tray lock but is still getting ready.
bool TrayIsRunning();
