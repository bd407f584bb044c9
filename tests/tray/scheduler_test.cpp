#include "tray/scheduler.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/ipc_names.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "tests/tray/fake_tray_system.h"

namespace {

constexpr THive kCU = THive::CurrentUser;
constexpr uint64_t kMinute = 60000;
constexpr uint64_t kHour = 60 * kMinute;

TDateTime Stored(const char* name) {
  TDateTime value = -1;
  if (!ReadDateTime(kCU, kAppKey, name, value)) return -1;
  return value;
}

void ClearStamps() {
  for (const char* name : {regname::kLastScheduledBackup, regname::kNextScheduledBackup, regname::kLastAutoBackup})
    DeleteValue(kCU, kAppKey, name);
}

// Equal to the millisecond.
#define EXPECT_SAME_TIME(a, b) EXPECT_EQ(MillisecondsOf(a), MillisecondsOf(b))

class SetTimeSchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStamps();
    settings.ScheduleType = 1;
    settings.ScheduleInterval = 0;
    settings.ScheduleTime = At(1999, 1, 1, 14, 0, 0);  // only the time of day counts
  }
  FakeTraySystem sys;
  TBWSettings settings;
};

TEST_F(SetTimeSchedule, DailyAtTheSetTimeIsDueOnceAndMovesToTomorrow) {
  settings.LastScheduledBackup = At(2026, 3, 9, 14, 0, 0);
  sys.now = At(2026, 3, 10, 13, 59, 0);
  TBWScheduler scheduler(sys, settings);
  EXPECT_SAME_TIME(Stored(regname::kNextScheduledBackup), At(2026, 3, 10, 14, 0, 0));
  EXPECT_TRUE(sys.Signalled(kEventRefreshMain));

  EXPECT_FALSE(scheduler.IsDue()) << "before the set time";
  sys.now = At(2026, 3, 10, 14, 0, 10);
  sys.signals.clear();
  EXPECT_TRUE(scheduler.IsDue());
  EXPECT_SAME_TIME(Stored(regname::kLastScheduledBackup), sys.now);
  EXPECT_SAME_TIME(Stored(regname::kNextScheduledBackup), At(2026, 3, 11, 14, 0, 0));
  EXPECT_TRUE(sys.Signalled(kEventRefreshMain));
  sys.Pass(10000);
  EXPECT_FALSE(scheduler.IsDue()) << "only once";
}

// A set time that passes while the backup cannot start is made up as soon as it can start that
// day, once; an owed start is not carried past midnight.
TEST_F(SetTimeSchedule, AMissedTimeIsCaughtUpTheSameDay) {
  struct Case {
    const char* what;
    TDateTime created;  // when the tray (and its scheduler) started
    TDateTime checked;  // the first time the tray could ask
  };
  const Case cases[] = {
      {"computer off from 14:00 to 14:05", At(2026, 3, 10, 13, 0, 0), At(2026, 3, 10, 14, 5, 10)},
      {"login just after the set time", At(2026, 3, 10, 14, 1, 0), At(2026, 3, 10, 14, 6, 10)},
      {"login in the evening", At(2026, 3, 10, 20, 0, 0), At(2026, 3, 10, 20, 5, 10)},
      {"main window open from 13:50 until late", At(2026, 3, 10, 9, 0, 0), At(2026, 3, 10, 23, 30, 0)},
  };
  for (const Case& c : cases) {
    ClearStamps();
    settings.LastScheduledBackup = At(2026, 3, 9, 14, 0, 10);
    sys.now = c.created;
    TBWScheduler scheduler(sys, settings);
    EXPECT_SAME_TIME(Stored(regname::kNextScheduledBackup), At(2026, 3, 10, 14, 0, 0)) << c.what;
    sys.now = c.checked;
    EXPECT_TRUE(scheduler.IsDue()) << c.what;
    EXPECT_SAME_TIME(Stored(regname::kLastScheduledBackup), c.checked) << c.what;
    EXPECT_SAME_TIME(Stored(regname::kNextScheduledBackup), At(2026, 3, 11, 14, 0, 0)) << c.what;
    sys.Pass(10000);
    EXPECT_FALSE(scheduler.IsDue()) << c.what << ": once";
  }
}

