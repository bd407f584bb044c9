#pragma once
// The texts of the backup page that depend on the clock: how long ago the last backup was and
// when the next one comes. Pure functions of their inputs, so they are tested without a clock.

#include <cstdint>

#include "core/date_time.h"
#include "platform/text.h"

// "None" for no backup (0) or one in the future; else whole minutes, hours or calendar days.
// Minutes and days count boundaries crossed (a backup at 23:50 seen at 00:10 is 20 minutes and,
// once a day has passed, the calendar decides between "1 day" and "2 days"); hours count the
// whole hours elapsed, so 1 hour 30 minutes is always "1 hour ago".
WideString LastBackupText(TDateTime lastBackup, TDateTime now);

struct TNextBackupView {
  WideString Text;
  bool ScheduleButtonEnabled = false;
};
// Backups off: "Disabled" and the schedule button off. Otherwise the next backup's time (today)
// or date and time (another day), or for an unknown next backup "Automatic" (type 0) or "Not
// scheduled" (types 1, 2).
TNextBackupView NextBackupText(bool backupsOn, TDateTime nextBackup, uint8_t scheduleType,
                               TDateTime now);

// Whole days since 1899-12-30 (the calendar day of a date-time) and whole minutes since then.
int64_t WholeDays(TDateTime value);
int64_t WholeMinutes(TDateTime value);
