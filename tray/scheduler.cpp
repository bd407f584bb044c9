#include "tray/scheduler.h"

#include <cmath>

#include "core/ipc_names.h"
#include "core/registry.h"
#include "core/registry_names.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr double kFiveMinutes = 5.0 / 1440.0;
constexpr double kOneHour = 1.0 / 24.0;

// Calendar day and time of day of a date-time, exact to the millisecond.
int64_t DayOf(TDateTime value) {
  const int64_t ms = MillisecondsOf(value);
  return ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
}
int64_t TimeOfDayMs(TDateTime value) { return MillisecondsOf(value) - DayOf(value) * kMsPerDay; }
TDateTime AtDay(int64_t day, int64_t timeOfDayMs) {
  return DateTimeOfMilliseconds(day * kMsPerDay + timeOfDayMs);
}

void Store(const char* name, TDateTime value) {
  WriteDateTime(THive::CurrentUser, kAppKey, name, value);
}

}  // namespace

TBWScheduler::TBWScheduler(TTraySystem& system, TBWSettings& settings)
    : system_(system), settings_(settings) {
  // The load is measured from now on: the counters since boot would charge a busy start-up
  // to the first minutes of the tray and hold an idle backup off.
  TakeCpuBaseline();
  last_idle_check_ = system_.Now();
  ComputeNext();
}

bool TBWScheduler::TakeCpuBaseline() {
  has_baseline_ = system_.ReadCpuTimes(previous_);
  previous_tick_ = system_.TickMs();
  return has_baseline_;
}

int64_t TBWScheduler::IntervalDays() const {
  switch (settings_.ScheduleInterval) {
    case 1: return 7;
    case 2: return 30;
    default: return 1;
  }
}

bool TBWScheduler::OnBattery() { return system_.PowerSource() == platform::PowerSource::Battery; }

uint64_t TBWScheduler::LastInputTick() {
  const uint64_t now = system_.TickMs();
  const std::optional<uint64_t> idle = system_.UserIdleMs();
  if (!idle || *idle > now) return now;
  return now - *idle;
}

double TBWScheduler::CpuUsage() {
  if (!has_baseline_) {
    // Nothing to measure against yet: this reading is the start of the first interval, and
    // until there is one the processor counts as busy.
    return TakeCpuBaseline() ? 1 : 0;
  }
  platform::CpuTimes now;
  if (!system_.ReadCpuTimes(now)) return 0;
  const double idle = static_cast<double>(now.idle) - static_cast<double>(previous_.idle);
  const double kernel = static_cast<double>(now.kernel) - static_cast<double>(previous_.kernel) - idle;
  const double user = static_cast<double>(now.user) - static_cast<double>(previous_.user);
  const double total = kernel + user + idle;
  double load = total != 0 ? (total - idle) / total : 0;
  if (!(load >= 0)) load = 0;  // also NaN
  if (load > 1) load = 1;

  const uint64_t tick = system_.TickMs();
  const uint64_t duration = tick >= previous_tick_ ? tick - previous_tick_ : 0;
  previous_ = now;
  previous_tick_ = tick;
  if (duration > 0) {
    samples_.push_front({load, static_cast<uint32_t>(std::min<uint64_t>(duration, UINT32_MAX))});
  }

  // The average over the newest samples up to the window's length; the sample that fills the
  // window counts with the square of its part inside it over its length, and older ones go.
  double covered = 0;
  double average = 0;
  for (auto it = samples_.begin(); it != samples_.end(); ++it) {
    const double d = it->Milliseconds;
    const double rest = kLoadWindowMs - covered;
    if (d < rest) {
      average = (covered * average + it->Usage * d) / (covered + d);
      covered += d;
    } else {
      average = (covered * average + it->Usage * rest * rest / d) / kLoadWindowMs;
      samples_.erase(std::next(it), samples_.end());
      break;
    }
  }
  return average;
}

