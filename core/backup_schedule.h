#pragma once
// The backup schedule as a user sets it without the window (bwcmd): stored the way the tray
// reads it, so that it fires, and put into words.

#include <string>

#include "core/settings.h"

struct TScheduleChoice {
  enum class TKind {
    Daily,    // at a set time of day, every day
    Weekly,   // ... every 7 days
    Monthly,  // ... every 30 days
    Idle,     // automatic: when the computer is idle, at least every 2 days
    Manual,   // only when asked for
    Off,      // backups switched off: the tray starts none
    On,       // backups switched on again, with the schedule stored before
  };
  TKind Kind = TKind::On;
  int Hour = 12;  // Daily, Weekly, Monthly
  int Minute = 0;
  bool Battery = false;  // Idle: also on battery power
};

// Stores the choice (SCHEDULE_TYPE, SCHEDULE_INTERVAL, SCHEDULE_TIME, SCHEDULE_BATTERY) and
// switches backups on (SCHEDULE_ENABLED "1") or, for Off, off, leaving the schedule as it was;
// then tells a running tray to read it again. False when the settings cannot be written.
bool StoreSchedule(const TScheduleChoice& choice);

// "daily at 14:00", "weekly at 09:30", "monthly at 23:05", "when the computer is idle" (with
// " (also on battery)"), "manual only", from the settings' schedule.
std::string ScheduleText(const TBWSettings& settings);
