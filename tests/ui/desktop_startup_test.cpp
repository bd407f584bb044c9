// The desktop start-up without set-up dialogs in the build: the main window opens as after a
// finished set-up, logged in when a login made elsewhere (bwcmd login) is kept. Each case runs
// in a child process, since the start-up makes its own application object.

#include "ui/desktop_startup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <fstream>

#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "startup/command_line.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

// Writes how it was started to the file named by BWTEST_STARTED and ends the event loop.
class TRecordingMain : public TDesktopMainWindow {
 public:
  QWidget* Widget() override { return &widget_; }
  void ProcessListFile(const std::string&, bool) override {}
  void Start(bool userLogged) override {
    std::ofstream(std::getenv("BWTEST_STARTED")) << (userLogged ? "logged" : "login");
    QTimer::singleShot(0, [] { QApplication::quit(); });
  }
  void ShowMain() override {}

 private:
  QWidget widget_;
};

BWTEST_CHILD_ROLE(first_start) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  SetMainWindowFactory([](const TCommandLine&, bool) { return std::make_unique<TRecordingMain>(); });
  int argc = 1;
  char name[] = "BW";
  char* argv[] = {name, nullptr};
  const TCommandLine line = ParseCommandLine(args);
  TGlobalMutex lock(kMutexApp);
  TQtStartupWindows windows(argc, argv);
  windows.CreateMainWindow(line, false);
  windows.ShowSetupWizard(lock, line);
  return 0;
}

TEST(DesktopStartup, WithoutSetUpDialogsTheMainWindowStartsLoggedInOnlyWithAKeptLogin) {
  const std::string started = bwtest::MakeTempDir("started") + "/how";
  setenv("BWTEST_STARTED", started.c_str(), 1);
  for (const char* kept : {"1", "0"}) {
    WriteText(THive::CurrentUser, kAppKey, regname::kUserLogged, kept);
    ASSERT_EQ(bwtest::WaitChild(bwtest::SpawnChild("first_start")), 0);
    EXPECT_EQ(bwtest::ReadFile(started), std::string(kept) == "1" ? "logged" : "login") << kept;
  }
}

}  // namespace
