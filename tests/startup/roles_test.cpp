// BW's roles with real processes: each child runs the program body of a BW started with the
// given arguments (windows recorded instead of shown), against the shared private world.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/date_time.h"
#include "core/folders.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/programs.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "mainwin/list_file.h"
#include "platform/known_folders.h"
#include "startup/program_body.h"
#include "tests/fakes/hermetic_env.h"

namespace {

std::string RecordFile() { return bwtest::TempRoot() + "/record.txt"; }

void Record(const std::string& line) {
  std::ofstream(RecordFile(), std::ios::app) << line << "\n";
}

std::string Recorded() {
  std::ifstream in(RecordFile());
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The windows of a recorded BW: the interactive role polls "BWShowMain" and "BWStopMain" as a
// main window does.
class TRecordingWindows : public TStartupWindows {
 public:
  // BWTEST_NO_DISPLAY=1: a process with no display to open windows on.
  bool CanShowWindows() override {
    const char* none = std::getenv("BWTEST_NO_DISPLAY");
    return !(none && std::string(none) == "1");
  }
  void PrepareWindows() override {}
  void CreateMainWindow(const TCommandLine&, bool shown) override {
    Record(std::string("CreateMainWindow ") + (shown ? "shown" : "hidden"));
  }
  void ProcessListFile(const std::string& file, bool add) override {
    Record(std::string(add ? "Add " : "Remove ") + file);
  }
  void ShowReminderBubble() override { Record("Bubble"); }
  void ShowSignUpDialog(bool thankYou, TMutex&, const TCommandLine&) override {
    Record(std::string("SignUp ") + (thankYou ? "thank-you" : "first"));
  }
  void ShowSetupWizard(TMutex&, const TCommandLine&) override { Record("Wizard"); }
  void RunMainWindow(bool logged) override {
    TGlobalEvent show(kEventShowMain);
    TGlobalEvent stop(kEventStopMain);
    show.Reset();
    stop.Reset();
    Record(std::string("RunMainWindow ") + (logged ? "logged" : "not-logged"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (stop.Wait(0)) {
        Record("Stopped");
        return;
      }
      if (show.Wait(0)) {
        show.Reset();
        Record("ShowMain");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

// Later subsystems recorded; the pending count comes from BWTEST_PENDING.
class TRecordingServices : public TStartupServices {
 public:
  void RunDailyCheck() override { Record("DailyCheck"); }
  size_t CountPendingItems() override {
    Record("Count");
    const char* pending = std::getenv("BWTEST_PENDING");
    return pending ? std::strtoul(pending, nullptr, 10) : 0;
  }
  bool SelectionIsEmpty() override {
    const char* empty = std::getenv("BWTEST_EMPTY_SELECTION");
    return empty && std::string(empty) == "1";
  }
};

BWTEST_CHILD_ROLE(bw) {
  TRecordingWindows windows;
  TRecordingServices services;
  return RunProgramBody(ParseCommandLine(args), windows, services);
}

int RunBW(const std::vector<std::string>& args) { return bwtest::WaitChild(bwtest::SpawnChild("bw", args)); }

class RolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unlink(RecordFile().c_str());
    setenv("BRIMSTOW_FORCE_CONNECTED", "1", 1);
    unsetenv("BWTEST_PENDING");
    unsetenv("BWTEST_EMPTY_SELECTION");
    unsetenv("BWTEST_NO_DISPLAY");
    WriteText(THive::CurrentUser, kAppKey, regname::kSkipWizard, "1");
  }
  // A program folder whose "BW" only writes down how it was started.
  std::string InstallRecordingBW() {
    const std::string dir = bwtest::MakeTempDir("program");
    const std::string bw = dir + "/BW";
    std::ofstream(bw) << "#!/bin/sh\necho \"$@\" >> '" << dir << "/started.txt'\n";
    chmod(bw.c_str(), 0755);
    WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, bw);
    return dir + "/started.txt";
  }
};

std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST_F(RolesTest, ASecondInstanceForwardsItsRequestToTheFirst) {
  TGlobalMutex app(kMutexApp);
  ASSERT_TRUE(app.Wait(0));  // this test is the first instance
  const struct {
    std::vector<std::string> args;
    const char* event;  // null: nothing may be set
  } cases[] = {
      {{"/ADD", "/tmp/list-add.txt"}, kEventBackupAdd},
      {{"/remove", "/tmp/list-remove.txt"}, kEventBackupRemove},
      {{"/BACKUP"}, kEventBackup},
      {{"/CHECK_RENEW"}, kEventShowMain},
      {{}, kEventShowMain},
      {{"/BUBBLE"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    std::vector<std::unique_ptr<TGlobalEvent>> events;
    for (const char* name : {kEventBackupAdd, kEventBackupRemove, kEventBackup, kEventShowMain}) {
      events.push_back(std::make_unique<TGlobalEvent>(name));
      events.back()->Reset();
    }
    EXPECT_EQ(RunBW(c.args), 0);
    for (auto& event : events) {
      const bool expected = c.event && event->Name() == std::string(kGlobalPrefix) + c.event;
      EXPECT_EQ(event->Wait(0), expected) << event->Name() << " after " << (c.args.empty() ? std::string("(none)") : c.args[0]);
    }
    if (c.args.size() == 2) {
      std::string fileList;
      EXPECT_TRUE(ReadText(THive::CurrentUser, kAppKey, regname::kFileList, fileList));
      EXPECT_EQ(fileList, c.args[1]);
    }
  }
  EXPECT_EQ(Recorded(), "") << "a forwarder opened a window";
}

TEST_F(RolesTest, TheFirstInstanceHoldsTheLockAnswersShowAndEndsOnStop) {
  WriteText(THive::CurrentUser, kAppKey, regname::kUserLogged, "1");
  const pid_t first = bwtest::SpawnChild("bw", {});
  ASSERT_TRUE(bwtest::WaitUntil([] { return Recorded().find("RunMainWindow") != std::string::npos; }));
  EXPECT_FALSE(IsLockFree(kMutexApp));

  EXPECT_EQ(RunBW({}), 0);  // brings the first one to the front
  EXPECT_TRUE(bwtest::WaitUntil([] { return Recorded().find("ShowMain") != std::string::npos; }));
  EXPECT_EQ(RunBW({"/BUBBLE"}), 0);  // does nothing at all

  // Waits behind the first instance ("/WAIT" as argument 3), then takes over.
  const pid_t waiting = bwtest::SpawnChild("bw", {"/BACKUP", "x", "/WAIT"});
  EXPECT_EQ(RunBW({"/STOP"}), 0);
  EXPECT_EQ(bwtest::WaitChild(first), 0);
  ASSERT_TRUE(bwtest::WaitUntil([] {
    const std::string r = Recorded();
    return r.find("RunMainWindow") != r.rfind("RunMainWindow");
  }));
  EXPECT_EQ(RunBW({"/STOP"}), 0);
  EXPECT_EQ(bwtest::WaitChild(waiting), 0);
  EXPECT_TRUE(IsLockFree(kMutexApp));

  EXPECT_EQ(Recorded(),
            "CreateMainWindow shown\nRunMainWindow logged\nShowMain\nStopped\n"
            "CreateMainWindow shown\nRunMainWindow logged\nStopped\n");
  // A first start settles the restore destination on the documents folder (else home).
  std::string destination;
  ASSERT_TRUE(ReadText(THive::CurrentUser, kAppKey, regname::kRestoreDestPath, destination));
  std::string expected = platform::KnownFolder(platform::TKnownFolder::Personal);
  if (expected.empty()) expected = platform::HomeFolder();
  EXPECT_EQ(destination, expected);
}

TEST_F(RolesTest, HeadlessFirstInstanceRolesEndWithoutTheMessageLoop) {
  WriteText(THive::CurrentUser, kAppKey, regname::kScheduleEnabled, "0");
  EXPECT_EQ(RunBW({"/ADD", "/tmp/list.txt"}), 0);
  EXPECT_EQ(RunBW({"/BUBBLE"}), 0);
  WriteText(THive::CurrentUser, kAppKey, regname::kScheduleEnabled, "1");
  EXPECT_EQ(RunBW({"/BUBBLE"}), 0);  // backups are on: no reminder, and no window at all
  // A hidden initial backup with nothing selected starts no job: it ends and frees the lock.
  setenv("BWTEST_EMPTY_SELECTION", "1", 1);
  EXPECT_EQ(RunBW({"/INITIAL_BACKUP"}), 0);
  EXPECT_TRUE(IsLockFree(kMutexApp));
  // Set-up not done: the wizard, or the sign-up dialog when the new wizard is configured.
  unsetenv("BWTEST_EMPTY_SELECTION");
  WriteText(THive::CurrentUser, kAppKey, regname::kSkipWizard, "0");
  EXPECT_EQ(RunBW({}), 0);
  WriteText(THive::CurrentUser, kAppKey, regname::kShowNewWizard, "1");
  WriteText(THive::LocalMachine, kAppKey, regname::kHideThankYou, "1");
  EXPECT_EQ(RunBW({}), 0);
  std::string hide;
  EXPECT_TRUE(ReadText(THive::LocalMachine, kAppKey, regname::kHideThankYou, hide));
  EXPECT_EQ(hide, "0");
  EXPECT_EQ(RunBW({}), 0);
  EXPECT_EQ(Recorded(),
            // "/ADD" counts as a start with the window shown, but ends before showing it.
            "CreateMainWindow shown\nAdd /tmp/list.txt\n"
            "CreateMainWindow hidden\nBubble\n"
            "CreateMainWindow shown\nWizard\n"
            "CreateMainWindow shown\nSignUp first\n"
            "CreateMainWindow shown\nSignUp thank-you\n");
}

TEST_F(RolesTest, AReminderRunShowsWhatItHasToShowOrEndsWithoutAWindow) {
  const struct {
    const char* skipWizard;
    const char* newWizard;
    const char* scheduleOn;
    const char* skipThankYou;
    bool noDisplay;
    const char* shown;  // what the run recorded; empty: it opened nothing
  } cases[] = {
      {"1", "0", "0", "0", false, "CreateMainWindow hidden\nBubble\n"},
      {"1", "0", "1", "0", false, ""},  // backups are on
      {"1", "1", "1", "0", false, ""},  // set-up done: the sign-up dialog is not shown
      {"0", "0", "0", "0", false, "CreateMainWindow hidden\nBubble\n"},
      {"0", "1", "1", "0", false, "CreateMainWindow hidden\nSignUp thank-you\n"},
      {"0", "1", "1", "1", false, ""},  // the thank-you page is turned off
      {"1", "0", "0", "0", true, ""},   // a bubble to show, but no display to show it on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("SKIP_WIZARD=") + c.skipWizard + " SHOWNEWWIZARD=" + c.newWizard +
                 " SCHEDULE_ENABLED=" + c.scheduleOn + " SKIP_THANKYOU=" + c.skipThankYou +
                 (c.noDisplay ? " without a display" : ""));
    unlink(RecordFile().c_str());
    WriteText(THive::CurrentUser, kAppKey, regname::kSkipWizard, c.skipWizard);
    WriteText(THive::CurrentUser, kAppKey, regname::kShowNewWizard, c.newWizard);
    WriteText(THive::CurrentUser, kAppKey, regname::kScheduleEnabled, c.scheduleOn);
    WriteText(THive::CurrentUser, kAppKey, regname::kSkipThankYou, c.skipThankYou);
    bwtest::ScopedEnv display("BWTEST_NO_DISPLAY", c.noDisplay ? "1" : nullptr);
    EXPECT_EQ(RunBW({"/BUBBLE"}), 0);
    EXPECT_EQ(Recorded(), c.shown);
    EXPECT_TRUE(IsLockFree(kMutexApp));
  }
}

TEST_F(RolesTest, WithoutADisplayAListIsStillProcessedAndEveryOtherRoleEnds) {
  bwtest::ScopedEnv display("BWTEST_NO_DISPLAY", "1");
  WriteText(THive::CurrentUser, kAppKey, regname::kScheduleEnabled, "1");  // a scheduled run goes on
  ASSERT_TRUE(EnsureListFileSpool());
  const std::string folder = bwtest::MakeTempDir("picked");
  const std::string list = ListFileSpoolFolder() + "display-less.txt";
  std::ofstream(list) << folder << "\n";
  EXPECT_EQ(RunBW({"/ADD", list}), 0);
  struct stat info {};
  EXPECT_NE(stat(list.c_str(), &info), 0) << "the list file was not processed";
  EXPECT_NE(ReadAll(DataFolder() + "settings.xml").find(folder), std::string::npos);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"/BACKUP"}, {"/INITIAL_BACKUP"}, {"/CHECK_RENEW"}, {"/SCHEDULED_BACKUP", "/RENEW"}}) {
    SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0]);
    EXPECT_EQ(RunBW(args), 0);
    EXPECT_TRUE(IsLockFree(kMutexApp));
  }
  EXPECT_EQ(Recorded(), "");
}

