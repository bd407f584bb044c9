#pragma once
// The desktop side of BW's start-up: the Qt application (made only when a run opens windows,
// so the housekeeping runs need no display), its dispatcher and message-box presenter, and
// the windows the start-up asks for.
//
// The main window plugs in through TDesktopMainWindow and SetMainWindowFactory (app/BW_main.cpp
// installs the real one). Without a factory the program runs TFormPlainMain, which answers
// "BWShowMain" and "BWStopMain" but runs no jobs, so a hidden run then ends at once.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "startup/startup_host.h"

class TFormMain;

class TDesktopMainWindow {
 public:
  virtual ~TDesktopMainWindow() = default;
  virtual QWidget* Widget() = 0;
  // The initial library scan (an error there is ignored by the start-up).
  virtual void StartInitialScan() {}
  // "/ADD" or "/REMOVE" of a first instance: waits for the initial scan while it pumps, then
  // processes the list file; the window is never shown.
  virtual void ProcessListFile(const std::string& listFile, bool add) = 0;
  // The window's frame (glass or plain), applied before it is first shown.
  virtual void ApplyFrame() {}
  // The start once set-up is done: through the login dialog, or the logged-in start.
  virtual void Start(bool userLogged) = 0;
  // "BWShowMain"'s reaction (also what a message box does before it is shown).
  virtual void ShowMain() = 0;
  // The full main window, whose library set and first scan the set-up dialogs use; null for
  // a stand-in.
  virtual TFormMain* FormMain() { return nullptr; }
};

// (command line, shown at start) -> the main window, built but not yet started.
using TMainWindowFactory =
    std::function<std::unique_ptr<TDesktopMainWindow>(const TCommandLine& line, bool showAtStart)>;
void SetMainWindowFactory(TMainWindowFactory factory);

// The set-up dialogs (setup wizard, sign-up dialog). Each is modal and, when completed, hands
// over with CompleteSetUpHandOver before it closes.
class TDesktopSetupDialogs {
 public:
  virtual ~TDesktopSetupDialogs() = default;
  // `main`: the main window the start-up created (its first scan runs), or null.
  virtual void ShowSetupWizard(TDesktopMainWindow* main, TMutex& instanceLock, const TCommandLine& line) = 0;
  virtual void ShowSignUpDialog(TDesktopMainWindow* main, bool thankYouPage, TMutex& instanceLock,
                                const TCommandLine& line) = 0;
};
void SetSetupDialogs(TDesktopSetupDialogs* dialogs);  // not owned; null: none yet

class TQtStartupWindows : public TStartupWindows {
 public:
  TQtStartupWindows(int& argc, char** argv);
  ~TQtStartupWindows() override;

  bool CanShowWindows() override;
  void PrepareWindows() override;
  void CreateMainWindow(const TCommandLine& line, bool showAtStart) override;
  void ProcessListFile(const std::string& listFile, bool add) override;
  void ShowReminderBubble() override;
  void ShowSignUpDialog(bool thankYouPage, TMutex& instanceLock, const TCommandLine& line) override;
  void ShowSetupWizard(TMutex& instanceLock, const TCommandLine& line) override;
  void RunMainWindow(bool userLogged) override;
  void DestroyWindows() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// BW: the start-up with the Qt windows; returns the exit status.
int RunDesktopProgram(int argc, char** argv);
