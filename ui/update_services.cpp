#include "ui/update_services.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>

#include "core/message_box.h"
#include "pluginhost/plugin_system.h"
#include "ui/bw_application.h"
#include "ui/form_update.h"
#include "ui/message_box_window.h"
#include "ui/qt_dispatcher.h"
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

bool EnvironmentNames(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// One round of the check's wait with windows: Qt's event loop runs (the update window paints,
// its Cancel answers, the dispatcher's queue is drained by its queued wake-up) for `round`.
void RunEventLoopFor(std::chrono::milliseconds round) {
  QEventLoop loop;
  QTimer::singleShot(round, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

bool CanShowWindows() {
  return EnvironmentNames("QT_QPA_PLATFORM") || EnvironmentNames("DISPLAY") || EnvironmentNames("WAYLAND_DISPLAY");
}

std::unique_ptr<TStartupTask> TUpdateStartupServices::StartInstallReport() { return AsTask(::StartInstallReport()); }

std::unique_ptr<TStartupTask> TUpdateStartupServices::StartUninstallReport() {
  return AsTask(::StartUninstallReport());
}

std::unique_ptr<TStartupTask> TUpdateStartupServices::StartDailyReportSendOnly() {
  return AsTask(::StartDailyReportSendOnly(PluginSystem()));
}

void TUpdateStartupServices::RunDailyCheck() {
  std::unique_ptr<TBWApplication> app;
  if (!QApplication::instance() && CanShowWindows()) {
    app = std::make_unique<TBWApplication>(argc_, argv_);
    ApplyDesktopLook(*app);
  }
  if (!QApplication::instance()) {
    ::RunDailyCheck(PluginSystem());
    return;
  }
  // Made here (not by a program that already has its windows): the window thread's steps of
  // the updater go through a Qt dispatcher, and its boxes have no owner window.
  std::unique_ptr<TScopedQtDispatcher> dispatcher;
  std::unique_ptr<TQtMessageBoxPresenter> presenter;
  if (app) {
    dispatcher = std::make_unique<TScopedQtDispatcher>();
    presenter = std::make_unique<TQtMessageBoxPresenter>([]() -> QWidget* { return nullptr; }, [] {});
    SetMessageBoxPresenter(presenter.get());
  }
  {
    // The update window exists for the whole check and stays hidden unless an update runs.
    TFormUpdate window;
    SetUpdateWindow(&window);
    ::RunDailyCheck(PluginSystem(), RunEventLoopFor);
    SetUpdateWindow(nullptr);
  }
  if (presenter) SetMessageBoxPresenter(nullptr);
}

bool TUpdateStartupServices::UpdatePendingRestart() { return ::UpdatePendingRestart(); }
