/*
 * Tests the tray application against a FakeTraySystem and a RecordingIcon, with the user's
 * settings held as values under kAppKey in the current-user hive. Each test clears those values,
 * writes only what its case needs, and then calls Create, which loads the settings and starts the
 * app. Time moves only through Tick, which ages the clock and runs one OnTimer, or through calls
 * the test makes directly: HandleMessage, OnMouse, RunCommand. Results are read back from what the
 * fakes recorded (starts, signals, opened links, logs, balloons and the tip) and from the stored
 * values.
 */
#include "tray/tray_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core/backup_schedule.h"
#include "core/brand.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "platform/text.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/tray/fake_tray_system.h"

namespace {

constexpr THive kCU = THive::CurrentUser;
// Milliseconds, the unit FakeTraySystem::Pass and TickMs count in.
constexpr uint64_t kSecond = 1000;
constexpr uint64_t kMinute = 60 * kSecond;

using Args = std::vector<std::string>;

// The tray hands the icon wide strings; converting them lets expectations be written as plain
// narrow literals.
std::string Utf8(const WideString& text) { return platform::WideToUtf8(text); }

// One ShowBalloon call as the icon received it.
struct Balloon {
  std::string title, text;
  uint32_t timeout;
  TBalloonIcon icon;
};

// An icon backend that draws nothing: added follows AddOrModify and Remove, tip keeps the last
// text given, and hides counts HideBalloon calls.
class RecordingIcon : public TTrayIconBackend {
 public:
  bool added = false;
  int hides = 0;
  std::string tip;
  std::vector<Balloon> balloons;
  void AddOrModify(const WideString& text) override {
    added = true;
    tip = Utf8(text);
  }
  void Remove() override { added = false; }
  void ShowBalloon(const WideString& title, const WideString& text, uint32_t timeoutMs, TBalloonIcon icon) override {
    balloons.push_back({Utf8(title), Utf8(text), timeoutMs, icon});
  }
  void HideBalloon() override { ++hides; }
};

// Deletes every value these tests read or write, so each case starts only from what it writes
// itself.
void ClearUserValues() {
  for (const char* name :
       {regname::kUserLogged, regname::kLastToken, regname::kLastSuccessLogin, regname::kLastSuccessLoginCheck,
        regname::kLastCheck, regname::kLastBubble, regname::kLastCheckRenew, regname::kBackupSetId,
        regname::kBackupJobId, regname::kScheduleEnabled, regname::kScheduleType, regname::kLastBackup,
        regname::kLastAutoBackup, regname::kUploadLimitStart, regname::kUploadLimitSize, regname::kUploadSize,
        regname::kTrackUser, regname::kTrackData, regname::kLanguage, regname::kAccountUrl, regname::kHomeSecUrl,
        regname::kScheduleInterval, regname::kScheduleTime, regname::kScheduleBattery,
        regname::kLastScheduledBackup, regname::kNextScheduledBackup})
    DeleteValue(kCU, kAppKey, name);
}

// The text starts empty and the result of ReadText is not checked.
std::string UserText(const char* name) {
  std::string text;
  ReadText(kCU, kAppKey, name, text);
  return text;
}

class TrayApp : public ::testing::Test {
 protected:
  // The clock is set to noon on a fixed day and every daily duty is stamped as done now. The user
  // is logged in and the schedule type is 2, which the scheduler tests show is never due. From
  // this state a tick starts nothing until a test changes a value.
  void SetUp() override {
    ClearUserValues();
    sys.now = At(2026, 3, 10, 12, 0, 0);
    DailyDutiesDone();
    WriteText(kCU, kAppKey, regname::kUserLogged, "1");
    WriteNumber(kCU, kAppKey, regname::kScheduleType, 2);
  }
  // A session where every daily duty is already done: nothing to start.
  void DailyDutiesDone() {
    // Stamping these four with the current time keeps the tray from starting any daily duty on its
    // next ticks.
    for (const char* name : {regname::kLastSuccessLogin, regname::kLastCheck, regname::kLastBubble,
                             regname::kLastCheckRenew})
      WriteDateTime(kCU, kAppKey, name, sys.now);
  }
  void Create() {
    // The values just written reach the app only through this load, so anything written after
    // Create needs a refresh or a reload to count.
    LoadSettings(settings);
    app = std::make_unique<TAppClass>(sys, icon, settings);
    app->Start();
    // The signals Start itself sends are dropped, so a test sees only the signals from what it
    // does afterwards.
    sys.signals.clear();
  }
  // Lets the tray grow `ms` older and runs one tick; what it started.
  Args Tick(uint64_t ms = 10 * kSecond) {
    sys.Pass(ms);
    // Cleared first, so the result holds this tick's start alone.
    sys.starts.clear();
    app->OnTimer();
    EXPECT_LE(sys.starts.size(), 1u) << "one start ends the tick";
    // An empty Args is a real start (the main program with no arguments), so "(nothing)" marks a
    // tick that started nothing.
    return sys.starts.empty() ? Args{"(nothing)"} : sys.starts.front();
  }
  // Separators read as "-" and disabled items carry a leading "~", the notation the menu cases are
  // written in.
  std::vector<std::string> MenuTexts() const {
    std::vector<std::string> texts;
    for (const auto& item : app->Menu()) {
      texts.push_back(item.Separator() ? "-" : (item.Enabled ? "" : "~") + Utf8(item.Text));
    }
    return texts;
  }

