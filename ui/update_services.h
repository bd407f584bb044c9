#pragma once
// BW's start-up services with the usage reports and the update check of update/: the install,
// uninstall and send-only daily reports, and "/CHECK" with the update window.

#include "startup/startup_host.h"

class TUpdateStartupServices : public TStartupServices {
 public:
  std::unique_ptr<TStartupTask> StartInstallReport() override;
  std::unique_ptr<TStartupTask> StartUninstallReport() override;
  std::unique_ptr<TStartupTask> StartDailyReportSendOnly() override;
  void RunDailyCheck() override;
  bool UpdatePendingRestart() override;
};
