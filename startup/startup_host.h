#pragma once
// What BW's start-up calls beyond itself, behind two small interfaces so the start-up stays
// Qt-free and testable:
// - TStartupWindows: the windows (main window, reminder bubble, set-up dialogs). The desktop
//   program plugs in its Qt windows (ui/desktop_startup.h); tests record what was asked.
// - TStartupServices: work of other subsystems. The defaults do what the engine can do today
//   (the daily re-login, the count of pending items, a list file's add or remove); the usage
//   reports and the update check do nothing until those subsystems exist.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "startup/command_line.h"

class TMutex;

class TStartupWindows {
 public:
  virtual ~TStartupWindows() = default;

  // Whether this process can open windows at all (a display to show them on). A first instance
  // that cannot ends instead of opening them.
  virtual bool CanShowWindows() { return true; }
  // A first instance is about to open windows: the application title, the hand cursor, the
  // handler of escaped exceptions.
  virtual void PrepareWindows() = 0;
  // Creates the main window (shown at start or not) and starts its initial library scan.
  virtual void CreateMainWindow(const TCommandLine& line, bool showAtStart) = 0;
  // "/ADD" or "/REMOVE" of a first instance: the main window processes the list file (after
  // its initial scan), never shown.
  virtual void ProcessListFile(const std::string& listFile, bool add) = 0;
  // Shows the reminder bubble modally.
  virtual void ShowReminderBubble() = 0;
  // The set-up dialogs, modal. Each is given the instance lock: a completed dialog hands over
  // with CompleteSetUpHandOver (program_body.h) before it closes.
  virtual void ShowSignUpDialog(bool thankYouPage, TMutex& instanceLock, const TCommandLine& line) = 0;
  virtual void ShowSetupWizard(TMutex& instanceLock, const TCommandLine& line) = 0;
  // Set-up done: applies the window frame, starts through the login dialog (not logged in) or
  // the logged-in start, keeps the window on top until first shown, and runs the message loop
  // until the application terminates.
  virtual void RunMainWindow(bool userLogged) = 0;
  // The first instance ends: frees the windows while the plug-ins they may use still exist.
  virtual void DestroyWindows() {}
};

// A report or check running on a worker: waited for with a time limit; one that has not
// finished is left to end with the process.
class TStartupTask {
 public:
  virtual ~TStartupTask() = default;
  virtual bool WaitFor(uint32_t milliseconds) = 0;  // true when it has finished
};

class TStartupServices {
 public:
  virtual ~TStartupServices() = default;

  // Usage reports: install ("INBWB"), uninstall ("UNBWB"), and the daily report in its
  // send-only mode. Null: no report.
  virtual std::unique_ptr<TStartupTask> StartInstallReport() { return nullptr; }
  virtual std::unique_ptr<TStartupTask> StartUninstallReport() { return nullptr; }
  virtual std::unique_ptr<TStartupTask> StartDailyReportSendOnly() { return nullptr; }
  // "/CHECK": the daily report with its answer processed (configuration push, update offer,
  // the update itself), pumping messages until it has finished.
  virtual void RunDailyCheck() {}
  // An update could write a program file only as its ".new" copy: restart through it.
  virtual bool UpdatePendingRestart() { return false; }

  // "/AUTHHIT": logs in with the stored credentials on a worker and waits for it.
  virtual void RunAuthHitLogin();
  // The counting pass of a scheduled automatic backup: logs in silently, scans the selection
  // and counts what a backup would upload now; 0 when not logged in or on any error.
  virtual size_t CountPendingItems();
  // Whether the saved selection holds nothing to back up (after a scan). A hidden scheduled or
  // initial backup with nothing to back up starts no job, so it ends instead of holding the
  // instance lock for ever.
  virtual bool SelectionIsEmpty();
};
