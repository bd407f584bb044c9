#include "ui/update_services.h"

#include <QApplication>

#include "pluginhost/plugin_system.h"
#include "ui/form_update.h"
#include "update/self_update.h"
#include "update/startup_reports.h"

namespace {

// A report thread as a start-up task: waited for with a limit; one not finished when the task
// is dropped is waited for by the thread pointer.
template <class T>
class TReportTask : public TStartupTask {
 public:
  explicit TReportTask(TThreadPtr<T> thread) : thread_(std::move(thread)) {}
  bool WaitFor(uint32_t milliseconds) override { return WaitDone(thread_.get(), milliseconds); }

 private:
  TThreadPtr<T> thread_;
};

template <class T>
std::unique_ptr<TStartupTask> AsTask(TThreadPtr<T> thread) {
  return std::make_unique<TReportTask<T>>(std::move(thread));
}

}  // namespace

std::unique_ptr<TStartupTask> TUpdateStartupServices::StartInstallReport() { return AsTask(::StartInstallReport()); }

std::unique_ptr<TStartupTask> TUpdateStartupServices::StartUninstallReport() {
  return AsTask(::StartUninstallReport());
}

std::unique_ptr<TStartupTask> TUpdateStartupServices::StartDailyReportSendOnly() {
  return AsTask(::StartDailyReportSendOnly(PluginSystem()));
}

void TUpdateStartupServices::RunDailyCheck() {
  // The update window exists for the whole check and stays hidden unless an update runs. A
  // check without the application's windows set up runs without it (a silent offer still
  // installs; a question cannot be asked and counts as declined).
  std::unique_ptr<TFormUpdate> window;
  if (QApplication::instance()) {
    window = std::make_unique<TFormUpdate>();
    SetUpdateWindow(window.get());
  }
  ::RunDailyCheck(PluginSystem());
  SetUpdateWindow(nullptr);
}

bool TUpdateStartupServices::UpdatePendingRestart() { return ::UpdatePendingRestart(); }
