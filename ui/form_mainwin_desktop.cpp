#include "ui/form_mainwin_desktop.h"

#include <QMetaObject>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <cstring>

#include "mainwin/main_rules.h"
#include "ui/desktop_notification.h"
#include "ui/form_mainwin.h"
#include "ui/form_login.h"
#include "ui/main_dialogs.h"
#include "ui/qt_text.h"
#include "ui/setup_dialogs.h"

namespace {

// The dialogs with the login windows' entry, and the set-up dialog (wizard, sign-up) that the
// event poll brings forward instead of starting a backup while it is open.
class TFormMainDesktopDialogs : public TDesktopDialogs {
 public:
  TFormMainDesktopDialogs() {
    SetLoginHandler([] { return RunLoginDialog(); });
  }
  bool SetupDialogOpen() override { return SetupDialogIsOpen(); }
  void BringSetupDialogForward() override { ::BringSetupDialogForward(); }
  void Notify(const WideString& heading, const WideString& text, bool warning) override {
    notification_.Show(ToQString(heading), ToQString(text), warning);
  }

 private:
  TDesktopNotification notification_;
};

class TFormMainDesktop : public TDesktopMainWindow {
 public:
  TFormMainDesktop(const TCommandLine& line, bool showAtStart)
      : form_(line.Arg(1), &dialogs_), show_(MainWindowShownAtStart(line.Arg(1), showAtStart, SystemTrayAvailable())) {
    dialogs_.SetMainWindow(&form_);
  }
  QWidget* Widget() override { return &form_; }
  void StartInitialScan() override { form_.StartInitialScan(); }
  void ProcessListFile(const std::string& listFile, bool add) override {
    form_.ProcessListFile(listFile, add);
  }
  void Start(bool userLogged) override {
    if (show_) form_.show();
    // From the event loop, so an early end (a failed login) reaches a running loop.
    QMetaObject::invokeMethod(&form_, [this, userLogged] {
      if (userLogged) {
        form_.LoggedInStart(false, false, 0);
      } else {
        form_.LoginStart(false, false, 0);
      }
    }, Qt::QueuedConnection);
  }
  void ShowMain() override { form_.ShowMain(); }
  TFormMain* FormMain() override { return &form_; }

 private:
  // Declared before the window, which keeps a pointer to them, so they outlive it.
  TFormMainDesktopDialogs dialogs_;
  TFormMain form_;
  bool show_;
};

}  // namespace

bool SystemTrayAvailable() {
  const char* forced = std::getenv(kSystemTrayOverrideEnv);
  if (forced && (std::strcmp(forced, "0") == 0 || std::strcmp(forced, "1") == 0)) return forced[0] == '1';
  return QSystemTrayIcon::isSystemTrayAvailable();
}

std::unique_ptr<TDesktopMainWindow> MakeFormMainWindow(const TCommandLine& line, bool showAtStart) {
  return std::make_unique<TFormMainDesktop>(line, showAtStart);
}
