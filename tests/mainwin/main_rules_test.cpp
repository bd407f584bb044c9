// The event timer's order and the rules around a requested backup and the start actions.

#include "mainwin/main_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/ipc_names.h"

namespace {

// TakeEvent removes the event from the set and reports whether it was there. It writes "reset
// <name>" into the host's log, so resets and reactions appear in one sequence.
class TFakeEvents : public TMainEventSource {
 public:
  bool TakeEvent(const char* name) override {
    const bool was = set.erase(name) > 0;
    if (was) log->push_back(std::string("reset ") + name);
    return was;
  }
  std::set<std::string> set;
  std::vector<std::string>* log = nullptr;
};

// Records each reaction in order. TryStartBackup runs the real DecideTryStartBackup, switches the
// view on SwitchToBackup and returns false only for Later. HideAndTerminate sets terminating, so
// later ticks see the program ending.
class TFakeHost : public TMainEventHost {
 public:
  bool Terminating() override { return terminating; }
  void ShowMain() override { log.push_back("ShowMain"); }
  void HideAndTerminate() override {
    log.push_back("HideAndTerminate");
    terminating = true;
  }
  void RefreshSettings() override { log.push_back("RefreshSettings"); }
  void CancelBackup() override { log.push_back("CancelBackup"); }
  bool SetupDialogOpen() override { return setupOpen; }
  void BringSetupDialogForward() override { log.push_back("BringSetupDialogForward"); }
  void RequestBackup() override {
    log.push_back("RequestBackup");
    requested = true;
  }
  void ProcessForwardedList(bool add) override { log.push_back(add ? "Add" : "Remove"); }
  bool BackupRequested() override { return requested; }
  void SetBackupRequested(bool value) override { requested = value; }
  bool TryStartBackup() override {
    log.push_back("TryStartBackup");
    const TTryStart decision = DecideTryStartBackup(view, canStart, windowEnabled, terminating);
    if (decision == TTryStart::SwitchToBackup) view = kViewBackupRunning;
    return decision != TTryStart::Later;
  }
  void RedrawLastBackup() override { log.push_back("RedrawLastBackup"); }

