#pragma once
// The backup scheduler: decides, each time the tray asks, whether a backup is due, and keeps
// the last and next scheduled start in the registry for the main program to show.
//
// Two kinds of schedule (SCHEDULE_TYPE): at a set time of day every 1, 7 or 30 days (1), where
// a start that could not be taken at its time (the computer off, the tray just started, the
// main window open) is made up as soon as it can be that day; or automatic (0): when the
// computer is idle (no input for 5 minutes, processor load under 10 % over the last 5
// minutes), on mains power unless battery starts are allowed, at most once an hour, not again
// while nobody has used the computer since the last automatic start, and at once after 2 days
// without a backup. Manual only (2) is never due.

#include <cstdint>
#include <list>

#include "core/date_time.h"
#include "core/settings.h"
#include "platform/system_status.h"
#include "tray/tray_system.h"

// One processor-load sample: the load (0 to 1) over `milliseconds`.
struct TCPUUsage {
  double Usage = 0;
  uint32_t Milliseconds = 0;
};

class TBWScheduler {
 public:
  // The load window the average covers and the idle time an automatic backup waits for.
  static constexpr uint32_t kLoadWindowMs = 300000;
  static constexpr uint64_t kIdleThresholdMs = 300000;
  static constexpr double kIdleLoadLimit = 0.1;

  // `settings` are the tray's loaded settings; the scheduler reads the schedule from them and
  // keeps their LAST_BACKUP, LAST_SCHEDULED_BACKUP and NEXT_SCHEDULED_BACKUP up to date.
  // Computes the next start at once.
  TBWScheduler(TTraySystem& system, TBWSettings& settings);

  // Whether a backup is due now (with the side effects of recording it).
  bool IsDue();
  // Recomputes and stores the next scheduled start; tells the main program to show it.
  void ComputeNext();

  bool OnBattery();
  uint64_t LastInputTick();
  // One load sample, folded into the average of the last 5 minutes. The first interval begins
  // when the scheduler is made (or at the first reading that works), never at boot.
  double CpuUsage();

  const std::list<TCPUUsage>& Samples() const { return samples_; }

 private:
  bool IsDueAtSetTime();
  bool IsDueAutomatic();
  int64_t IntervalDays() const;
  // Takes the reading the next sample is measured from; false when none can be read.
  bool TakeCpuBaseline();

  TTraySystem& system_;
  TBWSettings& settings_;
  platform::CpuTimes previous_{};
  bool has_baseline_ = false;
  uint64_t previous_tick_ = 0;
  std::list<TCPUUsage> samples_;  // newest first
  TDateTime last_idle_check_ = 0;
};
