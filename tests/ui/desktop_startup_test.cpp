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
#include <string>
#include <vector>

#include "core/ipc_names.h"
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

// BW itself (its start-up with the Qt windows) started with `args` in a session without any
// display.
BWTEST_CHILD_ROLE(bw_without_display) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
  std::vector<std::string> text = {"BW"};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(text.size());
  return RunDesktopProgram(argc, argv.data());
}

TEST(DesktopStartup, WithoutADisplayEveryFirstInstanceEndsQuietly) {
  WriteText(THive::CurrentUser, kAppKey, regname::kSkipWizard, "1");
  const struct {
    const char* scheduleOn;
    std::vector<std::string> args;
  } cases[] = {
      {"1", {"/BUBBLE"}},  // nothing to remind of
      {"0", {"/BUBBLE"}},  // a bubble nobody could see
      {"0", {}},           // the main window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.args.empty() ? std::string("(none)") : c.args[0]) + " SCHEDULE_ENABLED=" + c.scheduleOn);
    WriteText(THive::CurrentUser, kAppKey, regname::kScheduleEnabled, c.scheduleOn);
    // 0, not the abort of an application object made without a display.
    EXPECT_EQ(bwtest::WaitChild(bwtest::SpawnChild("bw_without_display", c.args)), 0);
    EXPECT_TRUE(IsLockFree(kMutexApp));
  }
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
