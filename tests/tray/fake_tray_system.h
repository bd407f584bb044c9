#pragma once
// A tray system that records what the tray does and answers from fields the test sets: the
// clock, processor times, power, idle time and which global locks are held.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "tray/tray_app.h"
#include "tray/tray_system.h"

class FakeTraySystem : public TTraySystem {
 public:
  TDateTime now = 0;
  uint64_t tick = 10 * 86400000ull;  // the machine has been up ten days
  platform::CpuTimes cpu{};
  bool cpuReadable = true;
  platform::PowerSource power = platform::PowerSource::Mains;
  std::optional<uint64_t> idleMs;  // nothing: no idle source answers
  std::set<std::string> held;      // global mutexes someone else holds
  std::vector<std::pair<std::string, uint32_t>> signals;
  std::vector<std::vector<std::string>> starts;
  std::vector<std::string> opened;
  std::vector<std::string> logs;

  // Lets `ms` pass with the processors busy `load` of the time (user time; the rest idle).
  void Pass(uint64_t ms, double load = 0) {
    now = DateTimeOfMilliseconds(MillisecondsOf(now) + static_cast<int64_t>(ms));
    tick += ms;
    const uint64_t busy = static_cast<uint64_t>(static_cast<double>(ms) * load + 0.5);
    cpu.user += busy;
    cpu.idle += ms - busy;
    cpu.kernel += ms - busy;  // kernel time includes the idle time
  }

  bool Signalled(const std::string& name) const {
    for (const auto& s : signals)
      if (s.first == name) return true;
    return false;
  }

  TDateTime Now() override { return now; }
  uint64_t TickMs() override { return tick; }
  bool ReadCpuTimes(platform::CpuTimes& times) override {
    if (cpuReadable) times = cpu;
    return cpuReadable;
  }
  platform::PowerSource PowerSource() override { return power; }
  std::optional<uint64_t> UserIdleMs() override { return idleMs; }
  bool IsLockFree(const std::string& name) override { return held.count(name) == 0; }
  void SignalEvent(const std::string& name, uint32_t pauseMs) override { signals.emplace_back(name, pauseMs); }
  bool StartMain(const std::vector<std::string>& args) override {
    starts.push_back(args);
    return true;
  }
  bool OpenUrl(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  void Log(const std::string& line) override { logs.push_back(line); }
};

// A local date-time from its parts (the tests' clock).
inline TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  TDateTime value = 0;
  TryEncodeDateTime(year, month, day, hour, minute, second, 0, value);
  return value;
}