TEST_F(SetTimeSchedule, AnOwedStartIsNotCarriedPastMidnight) {
  settings.LastScheduledBackup = At(2026, 3, 9, 14, 0, 10);
  sys.now = At(2026, 3, 10, 9, 0, 0);
  TBWScheduler scheduler(sys, settings);
  // The main window stayed open from before 14:00 until after midnight.
  sys.now = At(2026, 3, 11, 0, 30, 0);
  EXPECT_FALSE(scheduler.IsDue());
  EXPECT_SAME_TIME(Stored(regname::kNextScheduledBackup), At(2026, 3, 11, 14, 0, 0));
  sys.now = At(2026, 3, 11, 13, 59, 0);
  EXPECT_FALSE(scheduler.IsDue());
  sys.now = At(2026, 3, 11, 14, 0, 10);
  EXPECT_TRUE(scheduler.IsDue());
}

TEST_F(SetTimeSchedule, FirstRunWithoutDatesStartsToday) {
  struct Case {
    uint8_t interval;
    int days;
  };
  for (const Case c : {Case{0, 1}, Case{1, 7}, Case{2, 30}, Case{9, 1}}) {
    ClearStamps();
    settings.ScheduleInterval = c.interval;
    settings.LastScheduledBackup = 0;
    settings.LastBackup = 0;
    sys.now = At(2026, 3, 10, 9, 30, 0);
    TBWScheduler scheduler(sys, settings);
    EXPECT_NEAR(Stored(regname::kLastScheduledBackup), sys.now - c.days, 1e-6) << int(c.interval);
    EXPECT_SAME_TIME(Stored(regname::kNextScheduledBackup), At(2026, 3, 10, 14, 0, 0));
    sys.now = At(2026, 3, 10, 14, 1, 0);
    EXPECT_TRUE(scheduler.IsDue()) << int(c.interval);
    EXPECT_SAME_TIME(Stored(regname::kNextScheduledBackup), At(2026, 3, 10, 14, 0, 0) + c.days);
  }
  // The set time already passed today, before there was a schedule: that is no missed start,
  // the first one is tomorrow (also when the schedule is worked out again).
  for (const Case c : {Case{0, 1}, Case{1, 7}}) {
    ClearStamps();
    settings.ScheduleInterval = c.interval;
    settings.LastScheduledBackup = 0;
    settings.LastBackup = 0;
    sys.now = At(2026, 3, 10, 15, 0, 0);
    TBWScheduler later(sys, settings);
    EXPECT_SAME_TIME(Stored(regname::kNextScheduledBackup), At(2026, 3, 11, 14, 0, 0)) << int(c.interval);
    sys.Pass(10000);
    EXPECT_FALSE(later.IsDue()) << int(c.interval);
    later.ComputeNext();
    EXPECT_SAME_TIME(Stored(regname::kNextScheduledBackup), At(2026, 3, 11, 14, 0, 0)) << int(c.interval);
    sys.now = At(2026, 3, 11, 14, 0, 10);
    EXPECT_TRUE(later.IsDue()) << int(c.interval);
  }
}

TEST_F(SetTimeSchedule, TheLastBackupStandsInForAMissingScheduledStart) {
  settings.LastScheduledBackup = 0;
  settings.ScheduleInterval = 1;
  settings.LastBackup = At(2026, 3, 8, 10, 0, 0);
  sys.now = At(2026, 3, 10, 9, 0, 0);
  TBWScheduler scheduler(sys, settings);
  EXPECT_SAME_TIME(Stored(regname::kNextScheduledBackup), At(2026, 3, 15, 14, 0, 0));
  sys.now = At(2026, 3, 10, 14, 1, 0);
  EXPECT_FALSE(scheduler.IsDue()) << "a week has not passed";
}

// Started at whatever second the 10-second timer happens to hit, a daily backup still runs on
// every day: a start taken a few seconds late must not push the next one later day by day
// until one falls out of its window.
TEST_F(SetTimeSchedule, ADailyBackupNeverSkipsADay) {
  const TDateTime first = At(2026, 3, 1);
  const double minute = 1.0 / 1440;
  settings.LastScheduledBackup = first + 14 * 60 * minute;
  sys.now = first + 1 + (13 * 60 + 50) * minute;
  TBWScheduler scheduler(sys, settings);
  std::vector<int> dueDays;
  std::vector<int> expected;
  for (int day = 1; day <= 90; ++day) {
    expected.push_back(day);
    while (sys.now < first + day + (14 * 60 + 10) * minute) {
      if (scheduler.IsDue()) dueDays.push_back(day);
      sys.Pass(9999);
    }
    sys.now = first + day + 1 + (13 * 60 + 50) * minute;
  }
  EXPECT_EQ(dueDays, expected);
}

