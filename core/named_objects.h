#pragma once
// Named events and mutexes shared between the system's processes. The global variants only
// prefix the name with "Global\".

#include <cstdint>
#include <memory>
#include <string>

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class TEvent {
 public:
  explicit TEvent(const std::string& name);  // opens, else creates (manual reset, not set)
  virtual ~TEvent();
  bool Wait(uint32_t milliseconds);  // true when signalled
  void Set();
  void Reset();
  const std::string& Name() const;
  // (implementation detail left to the implementer)
};

class TGlobalEvent : public TEvent {
 public:
  explicit TGlobalEvent(const std::string& name);
};

class TMutex {
 public:
  explicit TMutex(const std::string& name);
  virtual ~TMutex();  // releases when owned
  bool Wait(uint32_t milliseconds);  // true when acquired (an abandoned mutex counts)
  bool TryLock();                    // true when the mutex was free; releases at once
  void Release();
  // (implementation detail left to the implementer)
};

class TGlobalMutex : public TMutex {
 public:
  explicit TGlobalMutex(const std::string& name);
};

void SignalEvent(const std::string& name);
bool IsLockFree(const std::string& name);
void PostToTray(const std::string& message, uint32_t wParam = 0);  // "" means "BWWM_RefreshTray"
bool TrayIsRunning();