TEST_F(RolesTest, ScheduledRunPreChecks) {
  const std::string started = InstallRecordingBW();
  TGlobalMutex app(kMutexApp);
  ASSERT_TRUE(app.Wait(0));  // a run that reaches the lock forwards "BWScheduledBackup"
  TGlobalEvent scheduled(kEventScheduledBackup);
  const TDateTime fiveHoursAgo = Now() - 5.0 / 24;
  auto reachedLock = [&] {
    const bool set = scheduled.Wait(0);
    scheduled.Reset();
    return set;
  };

  // Switched off, or offline: ends before the lock.
  WriteText(THive::CurrentUser, kAppKey, regname::kScheduleEnabled, "0");
  EXPECT_EQ(RunBW({"/SCHEDULED_BACKUP"}), 0);
  EXPECT_FALSE(reachedLock());
  WriteText(THive::CurrentUser, kAppKey, regname::kScheduleEnabled, "1");
  setenv("BRIMSTOW_FORCE_CONNECTED", "0", 1);
  EXPECT_EQ(RunBW({"/SCHEDULED_BACKUP"}), 0);
  EXPECT_FALSE(reachedLock());
  setenv("BRIMSTOW_FORCE_CONNECTED", "1", 1);

  // Automatic schedule, forced run 5 hours ago: count; nothing pending ends quietly.
  WriteNumber(THive::CurrentUser, kAppKey, regname::kScheduleType, 0);
  WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastForceAutoBackup, fiveHoursAgo);
  setenv("BWTEST_PENDING", "0", 1);
  EXPECT_EQ(RunBW({"/SCHEDULED_BACKUP"}), 0);
  EXPECT_FALSE(reachedLock());
  EXPECT_EQ(ReadAll(started), "");
  // Pending items: exactly one forced run is started.
  setenv("BWTEST_PENDING", "3", 1);
  EXPECT_EQ(RunBW({"/SCHEDULED_BACKUP"}), 0);
  EXPECT_FALSE(reachedLock());
  EXPECT_TRUE(bwtest::WaitUntil([&] { return !ReadAll(started).empty(); }));
  EXPECT_EQ(ReadAll(started), "/SCHEDULED_BACKUP /FORCE\n");
  TDateTime stamp = 0;
  ASSERT_TRUE(ReadDateTime(THive::CurrentUser, kAppKey, regname::kLastForceAutoBackup, stamp));
  EXPECT_DOUBLE_EQ(stamp, fiveHoursAgo);

  // "/RENEW" neither counts nor stamps; it goes on to the lock.
  EXPECT_EQ(RunBW({"/SCHEDULED_BACKUP", "/RENEW"}), 0);
  EXPECT_TRUE(reachedLock());
  ASSERT_TRUE(ReadDateTime(THive::CurrentUser, kAppKey, regname::kLastForceAutoBackup, stamp));
  EXPECT_DOUBLE_EQ(stamp, fiveHoursAgo);
  // "/FORCE" stamps now and goes on.
  EXPECT_EQ(RunBW({"/SCHEDULED_BACKUP", "/FORCE"}), 0);
  EXPECT_TRUE(reachedLock());
  ASSERT_TRUE(ReadDateTime(THive::CurrentUser, kAppKey, regname::kLastForceAutoBackup, stamp));
  EXPECT_GT(stamp, fiveHoursAgo + 4.0 / 24);
  EXPECT_EQ(Recorded(), "Count\nCount\n");
}