TEST(ManualSchedule, NeverDueAndNoNextStart) {
  ClearStamps();
  WriteDateTime(kCU, kAppKey, regname::kNextScheduledBackup, 46000);
  FakeTraySystem sys;
  sys.now = At(2026, 3, 10, 12, 0, 0);
  TBWSettings settings;
  settings.ScheduleType = 2;
  TBWScheduler scheduler(sys, settings);
  EXPECT_EQ(Stored(regname::kNextScheduledBackup), 0);
  for (int i = 0; i < 5; ++i) {
    sys.Pass(10 * kMinute);
    EXPECT_FALSE(scheduler.IsDue());
  }
}

class AutomaticSchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStamps();
    settings.ScheduleType = 0;
    sys.now = At(2026, 3, 10, 12, 0, 0);
    settings.LastBackup = sys.now - 0.5;
    scheduler = std::make_unique<TBWScheduler>(sys, settings);
  }
  void LastAuto(double daysAgo) { WriteDateTime(kCU, kAppKey, regname::kLastAutoBackup, sys.now - daysAgo); }
  // Six minutes at `load`, sampled every 10 seconds as the tray's timer does, then one check.
  bool CheckAfterIdle(double load, uint64_t idle = 6 * kMinute) {
    for (int i = 0; i < 36; ++i) {
      sys.Pass(10000, load);
      if (i < 35) scheduler->CpuUsage();
    }
    sys.idleMs = idle;
    return scheduler->IsDue();
  }
  FakeTraySystem sys;
  TBWSettings settings;
  std::unique_ptr<TBWScheduler> scheduler;
};

TEST_F(AutomaticSchedule, TwoDaysWithoutABackupMakeItDueWhateverTheLoad) {
  settings.LastBackup = sys.now - 3;
  LastAuto(3);
  sys.Pass(4 * kMinute, 1.0);
  sys.idleMs = 0;
  sys.power = platform::PowerSource::Battery;
  EXPECT_FALSE(scheduler->IsDue()) << "within 5 minutes of the previous check";
  sys.Pass(61000, 1.0);
  EXPECT_TRUE(scheduler->IsDue());
  EXPECT_SAME_TIME(Stored(regname::kLastAutoBackup), sys.now);
  EXPECT_SAME_TIME(settings.LastBackup, sys.now);
  sys.Pass(kMinute);
  EXPECT_FALSE(scheduler->IsDue());
}

TEST_F(AutomaticSchedule, IdleLoadPowerAndHourRules) {
  struct Case {
    const char* what;
    double lastBackupHoursAgo;
    double lastAutoHoursAgo;  // negative: never
    double load;
    uint64_t idleMs;
    platform::PowerSource power;
    bool batteryAllowed;
    bool due;
  };
  const auto mains = platform::PowerSource::Mains;
  const auto battery = platform::PowerSource::Battery;
  const auto unknown = platform::PowerSource::Unknown;
  const Case cases[] = {
      {"idle and quiet", 12, -1, 0.05, 6 * kMinute, mains, false, true},
      {"last automatic start 30 minutes ago", 12, 0.5, 0.0, 6 * kMinute, mains, false, false},
      {"last backup 59 minutes ago", 59.0 / 60, -1, 0.0, 6 * kMinute, mains, false, false},
      {"last backup 61 minutes ago", 61.0 / 60, -1, 0.0, 6 * kMinute, mains, false, true},
      {"on battery, not allowed", 12, -1, 0.05, 6 * kMinute, battery, false, false},
      {"on battery, allowed", 12, -1, 0.05, 6 * kMinute, battery, true, true},
      {"power unknown counts as mains", 12, -1, 0.05, 6 * kMinute, unknown, false, true},
      {"idle exactly 5 minutes", 12, -1, 0.0, 5 * kMinute, mains, false, false},
      {"idle 5 minutes and a millisecond", 12, -1, 0.0, 5 * kMinute + 1, mains, false, true},
      {"load 11 %", 12, -1, 0.11, 6 * kMinute, mains, false, false},
      {"load 9 %", 12, -1, 0.09, 6 * kMinute, mains, false, true},
      {"user away since before the last automatic start", 12, 20, 0.0, 21 * kHour, mains, false, false},
      {"user came back after the last automatic start", 12, 20, 0.0, 19 * kHour, mains, false, true},
  };
  for (const Case& c : cases) {
    SetUp();
    settings.LastBackup = sys.now - c.lastBackupHoursAgo / 24;
    if (c.lastAutoHoursAgo >= 0) LastAuto(c.lastAutoHoursAgo / 24);
    settings.ScheduleBattery = c.batteryAllowed;
    sys.power = c.power;
    scheduler = std::make_unique<TBWScheduler>(sys, settings);
    // Keep the hour rules where the case put them while the check waits its 5 minutes.
    settings.LastBackup += 6.0 / 1440;
    if (c.lastAutoHoursAgo >= 0) LastAuto(c.lastAutoHoursAgo / 24 - 6.0 / 1440);
    EXPECT_EQ(CheckAfterIdle(c.load, c.idleMs), c.due) << c.what;
    if (c.due) {
      EXPECT_SAME_TIME(Stored(regname::kLastAutoBackup), sys.now) << c.what;
    }
  }
}

