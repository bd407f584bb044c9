#pragma once
// Readings of the machine's state that the backup scheduler bases its decisions on: the
// processors' cumulative times, a monotonic millisecond tick and the power source. Each
// reading takes the root it reads from, so tests can hand in a tree of their own.

#include <cstdint>
#include <string>

namespace platform {

// Cumulative processor times of the whole machine since boot, in the kernel's clock ticks.
// As on the system this was first written for, kernel time includes the idle time.
struct CpuTimes {
  uint64_t idle = 0;    // idle + iowait
  uint64_t kernel = 0;  // system + irq + softirq + steal + idle (as above)
  uint64_t user = 0;    // user + nice (guest time is already counted in user and nice)
};

inline constexpr const char* kDefaultProcRoot = "/proc";
inline constexpr const char* kDefaultPowerSupplyRoot = "/sys/class/power_supply";

// Reads the aggregate "cpu" line of <procRoot>/stat. False, with `times` unchanged, when the
// file cannot be read or the line is damaged.
bool ReadCpuTimes(CpuTimes& times, const std::string& procRoot = kDefaultProcRoot);

// Milliseconds of a clock that never jumps (CLOCK_MONOTONIC: the time since boot, without the
// time spent suspended). Never wraps in practice.
uint64_t MonotonicTickMs();

// Seconds since the machine started, time spent suspended included (CLOCK_BOOTTIME): how
// long "until the computer restarts" has lasted so far.
double SecondsSinceBoot();

enum class PowerSource {
  Mains,    // an external supply is online
  Battery,  // no supply online and every system battery is discharging
  Unknown,  // nothing to tell (no supply information, or batteries charging or full)
};

// The power source from <root>/*/type, online, status and scope: a "Mains" or "USB" supply
// whose "online" is 1 means mains; otherwise, when the machine has system batteries (type
// "Battery", scope not "Device", so a wireless mouse's battery does not count) and all of them
// report "Discharging", battery; anything else is unknown. Callers count unknown as mains.
PowerSource ReadPowerSource(const std::string& root = kDefaultPowerSupplyRoot);

}  // namespace platform
