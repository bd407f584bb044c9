#pragma once
// What the tray's logic needs from the machine and the other processes, behind one interface,
// so the scheduler and the tray application run headless under tests with a clock and readings
// of their own. TSystemTray is the real implementation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "platform/system_status.h"
#include "platform/user_idle.h"

class TTraySystem {
 public:
  virtual ~TTraySystem() = default;

  // Local wall-clock time and a monotonic millisecond tick.
  virtual TDateTime Now() = 0;
  virtual uint64_t TickMs() = 0;

  // Cumulative processor times; false when they cannot be read.
  virtual bool ReadCpuTimes(platform::CpuTimes& times) = 0;
  virtual platform::PowerSource PowerSource() = 0;
  // Milliseconds since the user's last input; nothing when no source can tell.
  virtual std::optional<uint64_t> UserIdleMs() = 0;

  // The global named objects shared with the main program.
  virtual bool IsLockFree(const std::string& name) = 0;
  // Sets the global event, keeps it open `pauseMs` for the receiver to see it, closes it.
  virtual void SignalEvent(const std::string& name, uint32_t pauseMs) = 0;

  // Starts the main program with `args` when its file exists; false when nothing started.
  virtual bool StartMain(const std::vector<std::string>& args) = 0;
  // Hands a web address to the desktop's browser.
  virtual bool OpenUrl(const std::string& url) = 0;

  // One line for the diagnostic log.
  virtual void Log(const std::string& line) = 0;
};

// The machine itself: the wall clock, /proc, /sys, the idle sources, the runtime folder's
// named objects, the program folder's main program, xdg-open and the diagnostic log.
class TSystemTray : public TTraySystem {
 public:
  TSystemTray();
  TDateTime Now() override;
  uint64_t TickMs() override;
  bool ReadCpuTimes(platform::CpuTimes& times) override;
  platform::PowerSource PowerSource() override;
  std::optional<uint64_t> UserIdleMs() override;
  bool IsLockFree(const std::string& name) override;
  void SignalEvent(const std::string& name, uint32_t pauseMs) override;
  bool StartMain(const std::vector<std::string>& args) override;
  bool OpenUrl(const std::string& url) override;
  void Log(const std::string& line) override;

 private:
  platform::UserIdleReader idle_;
  std::string idle_source_;  // the source that answered last, to log a change once
  bool idle_reported_ = false;
};