TEST_F(RolesTest, DailyCheckRunsOnceADayAndNeverTwiceAtATime) {
  {
    TGlobalMutex check(kMutexCheck);
    ASSERT_TRUE(check.Wait(0));
    EXPECT_EQ(RunBW({"/CHECK"}), 0);  // another check runs: ends at once
    EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastCheck));
  }
  EXPECT_EQ(RunBW({"/check"}), 0);
  EXPECT_TRUE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastCheck));
  EXPECT_EQ(RunBW({"/CHECK"}), 0);  // the same day: ends after reading LAST_CHECK
  EXPECT_EQ(Recorded(), "DailyCheck\n");
}

TEST_F(RolesTest, InstallThenUninstallOnPrivateHives) {
  EXPECT_EQ(RunBW({"/install"}), 0);
  std::string value;
  EXPECT_TRUE(ReadText(THive::LocalMachine, kAppKey, regname::kInstalled, value));
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(ReadText(THive::LocalMachine, kAppKey, regname::kUid, value));
  EXPECT_FALSE(value.empty());
  EXPECT_TRUE(ReadText(THive::LocalMachine, kAppKey, regname::kHideThankYou, value));
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(ReadText(THive::LocalMachine, kAppKey, regname::kAppPath, value));
  EXPECT_EQ(value.substr(value.rfind('/') + 1), "startup_roles_test");
  EXPECT_TRUE(ValueExists(THive::LocalMachine, kAppKey, regname::kInstall));
  EXPECT_TRUE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastUpdate));
  EXPECT_TRUE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastBubble));
  struct stat info {};
  EXPECT_EQ(stat(AutostartFile().c_str(), &info), 0);
  EXPECT_EQ(stat((DataFolder() + "Temp").c_str(), &info), 0);

  std::ofstream(DataFolder() + "settings.xml") << "<x/>";
  EXPECT_EQ(RunBW({"/UNINSTALL"}), 0);
  EXPECT_FALSE(ValueExists(THive::LocalMachine, kAppKey, regname::kInstalled));
  EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastUpdate));
  EXPECT_NE(stat(AutostartFile().c_str(), &info), 0);
  EXPECT_NE(stat(DataFolder().c_str(), &info), 0);
  EXPECT_EQ(stat(platform::HomeFolder().c_str(), &info), 0);
}

TEST_F(RolesTest, ACompletedSetUpHandsOverToAWaitingInitialBackup) {
  const std::string started = InstallRecordingBW();
  WriteText(THive::CurrentUser, kAppKey, regname::kSkipWizard, "0");
  LoadSettings();
  TGlobalMutex app(kMutexApp);
  ASSERT_TRUE(app.Wait(0));
  CompleteSetUpHandOver(app, ParseCommandLine({"/BUNDLE"}));
  EXPECT_FALSE(app.Owned());
  EXPECT_TRUE(bwtest::WaitUntil([&] { return !ReadAll(started).empty(); }));
  EXPECT_EQ(ReadAll(started), "/INITIAL_BACKUP /WAIT /BUNDLE\n");
  std::string skip;
  EXPECT_TRUE(ReadText(THive::CurrentUser, kAppKey, regname::kSkipWizard, skip));
  EXPECT_EQ(skip, "1");
}

}  // namespace