  FakeTraySystem sys;
  RecordingIcon icon;
  TBWSettings settings;
  std::unique_ptr<TAppClass> app;
};

// Both stamps are three days old, so the login check and the update check are both due; only the
// tray's age holds them back.
TEST_F(TrayApp, DutiesWaitForTheTraysAge) {
  WriteDateTime(kCU, kAppKey, regname::kLastSuccessLogin, sys.now - 3);
  WriteDateTime(kCU, kAppKey, regname::kLastCheck, sys.now - 3);
  Create();
  // The tray's age after each tick: 1:00, then 2:40, 2:50 and 5:10.
  EXPECT_EQ(Tick(kMinute), Args{"(nothing)"}) << "1:00";
  EXPECT_EQ(Tick(100 * kSecond), Args{"/AUTHHIT"}) << "2:40";
  // The login check stamps LastSuccessLoginCheck with the time of the tick, to within a
  // millisecond.
  EXPECT_NEAR(MillisecondsOf(sys.now) - [] {
    TDateTime t = 0;
    ReadDateTime(kCU, kAppKey, regname::kLastSuccessLoginCheck, t);
    return MillisecondsOf(t);
  }(), 0, 1);
  EXPECT_EQ(Tick(), Args{"(nothing)"}) << "the re-login waits 5 minutes; the rest until 5:00";
  EXPECT_EQ(Tick(2 * kMinute + 20 * kSecond), Args{"/CHECK"}) << "5:10";
  // The wall clock set back a day does not hold the duties off: the age is not a date.
  sys.now -= 1;
  EXPECT_EQ(Tick(), Args{"/CHECK"});
}

TEST_F(TrayApp, DutiesInTheirOrderAndOnlyWhileNoMainProgramRuns) {
  // A backup job was interrupted: it resumes once the daily duties are done.
  WriteText(kCU, kAppKey, regname::kBackupSetId, "set-1");
  WriteText(kCU, kAppKey, regname::kBackupJobId, "job-7");
  Create();
  sys.Pass(5 * kMinute);
  // A LAST_CHECK a day ahead (the clock was changed) is more than a day away too.
  WriteDateTime(kCU, kAppKey, regname::kLastCheck, sys.now + 1.5);
  // Holding the main program's lock stands for a running main program.
  sys.held.insert(kMutexApp);
  EXPECT_EQ(Tick(), Args{"(nothing)"}) << "BW runs";
  sys.held.clear();
  EXPECT_EQ(Tick(), Args{"/CHECK"});
  WriteDateTime(kCU, kAppKey, regname::kLastCheck, sys.now);
  // A bubble stamp two days old makes the bubble duty due once the check has been stamped.
  WriteDateTime(kCU, kAppKey, regname::kLastBubble, sys.now - 2);
  EXPECT_EQ(Tick(), Args{"/BUBBLE"});

  // The interrupted job resumes once per run of the tray, only while no job runs.
  sys.held.insert(kMutexRestore);
  EXPECT_EQ(Tick(), Args{"(nothing)"});
  sys.held.clear();
  // The interrupted set and job resume through a scheduled-backup start once the restore lock is
  // free.
  EXPECT_EQ(Tick(), (Args{"/SCHEDULED_BACKUP"}));
  EXPECT_EQ(Tick(), Args{"(nothing)"});
}

// The renew stamp is 0 and an interrupted job is stored, yet a logged-out tray starts nothing.
TEST_F(TrayApp, LoggedOutTrayStartsNoBackup) {
  WriteText(kCU, kAppKey, regname::kUserLogged, "0");
  WriteText(kCU, kAppKey, regname::kBackupSetId, "set-1");
  WriteText(kCU, kAppKey, regname::kBackupJobId, "job-7");
  WriteDateTime(kCU, kAppKey, regname::kLastCheckRenew, 0);
  Create();
  EXPECT_EQ(Tick(6 * kMinute), Args{"(nothing)"});
}

TEST_F(TrayApp, ADueScheduleStartsABackupOnlyWhenBackupsAreOn) {
  // Type 0 is the automatic schedule; a last backup three days old meets its two-day rule.
  WriteNumber(kCU, kAppKey, regname::kScheduleType, 0);
  WriteDateTime(kCU, kAppKey, regname::kLastBackup, sys.now - 3);
  Create();
  EXPECT_EQ(Tick(6 * kMinute), Args{"(nothing)"}) << "due, but SCHEDULE_ENABLED is off";
  WriteText(kCU, kAppKey, regname::kScheduleEnabled, "1");
  // Both are put back so the two-day rule holds again at the next check, whatever the first tick
  // stamped.
  settings.LastBackup = sys.now - 3;
  WriteDateTime(kCU, kAppKey, regname::kLastAutoBackup, 0);
  EXPECT_EQ(Tick(6 * kMinute), Args{"/SCHEDULED_BACKUP"});
}

// A schedule stored without the window (as bwcmd does) is all the tray needs: at the set time
// it starts the backup, and a time missed at login is made up the same day.
TEST_F(TrayApp, AScheduleSetWithoutTheWindowFiresAndAMissedTimeRunsTheSameDay) {
  sys.now = At(2026, 3, 10, 13, 0, 0);
  TScheduleChoice daily;
  daily.Kind = TScheduleChoice::TKind::Daily;
  daily.Hour = 14;
  // StoreSchedule writes the schedule values directly, as a stored schedule would be found without
  // the main window.
  ASSERT_TRUE(StoreSchedule(daily));
  Create();
  std::vector<Args> started;
  // Ticks every 10 seconds from 13:00 until just past 14:00; exactly one backup may start in that
  // time.
  while (sys.now < At(2026, 3, 10, 14, 0, 30)) {
    const Args args = Tick();
    if (args != Args{"(nothing)"}) started.push_back(args);
  }
  EXPECT_EQ(started, std::vector<Args>{Args{"/SCHEDULED_BACKUP"}});
  EXPECT_NE(std::find(sys.logs.begin(), sys.logs.end(), "A scheduled backup is due: BW started with /SCHEDULED_BACKUP"),
            sys.logs.end());

  // The next day the user logs in at 14:02: the tray's first minutes pass the set time.
  app.reset();
  sys.now = At(2026, 3, 11, 14, 2, 0);
  // The duties are stamped again for the new day, so only the schedule can start something.
  DailyDutiesDone();
  Create();
  started.clear();
  while (sys.now < At(2026, 3, 11, 14, 30, 0)) {
    const Args args = Tick();
    if (args != Args{"(nothing)"}) started.push_back(args);
  }
  EXPECT_EQ(started, std::vector<Args>{Args{"/SCHEDULED_BACKUP"}});
}

// While backups are off the schedule starts nothing and says so; its time is not used up, so
// once they are switched on the day's backup still runs.
TEST_F(TrayApp, BackupsOffStartNothingAndUseNoTimeUp) {
  sys.now = At(2026, 3, 10, 13, 0, 0);
  TScheduleChoice daily;
  daily.Kind = TScheduleChoice::TKind::Daily;
  daily.Hour = 14;
  ASSERT_TRUE(StoreSchedule(daily));
  TScheduleChoice off;
  off.Kind = TScheduleChoice::TKind::Off;
  // Switching backups off after choosing daily keeps the daily time stored but marks backups as
  // off.
  ASSERT_TRUE(StoreSchedule(off));
  Create();
  sys.logs.clear();
  while (sys.now < At(2026, 3, 10, 15, 0, 0)) EXPECT_EQ(Tick(), Args{"(nothing)"});
  // Over a whole hour of ticks, the off message is logged once and not on every tick.
  EXPECT_EQ(std::count(sys.logs.begin(), sys.logs.end(),
                       "Backups are switched off (SCHEDULE_ENABLED is not 1): the schedule starts none"),
            1);

  TScheduleChoice on;
  on.Kind = TScheduleChoice::TKind::On;
  ASSERT_TRUE(StoreSchedule(on));
  // The refresh rereads SCHEDULE_ENABLED, and the day's backup, still owed, starts on the next
  // tick.
  EXPECT_TRUE(app->HandleMessage(kMsgRefreshTray, 0));
  EXPECT_EQ(Tick(), Args{"/SCHEDULED_BACKUP"});
}

TEST_F(TrayApp, TheHalfDayRenewCheck) {
  struct Case {
    const char* what;
    const char* uploaded;  // UPLOAD_SIZE of a 1000-byte window that began 2 days ago; null: none
    Args expected;
  };
  const Case cases[] = {
      {"no re-upload window", nullptr, {"/CHECK_RENEW"}},
      {"window open, 50 % uploaded", "500", {"/SCHEDULED_BACKUP", "/RENEW"}},
      {"window past its 90 %", "950", {"/CHECK_RENEW"}},
  };
  for (const Case& c : cases) {
    // SetUp runs again because every case needs fresh values and a new app.
    SetUp();
    // 0.6 of a day since the last renew check is more than the half day it waits.
    WriteDateTime(kCU, kAppKey, regname::kLastCheckRenew, sys.now - 0.6);
    if (c.uploaded) {
      WriteDateTime(kCU, kAppKey, regname::kUploadLimitStart, sys.now - 2);
      WriteText(kCU, kAppKey, regname::kUploadLimitSize, "1000");
      WriteText(kCU, kAppKey, regname::kUploadSize, c.uploaded);
    }
    Create();
    EXPECT_EQ(Tick(6 * kMinute), c.expected) << c.what;
    EXPECT_EQ(Tick(), Args{"(nothing)"}) << c.what << ": stamped, waits half a day";
  }
  // SetUp deletes this value for each case, so only the last case, the spent window, is checked
  // here.
  EXPECT_FALSE(ValueExists(kCU, kAppKey, regname::kUploadLimitStart)) << "the spent window is closed";
}

TEST_F(TrayApp, MenuFollowsLoginAndJobs) {
  struct Case {
    const char* logged;
    std::set<std::string> held;
    std::vector<std::string> menu;
  };
  const Case cases[] = {
      {"1", {}, {"Brimstow", "-", "Start Backup Now", "Open My Web Account", "Logout", "-", "Exit"}},
      {"1", {kMutexBackup}, {"Brimstow", "-", "Cancel Backup", "Open My Web Account", "~Logout", "-", "Exit"}},
      {"1", {kMutexRestore}, {"Brimstow", "-", "~Start Backup Now", "Open My Web Account", "~Logout", "-", "Exit"}},
      {"0", {}, {"Brimstow", "-", "Log In", "-", "Exit"}},
      {"0", {kMutexRestore}, {"Brimstow", "-", "~Log In", "-", "Exit"}},
  };
  Create();
  for (const Case& c : cases) {
    WriteText(kCU, kAppKey, regname::kUserLogged, c.logged);
    sys.held = c.held;
    // A right press rebuilds the menu from the login value and the locks held at that moment.
    EXPECT_TRUE(app->OnMouse(kMouseRightDown));
    EXPECT_EQ(MenuTexts(), c.menu);
    EXPECT_TRUE(app->Menu().front().Default);
    // Exit is the last item. Its command is 104 when logged in and 102 when logged out, because
    // the logged-out menu has two fewer items.
    EXPECT_EQ(app->Menu().back().Command, c.logged == std::string("1") ? 104 : 102);
  }
}

TEST_F(TrayApp, CommandsAndTheirUsageCounts) {
  WriteText(kCU, kAppKey, regname::kTrackUser, "1");
  WriteText(kCU, kAppKey, regname::kLastToken, "tok123");
  WriteText(kCU, kAppKey, regname::kAccountUrl, "%HOMESEC%/user/myaccount.aspx?cu=%TOKEN%&lng=%LNG%");
  WriteText(kCU, kAppKey, regname::kHomeSecUrl, "https://secure.example/");
  Create();

  // Each left press builds the menu, and the command that follows acts on the menu built then.
  app->OnMouse(kMouseLeftDown);
  // Command 101 is the second item: starting a backup, or cancelling one when the backup lock is
  // held.
  app->RunCommand(101);  // built with the backup free...
  EXPECT_EQ(sys.starts.back(), Args{"/BACKUP"});
  app->OnMouse(kMouseLeftDown);
  sys.held.insert(kMutexBackup);  // ...and a backup started before the click
  app->RunCommand(101);
  EXPECT_TRUE(sys.Signalled(kEventBackupCancel));
  sys.held.clear();
  app->OnMouse(kMouseLeftDown);
  app->RunCommand(102);
  ASSERT_EQ(sys.opened.size(), 1u);
  // %HOMESEC%, %TOKEN% and %LNG% are filled in; no language is stored, and "en" is what appears.
  EXPECT_EQ(sys.opened[0], "https://secure.example/user/myaccount.aspx?cu=tok123&lng=en");
  // Command 100, the title item, opens the main program with no arguments.
  app->RunCommand(100);
  EXPECT_EQ(sys.starts.back(), Args{});

  // The usage report must hold a total and one count for each kind of command run above.
  const std::string counts = UserTrack().ReportText();
  for (const char* line : {"T=3", "T.SB=1", "T.C=1", "T.O=1", "T.S=1"})
    EXPECT_NE(counts.find(line), std::string::npos) << line << " in " << counts;
}

TEST_F(TrayApp, LogoutWhileTheMainProgramRunsStopsIt) {
  WriteText(kCU, kAppKey, regname::kLastToken, "tok123");
  Create();
  sys.held.insert(kMutexApp);
  app->OnMouse(kMouseRightDown);
  // Command 103 is Logout in the logged-in menu.
  app->RunCommand(103);
  ASSERT_EQ(sys.signals.size(), 1u);
  // The stop is signalled with kStopSignalPauseMs as its pause.
  EXPECT_EQ(sys.signals[0], std::make_pair(std::string(kEventStopMain), kStopSignalPauseMs));
  EXPECT_EQ(UserText(regname::kUserLogged), "0");
  EXPECT_EQ(UserText(regname::kLastToken), "");
  EXPECT_FALSE(app->LoggedIn());

  // Logging in again stops the running main program and opens a new one.
  sys.signals.clear();
  app->OnMouse(kMouseRightDown);
  // In the logged-out menu, 101 is Log In.
  app->RunCommand(101);
  EXPECT_TRUE(sys.Signalled(kEventStopMain));
  EXPECT_EQ(sys.starts.back(), Args{});
}

TEST_F(TrayApp, ExitRemovesTheIconStopsTheMainProgramAndQuits) {
  Create();
  EXPECT_TRUE(icon.added);
  app->OnMouse(kMouseRightDown);
  app->RunCommand(104);
  EXPECT_FALSE(icon.added);
  EXPECT_TRUE(sys.Signalled(kEventStopMain));
  EXPECT_TRUE(app->ShouldQuit());
}

TEST_F(TrayApp, StopTrayEventEndsTheTray) {
  {
    // A stop set before the tray started is not taken for one meant for it.
    TGlobalEvent early(kEventStopTray);
    early.Set();
    // A stop that was already set when the tray started does not end it.
    Create();
    EXPECT_FALSE(app->ShouldQuit());
  }
  TGlobalEvent stop(kEventStopTray);
  // A stop set after the tray started ends it.
  stop.Set();
  EXPECT_TRUE(app->ShouldQuit());
}

TEST_F(TrayApp, MessagesBecomeBalloons) {
  Create();
  struct Case {
    const char* message;
    uint32_t wParam;
    std::string title, text;
    uint32_t timeout;
    TBalloonIcon icon;
  };
  // Information is the icon for every message except the two that report errors.
  const auto info = TBalloonIcon::Info;
  const Case cases[] = {
      {kMsgFirstBackupStarted, 0, "Brimstow initial backup is in progress.",
       "Please keep in mind that initial backup may take days or even weeks to complete.\r\nFuture backups",
       20000, info},
      {kMsgBackupStarted, 0, "Brimstow", "Backup has started", 5000, info},
      {kMsgBackupItemsAdded, 1, "Brimstow",
       "One new item has been added to the backup queue. It will be processed on the next backup.", 3000, info},
      {kMsgBackupItemsAdded, 12, "Brimstow",
       "12 new items have been added to the backup queue. They will be processed on the next backup.", 3000, info},
      {kMsgBackupItemsRemoved, 1, "Brimstow", "You have selected one item to be removed from backup.", 3000, info},
      {kMsgBackupItemsRemoved, 3, "Brimstow", "You have selected 3 items to be removed from backup.", 3000, info},
      {kMsgBackupEnded, 0, "Brimstow", "Backup has been completed", 10000, info},
      {kMsgBackupEndedWithErrors, 0, "Brimstow", "Backup has been completed with errors", 10000, TBalloonIcon::Warning},
      {kMsgRestoreEnded, 0, "Brimstow", "Restore has been completed", 10000, info},
      {kMsgRestoreEndedWithErrors, 0, "Brimstow", "Restore has been completed with errors", 10000,
       TBalloonIcon::Warning},
  };
  for (const Case& c : cases) {
    icon.balloons.clear();
    EXPECT_TRUE(app->HandleMessage(c.message, c.wParam));
    ASSERT_EQ(icon.balloons.size(), 1u) << c.message;
    EXPECT_EQ(icon.balloons[0].title, c.title);
    // Only the start of the text is compared, so long texts such as the first-backup notice need
    // only their opening words.
    EXPECT_EQ(icon.balloons[0].text.substr(0, c.text.size()), c.text);
    EXPECT_EQ(icon.balloons[0].timeout, c.timeout) << c.message;
    EXPECT_EQ(icon.balloons[0].icon, c.icon) << c.message;
  }

  // No balloon for a count of 0 (or a negative one), yet the message is ours.
  icon.balloons.clear();
  EXPECT_TRUE(app->HandleMessage(kMsgBackupItemsAdded, 0));
  // The count arrives as an unsigned wParam; -2 cast to it is taken as negative and shows nothing.
  EXPECT_TRUE(app->HandleMessage(kMsgBackupItemsRemoved, static_cast<uint32_t>(-2)));
  EXPECT_TRUE(icon.balloons.empty());
  // A cancel hides the balloon instead of showing one.
  EXPECT_TRUE(app->HandleMessage(kMsgBackupCancelled, 0));
  EXPECT_EQ(icon.hides, 1);
  // A message the tray does not know returns false.
  EXPECT_FALSE(app->HandleMessage("BWWM_Unknown", 0));

  // No balloon while the icon is not added.
  app->Stop();
  EXPECT_TRUE(app->HandleMessage(kMsgBackupEnded, 0));
  EXPECT_TRUE(icon.balloons.empty());
}

// After "Backup has started" the user hears how it ended, also when the job was killed: its
// lock free on two ticks in a row without an end message.
TEST_F(TrayApp, ABackupThatEndsWithoutFinishingIsReported) {
  // The text the user sees when a backup that was announced as started ends without an end
  // message.
  const std::string died = "The backup stopped before it was finished. It will go on with the next backup.";
  struct Case {
    const char* what;
    const char* end;  // the end message after the lock went free, null: none
    int ticksFreeBeforeEnd;
    std::vector<std::string> balloons;
  };
  const Case cases[] = {
      {"killed", nullptr, 0, {"Backup has started", died}},
      {"ended normally", kMsgBackupEnded, 0, {"Backup has started", "Backup has been completed"}},
      {"end reported a tick after the lock went free", kMsgBackupEnded, 1,
       {"Backup has started", "Backup has been completed"}},
      {"cancelled", kMsgBackupCancelled, 1, {"Backup has started"}},
  };
  for (const Case& c : cases) {
    SetUp();
    Create();
    icon.balloons.clear();
    // The backup lock is held when the start message arrives, as it is while a job runs.
    sys.held.insert(kMutexBackup);
    app->HandleMessage(kMsgBackupStarted, 0);
    EXPECT_TRUE(app->WatchingBackup()) << c.what;
    Tick();
    // Two ticks with the lock held, so a running job is not mistaken for a finished one.
    Tick();
    sys.held.clear();
    if (c.end) {
      // The lock is free for this many ticks before the end message arrives; one free tick is not
      // yet enough to report the job as ended.
      for (int i = 0; i < c.ticksFreeBeforeEnd; ++i) Tick();
      app->HandleMessage(c.end, 0);
    }
    // Three more ticks with the lock free. A job that sent no end message is reported once, and a
    // cancelled one is not reported at all.
    for (int i = 0; i < 3; ++i) Tick();
    std::vector<std::string> texts;
    for (const Balloon& b : icon.balloons) texts.push_back(b.text);
    EXPECT_EQ(texts, c.balloons) << c.what;
    EXPECT_FALSE(app->WatchingBackup()) << c.what;
    if (!c.end) {
      EXPECT_EQ(icon.balloons.back().icon, TBalloonIcon::Warning);
      EXPECT_NE(std::find(sys.logs.begin(), sys.logs.end(),
                          "The backup that had started ended without finishing (no end was reported)"),
                sys.logs.end());
    }
  }
}

TEST_F(TrayApp, TheTipShowsARunningBackupsFigure) {
  Create();
  EXPECT_EQ(icon.tip, "Brimstow");
  // A backup in the open window: no start or end message, only its figures.
  sys.held.insert(kMutexBackup);
  // A progress message sets the tip by itself, without any start message.
  EXPECT_TRUE(app->HandleMessage(kMsgBackupProgress, 42));
  EXPECT_EQ(icon.tip, "Brimstow - backing up: 42% done");
  // A figure above 100 shows as 100%.
  app->HandleMessage(kMsgBackupProgress, 250);
  EXPECT_EQ(icon.tip, "Brimstow - backing up: 100% done");
  Tick();
  // The tip stays while the lock is held.
  EXPECT_EQ(icon.tip, "Brimstow - backing up: 100% done");
  sys.held.clear();
  Tick();
  // Two free ticks reset the tip. No balloon is shown, because no start was announced.
  Tick();
  EXPECT_EQ(icon.tip, "Brimstow") << "the job is gone";
  EXPECT_TRUE(icon.balloons.empty()) << "nothing was announced, so nothing is missing";

  // A hidden backup's end puts the tip back at once.
  sys.held.insert(kMutexBackup);
  app->HandleMessage(kMsgBackupStarted, 0);
  app->HandleMessage(kMsgBackupProgress, 7);
  EXPECT_EQ(icon.tip, "Brimstow - backing up: 7% done");
  // An end message resets the tip at once, without waiting for ticks.
  app->HandleMessage(kMsgBackupEndedWithErrors, 0);
  EXPECT_EQ(icon.tip, "Brimstow");
}

TEST_F(TrayApp, LongTextsAreCutToTheIconsLimits) {
  // The hook swaps the text for one key only, giving a 300-character balloon text. It is cleared
  // right after the message so later lookups are untouched.
  SetPreLookupHook([](const std::string& key, const WideString& text) {
    return key == "BackupHasStarted" ? WideString(300, u'x') : text;
  });
  Create();
  app->HandleMessage(kMsgBackupStarted, 0);
  SetPreLookupHook(nullptr);
  ASSERT_EQ(icon.balloons.size(), 1u);
  // A balloon text is cut to 255 characters.
  EXPECT_EQ(icon.balloons[0].text, std::string(255, 'x'));
  TTrayIconW longTip(icon, false, WideString(200, u'y'));
  // A tip is cut to 127 characters.
  EXPECT_EQ(longTip.Tip().size(), 127u);
}

TEST_F(TrayApp, RefreshRereadsTheStateAndTellsTheMainProgram) {
  WriteText(kCU, kAppKey, regname::kUserLogged, "0");
  Create();
  EXPECT_FALSE(app->LoggedIn());
  WriteText(kCU, kAppKey, regname::kUserLogged, "1");
  // The refresh message rereads the login value, and the menu has seven items again.
  EXPECT_TRUE(app->HandleMessage(kMsgRefreshTray, 0));
  EXPECT_TRUE(app->LoggedIn());
  EXPECT_EQ(app->Menu().size(), 7u);
  EXPECT_TRUE(sys.Signalled(kEventRefreshMain));
}

TEST_F(TrayApp, DoubleClickAndBalloonClickOpenTheMainProgram) {
  Create();
  for (int event : {int(kMouseLeftDoubleClick), int(kBalloonClick)}) {
    sys.starts.clear();
    // Both events return false and open the main program with no arguments.
    EXPECT_FALSE(app->OnMouse(event));
    EXPECT_EQ(sys.starts, std::vector<Args>{Args{}});
  }
}

TEST(WebLinks, ExpandAndOpenOnlyWebAddresses) {
  ClearUserValues();
  TBWSettings settings;
  settings.HomeUrl = "http://home.example/";
  settings.HomeSecUrl = "https://secure.example/";
  WriteText(kCU, kAppKey, regname::kLastToken, "t0k");
  WriteText(kCU, kAppKey, regname::kLanguage, "de");
  // Placeholders match in any letter case, and a base that ends in a slash joins the rest without
  // doubling it.
  EXPECT_EQ(ExpandWebLink("%homepage%/a?l=%Lng%", settings), "http://home.example/a?l=de");
  EXPECT_EQ(ExpandWebLink("%HOMESEC%x&cu=%TOKEN%&t=%token%", settings), "https://secure.example/x&cu=t0k&t=t0k");

  FakeTraySystem sys;
  struct Case {
    const char* url;
    const char* opened;  // null: refused
  };
  // Surrounding spaces are trimmed, and an http or https scheme in any case is accepted when a
  // host follows. Blank input, other schemes, bare paths, a missing host, spaces and control
  // characters are refused, and nothing is opened.
  const Case cases[] = {
      {"  https://secure.example/a  ", "https://secure.example/a"},
      {"HTTP://home.example/", "HTTP://home.example/"},
      {"   ", nullptr},
      {"file:///etc/passwd", nullptr},
      {"/usr/bin/xterm", nullptr},
      {"javascript:alert(1)", nullptr},
      {"https:///etc/passwd", nullptr},
      {"http://", nullptr},
      {"https://a.example/x y", nullptr},
      {"https://a.example/\x01", nullptr},
  };
  for (const Case& c : cases) {
    sys.opened.clear();
    EXPECT_EQ(OpenWebLink(sys, c.url), c.opened != nullptr) << c.url;
    if (c.opened) {
      EXPECT_EQ(sys.opened, std::vector<std::string>{c.opened});
    } else {
      EXPECT_TRUE(sys.opened.empty()) << c.url;
    }
  }
}

TEST(OwnOldCopy, IsDeletedAtStart) {
  const std::string dir = bwtest::MakeTempDir("prog");
  std::ofstream(dir + "/BWTray.old") << "old";
  // Given the program path without extension, the call deletes the ".old" file next to it.
  DeleteOwnOldCopy(dir + "/BWTray");
  EXPECT_NE(access((dir + "/BWTray.old").c_str(), F_OK), 0);
  DeleteOwnOldCopy(dir + "/BWTray");  // nothing there: nothing happens
}

}  // namespace
