#pragma once
// The desktop's set-up and login windows plugged into the program: the set-up dialogs of the
// start-up (setup wizard, one-window sign-up), the prompt after the main window's own login
// failed, and the proxy credentials prompt. The main window's dialogs reach the login dialog
// through RunLoginDialog (form_login.h) and ask whether a set-up dialog is open here.

#include <QPointer>
#include <QWidget>

#include "ui/desktop_startup.h"

class TDesktopSetupWindows : public TDesktopSetupDialogs {
 public:
  void ShowSetupWizard(TDesktopMainWindow* main, TMutex& instanceLock, const TCommandLine& line) override;
  void ShowSignUpDialog(TDesktopMainWindow* main, bool thankYouPage, TMutex& instanceLock,
                        const TCommandLine& line) override;
};

// Installs the set-up dialogs, the login failure prompt and the proxy prompter for this
// process (BW's main calls it once, before the start-up).
void InstallLoginWindows();

// The open set-up dialog, if any: the main window's event poll brings it forward instead of
// starting a backup while the set-up is open.
bool SetupDialogIsOpen();
void BringSetupDialogForward();