TEST_F(AutomaticSchedule, WithoutAnIdleSourceOnlyTheTwoDayRuleFires) {
  sys.idleMs.reset();
  for (int i = 0; i < 6; ++i) {
    sys.Pass(6 * kMinute);
    EXPECT_FALSE(scheduler->IsDue()) << i;
  }
  settings.LastBackup = sys.now - 2.5;
  sys.Pass(6 * kMinute);
  EXPECT_TRUE(scheduler->IsDue());
}

// The counters since boot are no measure of the last minutes: after a busy start-up a quiet
// machine is idle from the tray's first check on.
TEST(CpuUsage, TheFirstIntervalBeginsWithTheSchedulerNotAtBoot) {
  ClearStamps();
  FakeTraySystem sys;
  sys.now = At(2026, 3, 10, 12, 0, 0);
  sys.cpu = {};
  sys.Pass(20 * kMinute, 0.9);  // a busy boot
  TBWSettings settings;
  settings.ScheduleType = 0;
  settings.LastBackup = sys.now - 0.5;
  TBWScheduler scheduler(sys, settings);
  sys.Pass(6 * kMinute, 0.02);
  sys.idleMs = 6 * kMinute;
  EXPECT_TRUE(scheduler.IsDue());

  // Without a first reading the next one that works starts the interval; until then the
  // processor counts as busy.
  sys.cpuReadable = false;
  TBWScheduler unreadable(sys, settings);
  sys.Pass(kMinute, 0.0);
  EXPECT_EQ(unreadable.CpuUsage(), 0.0) << "no times at all: load 0";
  sys.cpuReadable = true;
  sys.Pass(kMinute, 0.0);
  EXPECT_EQ(unreadable.CpuUsage(), 1.0);
  EXPECT_TRUE(unreadable.Samples().empty());
  sys.Pass(kMinute, 0.25);
  EXPECT_DOUBLE_EQ(unreadable.CpuUsage(), 0.25);
}

TEST(CpuUsage, AveragesTheLastFiveMinutesWithTheFillingSampleWeightedBySquare) {
  FakeTraySystem sys;
  sys.now = At(2026, 3, 10, 12, 0, 0);
  TBWSettings settings;
  settings.ScheduleType = 2;
  TBWScheduler scheduler(sys, settings);
  sys.Pass(100000, 1.0);
  EXPECT_DOUBLE_EQ(scheduler.CpuUsage(), 1.0);
  sys.Pass(100000, 0.0);
  EXPECT_DOUBLE_EQ(scheduler.CpuUsage(), 0.5);
  sys.Pass(150000, 0.5);
  // Newest 0.5 for 150 s, 0 for 100 s, then 50 of the oldest sample's 100 s at 1.0, counted
  // as 1.0 * 50000 * 50000 / 100000.
  EXPECT_NEAR(scheduler.CpuUsage(), (150000 * 0.5 + 0 + 25000.0) / 300000, 1e-12);
  EXPECT_EQ(scheduler.Samples().size(), 3u);
  sys.Pass(200000, 0.25);
  scheduler.CpuUsage();
  EXPECT_EQ(scheduler.Samples().size(), 2u) << "samples beyond the window are deleted";

  // No time passed: the sample is dropped. Unreadable times: 0 and nothing changes.
  const size_t before = scheduler.Samples().size();
  scheduler.CpuUsage();
  EXPECT_EQ(scheduler.Samples().size(), before);
  sys.cpuReadable = false;
  sys.Pass(10000, 1.0);
  EXPECT_EQ(scheduler.CpuUsage(), 0.0);
  EXPECT_EQ(scheduler.Samples().size(), before);
}

}  // namespace
