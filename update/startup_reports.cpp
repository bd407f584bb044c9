/*
 * Starts the install, uninstall and send-only daily reports as threads for the caller to wait on,
 * and runs the daily check on the calling thread until its report thread is done.
 */
#include "update/startup_reports.h"

#include <chrono>

#include "core/dispatcher.h"
#include "update/self_update.h"

TThreadPtr<TInstallHitThread> StartInstallReport() { return MakeThread<TInstallHitThread>(kActionInstall, true); }

TThreadPtr<TInstallHitThread> StartUninstallReport() {
  return MakeThread<TInstallHitThread>(kActionUninstall, false);
}

TThreadPtr<TDailyHitThr> StartDailyReportSendOnly(const TPluginSystem* plugins) {
  return MakeThread<TDailyHitThr>(false, 0, plugins);
}

void RunDailyCheck(const TPluginSystem* plugins, const TCheckPump& pump) {
  InstallUpdaterAsOfferHandler();
  // The thread is owned here (false), so an offered update is run with wait set; the non-zero mode
  // makes it process the answer.
  auto report = MakeThread<TDailyHitThr>(false, 2, plugins);
  constexpr std::chrono::milliseconds kRound(50);
  while (!report->IsDone()) {
    if (pump) {
      pump(kRound);
    } else {
      PumpOrSleep(kRound);
    }
  }
}
