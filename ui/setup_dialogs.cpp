#include "ui/setup_dialogs.h"

#include "core/log.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "ui/form_login.h"
#include "ui/form_mainwin.h"
#include "ui/form_setup_wizard.h"
#include "ui/signup_new_dlg.h"

namespace {

QPointer<QWidget> g_open_setup;

// Shows `dialog` modally as the open set-up dialog.
void RunSetupDialog(QDialog& dialog) {
  g_open_setup = &dialog;
  dialog.exec();
  g_open_setup = nullptr;
}

// The main window the set-up binds its summary to; a program without the full main window
// gets one of its own for the set-up's time, with its first scan started.
struct TSetupMain {
  explicit TSetupMain(TDesktopMainWindow* main) {
    form = main ? main->FormMain() : nullptr;
    if (!form) {
      own = std::make_unique<TFormMain>(std::string());
      own->StartInitialScan();
      form = own.get();
    }
  }
  std::unique_ptr<TFormMain> own;
  TFormMain* form = nullptr;
};

}  // namespace

void TDesktopSetupWindows::ShowSetupWizard(TDesktopMainWindow* main, TMutex& instanceLock, const TCommandLine& line) {
  try {
    TSetupMain setup(main);
    TFormSetupWizard wizard(instanceLock, line, *setup.form);
    RunSetupDialog(wizard);
  } catch (...) {
    LogCaught("setup wizard", TLogLevel::Error);
  }
}

void TDesktopSetupWindows::ShowSignUpDialog(TDesktopMainWindow* main, bool thankYouPage, TMutex& instanceLock,
                                            const TCommandLine& line) {
  try {
    TSetupMain setup(main);
    TSignUpNewDlg dialog(instanceLock, line, setup.form, thankYouPage);
    RunSetupDialog(dialog);
  } catch (...) {
    LogCaught("sign-up dialog", TLogLevel::Error);
  }
}

bool SetupDialogIsOpen() { return !g_open_setup.isNull() && g_open_setup->isVisible(); }

void BringSetupDialogForward() {
  if (!SetupDialogIsOpen()) return;
  g_open_setup->raise();
  g_open_setup->activateWindow();
}

void InstallLoginWindows() {
  static TDesktopSetupWindows windows;
  static TQtCredentialsPrompter prompter;
  SetSetupDialogs(&windows);
  SetLoginFailurePrompt(ShowLoginFailurePrompt);
  SetCredentialsPrompter(&prompter);
}
