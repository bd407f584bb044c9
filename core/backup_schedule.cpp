/*
 * Writes a schedule choice as the SCHEDULE_* values under the current user's application key, then
 * sets SCHEDULE_ENABLED and posts a refresh to the tray. ScheduleText reads the same values back
 * from the settings and puts them into words. The three set-time kinds share one helper and differ
 * only in the interval they store, 0, 1 or 2, which ScheduleText maps back to daily, weekly and
 * monthly.
 */
#include "core/backup_schedule.h"

#include <cmath>
#include <cstdio>

#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"

namespace {

constexpr THive kCU = THive::CurrentUser;

// SCHEDULE_TYPE and SCHEDULE_INTERVAL values.
constexpr uint32_t kTypeIdle = 0;
constexpr uint32_t kTypeSetTime = 1;
constexpr uint32_t kTypeManual = 2;

bool StoreSetTime(uint32_t interval, const TScheduleChoice& choice) {
  // The time of day as a fraction of a day: 14:30 gives 870 / 1440, about 0.604.
  const TDateTime time = (choice.Hour * 60 + choice.Minute) / 1440.0;
  return WriteNumber(kCU, kAppKey, regname::kScheduleType, kTypeSetTime) &&
         WriteNumber(kCU, kAppKey, regname::kScheduleInterval, interval) &&
         WriteDateTime(kCU, kAppKey, regname::kScheduleTime, time);
}

}  // namespace

bool StoreSchedule(const TScheduleChoice& choice) {
  using TKind = TScheduleChoice::TKind;
  bool stored = true;
  switch (choice.Kind) {
    case TKind::Daily: stored = StoreSetTime(0, choice); break;
    case TKind::Weekly: stored = StoreSetTime(1, choice); break;
    case TKind::Monthly: stored = StoreSetTime(2, choice); break;
    case TKind::Idle:
      stored = WriteNumber(kCU, kAppKey, regname::kScheduleType, kTypeIdle) &&
               WriteText(kCU, kAppKey, regname::kScheduleBattery, choice.Battery ? "1" : "0");
      break;
    case TKind::Manual: stored = WriteNumber(kCU, kAppKey, regname::kScheduleType, kTypeManual); break;
    // Off and On write no schedule values, so the stored schedule stays as it was; only the
    // enabled flag below changes.
    case TKind::Off:
    case TKind::On: break;
  }
  // Switched on last, so the tray never takes a half-written schedule for one to run.
  stored = stored && WriteText(kCU, kAppKey, regname::kScheduleEnabled, choice.Kind == TKind::Off ? "0" : "1");
  if (stored) PostToTray(kMsgRefreshTray);
  return stored;
}

std::string ScheduleText(const TBWSettings& settings) {
  switch (settings.ScheduleType) {
    case kTypeIdle:
      return settings.ScheduleBattery ? "when the computer is idle (also on battery)" : "when the computer is idle";
    case kTypeSetTime: {
      // Only the fraction of the day counts, and it is rounded to whole minutes; the % 1440 turns
      // a fraction that rounds up to 1440 into 00:00. For example, 0.604 gives 870 minutes, which
      // prints as "14:30".
      const int64_t minutes = std::llround((settings.ScheduleTime - std::floor(settings.ScheduleTime)) * 1440) % 1440;
      char at[16];
      std::snprintf(at, sizeof(at), "%02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
      // Any interval other than 1 or 2 reads as daily.
      const char* every = settings.ScheduleInterval == 1 ? "weekly" : settings.ScheduleInterval == 2 ? "monthly" : "daily";
      return std::string(every) + " at " + at;
    }
    default:
      return "manual only";
  }
}
