#include "ui/desktop_startup.h"

#include <QCursor>

#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/message_box.h"
#include "startup/list_file.h"
#include "startup/program_body.h"
#include "ui/bubble_window.h"
#include "ui/bw_application.h"
#include "ui/message_box_window.h"
#include "ui/plain_main_window.h"
#include "ui/qt_dispatcher.h"
#include "ui/update_services.h"

namespace {

TMainWindowFactory& MainWindowFactory() {
  static TMainWindowFactory factory;
  return factory;
}

TDesktopSetupDialogs* g_setup_dialogs = nullptr;

// The stand-in main window: answers the other processes' requests; runs no jobs.
class TPlainMainWindow : public TDesktopMainWindow {
 public:
  explicit TPlainMainWindow(bool showAtStart) : show_at_start_(showAtStart) {}
  QWidget* Widget() override { return &form_; }
  void ProcessListFile(const std::string& listFile, bool add) override { ProcessListFileHeadless(listFile, add); }
  void Start(bool) override {
    // A hidden run waits for a job this window cannot run: end rather than hold the lock.
    if (show_at_start_) {
      form_.show();
    } else {
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
  }
  void ShowMain() override { form_.BringToFront(); }

 private:
  TFormPlainMain form_;
  bool show_at_start_;
};

}  // namespace

void SetMainWindowFactory(TMainWindowFactory factory) { MainWindowFactory() = std::move(factory); }
void SetSetupDialogs(TDesktopSetupDialogs* dialogs) { g_setup_dialogs = dialogs; }

struct TQtStartupWindows::State {
  int& argc;
  char** argv;
  std::unique_ptr<TBWApplication> app;
  std::unique_ptr<TScopedQtDispatcher> dispatcher;
  std::unique_ptr<TQtMessageBoxPresenter> presenter;
  std::unique_ptr<TDesktopMainWindow> main;
  State(int& c, char** v) : argc(c), argv(v) {}
};

TQtStartupWindows::TQtStartupWindows(int& argc, char** argv) : state_(std::make_unique<State>(argc, argv)) {}

TQtStartupWindows::~TQtStartupWindows() {
  SetMessageBoxPresenter(nullptr);
  SetMainWindowVisibleQuery(nullptr);
  state_->main.reset();
  state_->presenter.reset();
  state_->dispatcher.reset();
  state_->app.reset();
}

// Without a display the application object could not be made: Qt would end the process.
bool TQtStartupWindows::CanShowWindows() { return ::CanShowWindows(); }

void TQtStartupWindows::PrepareWindows() {
  if (state_->app) return;
  // The title comes with the application object, and so does the handler of exceptions that
  // escape a window handler.
  state_->app = std::make_unique<TBWApplication>(state_->argc, state_->argv);
  ApplyDesktopLook(*state_->app);
  state_->dispatcher = std::make_unique<TScopedQtDispatcher>();
  State* state = state_.get();
  state_->presenter = std::make_unique<TQtMessageBoxPresenter>(
      [state]() -> QWidget* { return state->main ? state->main->Widget() : nullptr; },
      [state] {
        if (state->main) state->main->ShowMain();
      });
  SetMessageBoxPresenter(state_->presenter.get());
  SetMainWindowVisibleQuery([state] {
    return state->main && state->main->Widget() && state->main->Widget()->isVisible();
  });
}

void TQtStartupWindows::CreateMainWindow(const TCommandLine& line, bool showAtStart) {
  PrepareWindows();
  if (MainWindowFactory()) state_->main = MainWindowFactory()(line, showAtStart);
  if (!state_->main) state_->main = std::make_unique<TPlainMainWindow>(showAtStart);
  try {
    state_->main->StartInitialScan();
  } catch (...) {
    LogCaught("initial library scan");
  }
}

void TQtStartupWindows::ProcessListFile(const std::string& listFile, bool add) {
  if (state_->main) {
    state_->main->ProcessListFile(listFile, add);
  } else {
    ProcessListFileHeadless(listFile, add);
  }
}

void TQtStartupWindows::ShowReminderBubble() {
  PrepareWindows();
  if (state_->main) state_->main->ApplyFrame();
  ::ShowReminderBubble();
}

namespace {

// Whether a login made elsewhere (bwcmd login) is kept: the main window then starts logged in
// instead of asking through a login dialog.
bool StoredLoginKept() {
  std::string logged;
  return ReadText(THive::CurrentUser, kAppKey, regname::kUserLogged, logged) && logged == "1";
}

}  // namespace

void TQtStartupWindows::ShowSignUpDialog(bool thankYouPage, TMutex& instanceLock, const TCommandLine& line) {
  PrepareWindows();
  if (g_setup_dialogs) {
    g_setup_dialogs->ShowSignUpDialog(state_->main.get(), thankYouPage, instanceLock, line);
  } else {
    // No set-up dialogs in this build yet: open the main window as after a finished set-up,
    // without marking the set-up as done.
    RunMainWindow(StoredLoginKept());
  }
}

void TQtStartupWindows::ShowSetupWizard(TMutex& instanceLock, const TCommandLine& line) {
  PrepareWindows();
  if (g_setup_dialogs) {
    g_setup_dialogs->ShowSetupWizard(state_->main.get(), instanceLock, line);
  } else {
    RunMainWindow(StoredLoginKept());
  }
}

void TQtStartupWindows::RunMainWindow(bool userLogged) {
  PrepareWindows();
  if (!state_->main) return;
  state_->main->ApplyFrame();
  state_->main->Start(userLogged);
  state_->app->exec();
  SetMainWindowVisibleQuery(nullptr);
}

void TQtStartupWindows::DestroyWindows() {
  SetMainWindowVisibleQuery(nullptr);
  state_->main.reset();
}

int RunDesktopProgram(int argc, char** argv) {
  TUpdateStartupServices services(argc, argv);
  int status = 0;
  {
    TQtStartupWindows windows(argc, argv);
    status = RunProgramBody(ParseCommandLine(argc, argv), windows, services);
  }
  return status;
}
