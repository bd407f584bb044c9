#pragma once
// How a first-run set-up ends, in a fixed order the windows only take part in: marking the
// set-up as done (so a set-up interrupted after a successful login is not repeated), starting
// the tray, letting go of the instance lock and starting the BW that takes over: a hidden
// "/INITIAL_BACKUP /WAIT" run after a completed set-up, or a plain "/WAIT" run that opens the
// main window when the set-up was skipped or the account's set already holds files. "/BUNDLE"
// is passed on either way.

#include <string>
#include <vector>

#include "startup/command_line.h"

class TMutex;

// SKIP_WIZARD on, SHOW_SIGNUP off, settings saved, and the tray started at every login (the
// user's autostart entry).
void MarkSetUpDone();

// The arguments of the BW that takes over: {"/INITIAL_BACKUP", "/WAIT"} or {"/WAIT"}, plus
// "/BUNDLE" when this run had it.
std::vector<std::string> HandOverArguments(const TCommandLine& line, bool initialBackup);

// The set-up ends without an initial backup: marks it done and starts BW with "/WAIT"
// (+ "/BUNDLE"), which opens the main window once this process has ended.
void SkipSetUpHandOver(const TCommandLine& line);

// The setup wizard's "Start Backup >", after the usage visit of the finish page.
class TWizardFinishSteps {
 public:
  virtual ~TWizardFinishSteps() = default;
  virtual void ShowFinishPage() = 0;   // the login and summary pages hidden
  virtual void SaveSelection() = 0;    // the summary tree's choice kept
  virtual void ReleaseSummary() = 0;   // the main window's set reads back what was saved
  virtual void Pump() = 0;             // the finish page painted before the hand-over
};
void FinishWizardSetUp(TMutex& instanceLock, const TCommandLine& line, TWizardFinishSteps& steps);

// The sign-up dialog's FinishSetup, after PrepareInitialBackup.
class TSignUpFinishSteps {
 public:
  virtual ~TSignUpFinishSteps() = default;
  virtual void HideDialog() = 0;
  virtual void ShowInitialBackupNotice() = 0;  // modal; binds and afterwards releases the tree
  virtual void CloseDialog() = 0;
};
void FinishSignUpSetUp(TMutex& instanceLock, const TCommandLine& line, TSignUpFinishSteps& steps);
