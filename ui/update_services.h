#pragma once
// BW's start-up services with the usage reports and the update check of update/: the install,
// uninstall and send-only daily reports, and "/CHECK" with the update window.

#include <functional>

#include "startup/startup_host.h"

class TUpdateStartupServices : public TStartupServices {
 public:
  // `argc` and `argv` outlive the object: "/CHECK" makes the application from them.
  TUpdateStartupServices(int& argc, char** argv) : argc_(argc), argv_(argv) {}

  std::unique_ptr<TStartupTask> StartInstallReport() override;
  std::unique_ptr<TStartupTask> StartUninstallReport() override;
  std::unique_ptr<TStartupTask> StartDailyReportSendOnly() override;
  // "/CHECK" runs before any window exists. When windows can be shown (a display, or a Qt
  // platform named in the environment) it makes the application (title, handler of escaped
  // exceptions), the dispatcher and the message-box presenter first, so an offer that is not
  // silent asks its question and shows the update window; the event loop runs while the check
  // waits. Without a display the check runs window-less: a silent offer still installs, a
  // question counts as declined.
  void RunDailyCheck() override;
  bool UpdatePendingRestart() override;

 private:
  int& argc_;
  char** argv_;
};

// Whether this process can open windows: a Qt platform is named, or an X or Wayland display.
// (Making a QApplication without one ends the process.)
bool CanShowWindows();