  std::vector<std::string> log;
  bool terminating = false;
  bool setupOpen = false;
  bool requested = false;
  bool canStart = true;
  bool windowEnabled = true;
  int view = kViewBackup;
};

class EventTick : public ::testing::Test {
 protected:
  // Shares the host's log with the events, so their relative order can be checked.
  void SetUp() override { events.log = &host.log; }
  // Replaces the set of signalled events, clears the log and runs one tick.
  void Tick(std::set<std::string> set) {
    events.set = std::move(set);
    host.log.clear();
    RunEventTick(events, host);
  }
  TFakeEvents events;
  TFakeHost host;
};

TEST_F(EventTick, EveryEventIsResetBeforeItsReactionInTheFixedOrder) {
  // The events are given in a scrambled order but handled in a fixed one. The scheduled event is
  // reset with no reaction of its own, and after the list events the pending request makes
  // TryStartBackup run. The backup starts, so the view becomes running and the request is cleared.
  Tick({kEventBackupRemove, kEventBackupAdd, kEventScheduledBackup, kEventBackup, kEventBackupCancel,
        kEventRefreshMain, kEventShowMain});
  const std::vector<std::string> expected = {
      "reset BWShowMain", "ShowMain", "reset BWRefreshMain", "RefreshSettings",
      "reset BWBackupCancel", "CancelBackup", "reset BWBackup", "RequestBackup",
      "reset BWScheduledBackup", "reset BWBackupAdd", "Add", "reset BWBackupRemove", "Remove",
      "TryStartBackup", "RedrawLastBackup"};
  EXPECT_EQ(host.log, expected);
  EXPECT_TRUE(events.set.empty());
  EXPECT_EQ(host.view, kViewBackupRunning);
  EXPECT_FALSE(host.requested);
}

TEST_F(EventTick, StopEndsTheTickAndATerminatingProgramDoesNothing) {
  // The stop event ends the tick, so the refresh event is neither reset nor handled. On the next
  // tick the host is terminating, so nothing is logged and the event stays set.
  Tick({kEventShowMain, kEventStopMain, kEventRefreshMain});
  EXPECT_EQ(host.log, (std::vector<std::string>{"reset BWShowMain", "ShowMain", "reset BWStopMain",
                                                 "HideAndTerminate"}));
  Tick({kEventRefreshMain});
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(events.set.count(kEventRefreshMain), 1u);
}

TEST_F(EventTick, AnOpenSetupDialogIsBroughtForwardAndTheRestWaits) {
  host.setupOpen = true;
  // Only the backup event is consumed, without making a request, and the add event stays set for a
  // later tick.
  Tick({kEventBackup, kEventBackupAdd});
  EXPECT_EQ(host.log, (std::vector<std::string>{"reset BWBackup", "BringSetupDialogForward"}));
  EXPECT_FALSE(host.requested);
  EXPECT_EQ(events.set.count(kEventBackupAdd), 1u);
}

TEST_F(EventTick, ARequestIsDroppedWhenAJobRunsOrNothingIsSelectedAndKeptWhileADialogIsOpen) {
  struct Case {
    int view;
    bool canStart;
    bool windowEnabled;
    bool stillRequested;
    int viewAfter;
  };
  // A running restore or an empty selection drops the request. A disabled window (a modal dialog)
  // gives Later and keeps it. From the restore view the backup starts and the view switches to
  // running.
  const Case cases[] = {
      {kViewRestoreRunning, true, true, false, kViewRestoreRunning},  // a restore runs
      {kViewBackup, false, true, false, kViewBackup},                 // empty selection
      {kViewBackup, true, false, true, kViewBackup},                  // a modal dialog is open
      {kViewRestore, true, true, false, kViewBackupRunning},
  };
  for (const Case& c : cases) {
    host.view = c.view;
    host.canStart = c.canStart;
    host.windowEnabled = c.windowEnabled;
    host.requested = false;
    Tick({kEventBackup});
    EXPECT_EQ(host.requested, c.stillRequested) << c.view << c.canStart << c.windowEnabled;
    EXPECT_EQ(host.view, c.viewAfter);
  }
  // The kept request goes through on a later tick once the dialog has closed.
  host.view = kViewBackup;
  host.windowEnabled = true;
  host.requested = true;
  // No events at all, yet the kept request alone makes the tick try again, and this time the
  // backup starts.
  Tick({});
  EXPECT_FALSE(host.requested);
  EXPECT_EQ(host.view, kViewBackupRunning);
}

TEST(StartActions, SwitchesAndReadiness) {
  struct Case {
    const char* argument;
    bool scheduleEnabled;
    bool canStart;
    TStartAction action;
  };
  // Switches match regardless of case. "/BACKUP" requests a backup even with the schedule off and
  // nothing startable. "/SCHEDULED_BACKUP" only marks a request, and only with the schedule on and
  // a start possible. Unknown or empty arguments do nothing.
  const Case cases[] = {
      {"/BACKUP", false, false, TStartAction::RequestBackup},
      {"/initial_backup", true, true, TStartAction::RequestBackup},
      {"/SCHEDULED_BACKUP", true, true, TStartAction::MarkBackupRequested},
      {"/scheduled_backup", false, true, TStartAction::None},
      {"/SCHEDULED_BACKUP", true, false, TStartAction::None},
      {"", true, true, TStartAction::None},
      {"/CHECK", true, true, TStartAction::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartActionFor(c.argument, c.scheduleEnabled, c.canStart), c.action) << c.argument;
  }

  // A default state shows the wait panel. Start actions become due only once the set and contents
  // are known and the scan is done, and stay due until they are marked done.
  TReadiness state;
  EXPECT_TRUE(WaitPanelShown(state));
  EXPECT_FALSE(StartActionsDue(state));
  state.SetKnown = state.ContentsKnown = true;
  EXPECT_FALSE(StartActionsDue(state));  // the scan is still running
  state.ScanDone = true;
  EXPECT_TRUE(StartActionsDue(state));
  EXPECT_FALSE(WaitPanelShown(state));
  state.Busy = true;  // the selection dialog is being opened
  EXPECT_TRUE(WaitPanelShown(state));
  // While the wait panel shows, the start button stays disabled even with its second argument
  // true.
  EXPECT_FALSE(StartButtonEnabled(WaitPanelShown(state), true));
  state.Busy = false;
  state.StartActionsDone = true;
  EXPECT_FALSE(StartActionsDue(state));
  EXPECT_TRUE(StartButtonEnabled(WaitPanelShown(state), true));
  EXPECT_TRUE(CanStartBackupWith(0, true));
  EXPECT_FALSE(CanStartBackupWith(0, false));
}

TEST(StartActions, TheHiddenRunAfterTheSetUpShowsItsWindowWhereNoTrayWouldTellOfIt) {
  struct Case {
    const char* argument;
    bool shownByCommandLine;
    bool tray;
    bool shown;
  };
  // The initial backup shows the window only without a tray, in either letter case. A scheduled
  // run and "/CHECK_RENEW" stay hidden, and a window already shown by the command line stays
  // shown.
  const Case cases[] = {
      {"/INITIAL_BACKUP", false, true, false},   // the tray's icon and balloons tell of it
      {"/INITIAL_BACKUP", false, false, true},   // nothing else would
      {"/initial_backup", false, false, true},
      {"/SCHEDULED_BACKUP", false, false, false},  // the tray's notifications tell of it
      {"/CHECK_RENEW", false, false, false},
      {"", true, false, true},
      {"/BACKUP", true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MainWindowShownAtStart(c.argument, c.shownByCommandLine, c.tray), c.shown) << c.argument << " " << c.tray;
  }
}

}  // namespace