void TBWScheduler::ComputeNext() {
  if (settings_.ScheduleType != 1) {
    settings_.NextScheduledBackup = 0;
    Store(regname::kNextScheduledBackup, 0);
  } else {
    const TDateTime now = system_.Now();
    const int64_t interval = IntervalDays();
    const int64_t at = TimeOfDayMs(settings_.ScheduleTime);
    const TDateTime todaysStart = AtDay(DayOf(now), at);
    TDateTime last = settings_.LastScheduledBackup;
    if (last == 0) last = settings_.LastBackup;
    if (last == 0) {
      // A schedule that has never run counts as having run one interval before its first
      // start: today's set time when it is still ahead, else tomorrow's. A time that passed
      // before there was a schedule is not a missed one.
      last = now - static_cast<double>(interval);
      if (todaysStart < now) last += 1;
    }
    settings_.LastScheduledBackup = last;
    Store(regname::kLastScheduledBackup, last);

    // The start the interval asks for; once its day has come, a start not yet taken is owed
    // and stays today's set time (already passed: it is caught up at the first chance today).
    TDateTime next = AtDay(DayOf(last) + interval, at);
    if (next < now) next = todaysStart;
    settings_.NextScheduledBackup = next;
    Store(regname::kNextScheduledBackup, next);
  }
  system_.SignalEvent(kEventRefreshMain, kSignalPauseMs);
}

bool TBWScheduler::IsDue() {
  switch (settings_.ScheduleType) {
    case 1: return IsDueAtSetTime();
    case 0: return IsDueAutomatic();
    default: return false;
  }
}

bool TBWScheduler::IsDueAtSetTime() {
  TDateTime now = system_.Now();
  // A start owed on an earlier day that passed without it (the computer off, or the main
  // window open, until after midnight) is not made up any more: show the next one.
  if (DayOf(settings_.NextScheduledBackup) < DayOf(now)) {
    ComputeNext();
    now = system_.Now();
  }
  // Whole calendar days since the last scheduled start: comparing the exact times instead
  // would let a start taken a few seconds after the set time push the next one later each
  // day, until one fell outside the window and the backup skipped a day.
  const int64_t interval = IntervalDays();
  if (DayOf(now) - DayOf(settings_.LastScheduledBackup) < interval) return false;

  // From the set time on, for the rest of the day: a time that passed while the backup could
  // not start (the tray's first minutes after a login, the main window open) is caught up as
  // soon as it can start.
  if (TimeOfDayMs(now) <= TimeOfDayMs(settings_.ScheduleTime)) return false;

  settings_.LastScheduledBackup = now;
  Store(regname::kLastScheduledBackup, now);
  settings_.NextScheduledBackup = AtDay(DayOf(now) + interval, TimeOfDayMs(settings_.ScheduleTime));
  Store(regname::kNextScheduledBackup, settings_.NextScheduledBackup);
  system_.SignalEvent(kEventRefreshMain, kSignalPauseMs);
  return true;
}

bool TBWScheduler::IsDueAutomatic() {
  const TDateTime now = system_.Now();
  if (std::fabs(now - last_idle_check_) < kFiveMinutes) return false;

  TDateTime lastAuto = 0;
  if (!ReadDateTime(THive::CurrentUser, kAppKey, regname::kLastAutoBackup, lastAuto)) lastAuto = 0;
  const double sinceBackup = std::fabs(now - settings_.LastBackup);
  const double sinceAuto = std::fabs(now - lastAuto);

  bool due = false;
  if (sinceBackup > 2 && sinceAuto > 2) {
    // Nothing for two days: back up now, whatever the load or the user is doing.
    last_idle_check_ = now;
    settings_.LastBackup = now;
    due = true;
  } else {
    if (sinceBackup < kOneHour || sinceAuto < kOneHour) return false;
    const double load = CpuUsage();
    if (!settings_.ScheduleBattery && OnBattery()) return false;
    const uint64_t idleMs = system_.TickMs() - LastInputTick();
    if (idleMs <= kIdleThresholdMs) return false;
    if (load >= kIdleLoadLimit) return false;
    last_idle_check_ = now;
    due = true;
    // Nobody has touched the computer since the last automatic start: nothing new to save.
    const double idleDays = static_cast<double>(idleMs) / 86400000.0;
    if (sinceAuto < 1 && idleDays > sinceAuto) due = false;
  }
  if (due) Store(regname::kLastAutoBackup, now);
  return due;
}
