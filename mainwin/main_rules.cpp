/*
 * Pure decisions of the main window, with no state of their own. RunEventTick takes each named
 * event in a fixed order and turns it into a host call. The predicates turn flags and the view
 * into answers: when start actions run, when a backup may start, and when the window starts
 * hidden, is covered or is left.
 */
#include "mainwin/main_rules.h"


#include "core/ipc_names.h"
#include "core/strings.h"

// TakeEvent resets only the events it is asked about, so an event skipped by an early return stays
// set and is handled on a later tick.
void RunEventTick(TMainEventSource& events, TMainEventHost& host) {
  if (host.Terminating()) return;
  if (events.TakeEvent(kEventShowMain)) host.ShowMain();
  // A stop ends the tick before the backup and list events are taken, so none of them acts on a
  // window that is going away.
  if (events.TakeEvent(kEventStopMain)) {
    host.HideAndTerminate();
    return;
  }
  if (events.TakeEvent(kEventRefreshMain)) host.RefreshSettings();
  if (events.TakeEvent(kEventBackupCancel)) host.CancelBackup();
  if (events.TakeEvent(kEventBackup)) {
    // The backup event is already reset here, so with a set-up dialog open that request is dropped
    // and the dialog is raised instead; the list events wait for the next tick.
    if (host.SetupDialogOpen()) {
      host.BringSetupDialogForward();
      return;
    }
    host.RequestBackup();
  }
  events.TakeEvent(kEventScheduledBackup);  // only reset: the tray's scheduled start is a new run
  if (events.TakeEvent(kEventBackupAdd)) host.ProcessForwardedList(true);
  if (events.TakeEvent(kEventBackupRemove)) host.ProcessForwardedList(false);
  // A reaction above may have begun termination; then no backup starts and nothing is redrawn.
  if (host.Terminating()) return;
  // The request stays set until TryStartBackup succeeds, so it is tried again on every tick.
  if (host.BackupRequested() && host.TryStartBackup()) host.SetBackupRequested(false);
  host.RedrawLastBackup();
}

TTryStart DecideTryStartBackup(int view, bool canStartBackup, bool windowEnabled, bool terminating) {
  // A running job or nothing to back up settles the request; a modal dialog open or termination
  // gives Later, so the request is kept.
  if (JobRunningIn(view) || !canStartBackup) return TTryStart::Settled;
  if (windowEnabled && !terminating) return TTryStart::SwitchToBackup;
  return TTryStart::Later;
}

TStartAction StartActionFor(const std::string& firstArgument, bool scheduleEnabled, bool canStartBackup) {
  const char* a = firstArgument.c_str();
  if (EqualsNoCase(a, "/BACKUP") || EqualsNoCase(a, "/INITIAL_BACKUP")) return TStartAction::RequestBackup;
  // /SCHEDULED_BACKUP with the schedule off or nothing to back up gives None; letter case of every
  // switch is ignored.
  if (EqualsNoCase(a, "/SCHEDULED_BACKUP") && scheduleEnabled && canStartBackup) {
    return TStartAction::MarkBackupRequested;
  }
  return TStartAction::None;
}

bool MainWindowShownAtStart(const std::string& firstArgument, bool shownByCommandLine, bool systemTrayAvailable) {
  if (shownByCommandLine) return true;
  return !systemTrayAvailable && EqualsNoCase(firstArgument.c_str(), "/INITIAL_BACKUP");
}

bool StartsHidden(const std::string& firstArgument) {
  const char* a = firstArgument.c_str();
  return EqualsNoCase(a, "/SCHEDULED_BACKUP") || EqualsNoCase(a, "/INITIAL_BACKUP") ||
         EqualsNoCase(a, "/BUBBLE") || EqualsNoCase(a, "/CHECK_RENEW");
}

bool UnseenRunIsOver(const TUnseenRun& run) {
  return run.StartedHidden && !run.EverShown && !run.DialogOpen && run.StartActionsDone &&
         !run.JobRunning && !run.BackupRequested;
}

bool StartActionsDue(const TReadiness& s) {
  return s.SetKnown && s.ContentsKnown && s.ScanDone && !s.StartActionsDone;
}

bool WaitPanelShown(const TReadiness& s) {
  // Shown unless all four hold: not busy, scan done, set known and contents known.
  return !(!s.Busy && s.ScanDone && s.SetKnown && s.ContentsKnown);
}

bool StartButtonEnabled(bool waitPanelShown, bool canStart) { return !waitPanelShown && canStart; }

bool CanStartBackupWith(int64_t selectedFiles, bool unknownPluginLibrary) {
  return selectedFiles > 0 || unknownPluginLibrary;
}
