// bwcmd schedule: what each line stores for the tray (everything it needs to fire, backups
// switched on), what it refuses before anything is stored, and what status says of the last
// backup.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/options.h"
#include "core/date_time.h"
#include "core/registry.h"
#include "core/registry_names.h"

namespace {

// Every value this file reads or writes lives under kAppKey in the current user's hive.
constexpr THive kCU = THive::CurrentUser;

// The stored schedule as one line: "type interval HH:MM battery enabled" ("-" where none).
std::string Stored() {
  // A missing value prints as "-", so an entry never written is not confused with a stored 0.
  auto number = [](const char* name) {
    uint32_t value = 0;
    return ReadNumber(kCU, kAppKey, name, value) ? std::to_string(value) : std::string("-");
  };
  auto text = [](const char* name) {
    std::string value;
    return ReadText(kCU, kAppKey, name, value) ? value : std::string("-");
  };
  std::string time = "-";
  TDateTime at = 0;
  // The stored time is scaled by 1440 minutes and rounded, which absorbs floating error. For
  // example, 14:00 is 0.58333 of a day, which gives 840 minutes, printed as 14 and 00.
  if (ReadDateTime(kCU, kAppKey, regname::kScheduleTime, at)) {
    const long minutes = std::lround(at * 1440);
    char hhmm[32];
    std::snprintf(hhmm, sizeof(hhmm), "%02ld:%02ld", minutes / 60, minutes % 60);
    time = hhmm;
  }
  return number(regname::kScheduleType) + " " + number(regname::kScheduleInterval) + " " + time + " " +
         text(regname::kScheduleBattery) + " " + text(regname::kScheduleEnabled);
}

// The cases share the stored values and run in order, so each expected line builds on the one
// before. "off" and "on" only flip the last field. "idle" keeps monthly's interval 2 and 23:59 and
// writes the battery flag. A bare "schedule" changes nothing after "manual". Types seen: daily,
// weekly and monthly 1, idle 0, manual 2. Intervals seen: daily 0, weekly 1, monthly 2.
TEST(BwcmdSchedule, EachLineStoresWhatTheTrayNeeds) {
  const struct {
    std::vector<std::string> args;
    const char* stored;
  } cases[] = {
      {{"schedule", "daily", "14:00"}, "1 0 14:00 - 1"},
      {{"schedule", "weekly", "9:30"}, "1 1 09:30 - 1"},
      {{"schedule", "off"}, "1 1 09:30 - 0"},
      {{"schedule", "on"}, "1 1 09:30 - 1"},
      {{"schedule", "monthly", "23:59"}, "1 2 23:59 - 1"},
      {{"schedule", "idle", "--battery"}, "0 2 23:59 1 1"},
      {{"schedule", "idle"}, "0 2 23:59 0 1"},
      {{"schedule", "manual"}, "2 2 23:59 0 1"},
      {{"schedule"}, "2 2 23:59 0 1"},
  };
  for (const auto& c : cases) {
    // The last argument is printed to tell the cases apart in a failure message.
    EXPECT_EQ(RunBwcmd(c.args), kExitOk) << c.args.back();
    EXPECT_EQ(Stored(), c.stored) << c.args.back();
  }
}

// A known daily schedule is stored first. Each refused line must then return kExitUsage and leave
// all five values as before. "9:30" was accepted earlier, so a one-digit hour is fine, while "7:5"
// shows the minutes need two digits.
TEST(BwcmdSchedule, MistakesChangeNothing) {
  ASSERT_EQ(RunBwcmd({"schedule", "daily", "06:15"}), kExitOk);
  const std::string before = Stored();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"schedule", "daily"},
           {"schedule", "daily", "24:00"},
           {"schedule", "daily", "7"},
           {"schedule", "daily", "7:5"},
           {"schedule", "daily", "-1:30"},
           {"schedule", "hourly"},
           {"schedule", "manual", "10:00"},
           {"schedule", "daily", "10:00", "--battery"},
           {"schedule", "--battery"},
           {"schedule", "weekly", "10:00", "monday"},
       }) {
    EXPECT_EQ(RunBwcmd(args), kExitUsage) << args.back();
    EXPECT_EQ(Stored(), before) << args.back();
  }
}

// Status names the last finished backup even when a later one was started. The later start is
// reported separately as not finished.
TEST(BwcmdStatus, LastBackupIsTheLastOneThatFinished) {
  TDateTime finished = 0, started = 0;
  TryEncodeDateTime(2026, 3, 9, 14, 0, 0, 0, finished);
  TryEncodeDateTime(2026, 3, 10, 14, 0, 0, 0, started);
  // Adding 0.01 day adds 14.4 minutes, so the finish is expected to show as 14:14.
  WriteDateTime(kCU, kAppKey, regname::kLastFinishedBackup, finished + 0.01);
  WriteDateTime(kCU, kAppKey, regname::kLastBackup, started);
  testing::internal::CaptureStdout();
  const int code = RunBwcmd({"status"});
  // stdout is flushed before GetCapturedStdout, so buffered text from the status command reaches
  // the capture.
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, kExitOk);
  EXPECT_NE(out.find("Last backup:  2026-03-09 14:14\n"), std::string::npos) << out;
  EXPECT_NE(out.find("(one started 2026-03-10 14:00 did not finish)"), std::string::npos) << out;
}

}  // namespace
