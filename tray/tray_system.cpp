/*
 * Passes each TTraySystem question straight to the machine's own functions: the clock, the tick,
 * processor times, the power source, the named locks and events, starting the main program,
 * opening an address and the log. Only the idle time keeps state, so that its source is logged
 * once per change.
 */
#include "tray/tray_system.h"

#include "core/log.h"
#include "core/named_objects.h"
#include "core/programs.h"
#include "platform/process.h"

TSystemTray::TSystemTray() = default;

TDateTime TSystemTray::Now() { return ::Now(); }

uint64_t TSystemTray::TickMs() { return platform::MonotonicTickMs(); }

bool TSystemTray::ReadCpuTimes(platform::CpuTimes& times) { return platform::ReadCpuTimes(times); }

platform::PowerSource TSystemTray::PowerSource() { return platform::ReadPowerSource(); }

std::optional<uint64_t> TSystemTray::UserIdleMs() {
  // idle_reported_ starts false, so the first call logs even when no source answers; after that a
  // line appears only when LastSource() differs from the one last seen.
  const std::optional<uint64_t> idle = idle_.IdleMilliseconds();
  // Say which source the idle time comes from, and when none can tell, once per change.
  if (!idle_reported_ || idle_.LastSource() != idle_source_) {
    idle_reported_ = true;
    idle_source_ = idle_.LastSource();
    if (idle_source_.empty()) {
      LogWarning("No source tells the user's idle time (no X screen saver, GNOME idle monitor or "
                 "logind idle hint): automatic backups start only after two days without one");
    } else {
      LogInfo("User idle time from the " + idle_source_);
    }
  }
  return idle;
}

bool TSystemTray::IsLockFree(const std::string& name) { return ::IsLockFree(name); }

void TSystemTray::SignalEvent(const std::string& name, uint32_t pauseMs) { ::SignalEvent(name, pauseMs); }

bool TSystemTray::StartMain(const std::vector<std::string>& args) { return StartBW(args); }

bool TSystemTray::OpenUrl(const std::string& url) { return platform::ShellOpen(url); }

void TSystemTray::Log(const std::string& line) { LogInfo(line); }
