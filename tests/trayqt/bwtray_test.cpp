// BWTray as a program (a child process on the offscreen platform) and its Qt binding in this
// process: one tray per user, messages from the main program as desktop notifications,
// "BWStopTray" and SIGTERM ending it, and a menu command starting the main program.

// GLib before Qt: Qt's "signals" keyword would otherwise rename a GLib field.
#include "tests/trayqt/fake_notification_service.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/folders.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "platform/tray_channel.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/qt_test_env.h"
#include "tray/qt/tray_binding.h"
#include "tray/tray_system.h"

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A main program that only records how it was started, one line per start, in the program
// folder (where the tray looks for it: the installer's APP_PATH).
std::string FakeMainProgram() {
  static const std::string folder = [] {
    const std::string dir = bwtest::MakeTempDir("program");
    const std::string script = dir + "/BW";
    std::ofstream(script) << "#!/bin/sh\nline=start\nfor a in \"$@\"; do line=\"$line $a\"; done\n"
                          << "echo \"$line\" >> '" << dir << "/starts.txt'\n";
    chmod(script.c_str(), 0755);
    WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, script);
    return dir;
  }();
  return folder;
}

std::string Starts() { return ReadFile(FakeMainProgram() + "/starts.txt"); }

// The tray program with the session bus at `busAddress` (never the user's own), offscreen, or
// on the platform BWTEST_QPA names (xcb when the tests run under xvfb-run).
class TrayProcess {
 public:
  explicit TrayProcess(const std::string& busAddress) {
    FakeMainProgram();
    const char* qpa = std::getenv("BWTEST_QPA");
    const std::string platform = qpa && *qpa ? qpa : "offscreen";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const bool display = entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0;
      if ((display && platform == "offscreen") || entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
          entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=" + platform);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string program = std::string(BW_BIN_DIR) + "/BWTray";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = 0;
  }
  ~TrayProcess() {
    if (pid_ > 0 && !Exited()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  bool Exited() {
    if (exited_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exited_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
  }
  int ExitCode() const { return code_; }
  pid_t Pid() const { return pid_; }
  void Signal(int number) { kill(pid_, number); }

 private:
  pid_t pid_ = 0;
  bool exited_ = false;
  int code_ = -1000;
};

// A loaded machine (the whole suite, sanitizers) may take long to start a Qt program.
constexpr std::chrono::seconds kSlowStart(30);

std::string NoBus() { return "unix:path=" + bwtest::TempRoot() + "/no-session-bus"; }

TEST(BWTray, ASecondTrayEndsAndTheFirstKeepsRunning) {
  TrayProcess first(NoBus());
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(bwtest::WaitUntil([] { return platform::TrayListening(); }, kSlowStart));
  TrayProcess second(NoBus());
  ASSERT_TRUE(bwtest::WaitUntil([&] { return second.Exited(); }, kSlowStart));
  EXPECT_EQ(second.ExitCode(), 0);
  EXPECT_FALSE(first.Exited());
  EXPECT_TRUE(platform::TrayListening());
}

TEST(BWTray, MessagesBecomeNotificationsThatReplaceEachOther) {
  bwtest::PrivateBus bus;
  if (!bus.Ok()) GTEST_SKIP() << "dbus-daemon not available";
  bwtest::FakeNotificationService service(bus.Address());
  ASSERT_TRUE(service.Ok());
  TrayProcess tray(bus.Address());
  ASSERT_TRUE(bwtest::WaitUntil([] { return platform::TrayListening(); }, kSlowStart));

  using Call = bwtest::FakeNotificationService::Call;
  auto lastCall = [&](size_t count, Call& out) {
    const auto calls = service.Calls();
    if (calls.size() < count) return false;
    out = calls[count - 1];
    return true;
  };
  Call call;
  ASSERT_TRUE(platform::SendToTray(kMsgBackupEnded, 0));
  ASSERT_TRUE(bwtest::WaitUntil([&] { return lastCall(1, call); }, kSlowStart));
  EXPECT_EQ(call.method, "Notify");
  EXPECT_EQ(call.summary, "Brimstow");
  EXPECT_EQ(call.body, "Backup has been completed");
  EXPECT_EQ(call.timeout, 10000);
  const uint32_t id = call.id;

  ASSERT_TRUE(platform::SendToTray(kMsgBackupItemsAdded, 3));
  ASSERT_TRUE(bwtest::WaitUntil([&] { return lastCall(2, call); }, kSlowStart));
  EXPECT_EQ(call.body, "3 new items have been added to the backup queue. They will be processed on the next backup.");
  EXPECT_EQ(call.replacesId, id) << "a new balloon replaces the one showing";

  // A click on the notification opens the main program.
  service.Click(id);
  ASSERT_TRUE(bwtest::WaitUntil([] { return Starts().find("start\n") != std::string::npos; }, kSlowStart));

  ASSERT_TRUE(platform::SendToTray(kMsgBackupCancelled, 0));
  ASSERT_TRUE(bwtest::WaitUntil([&] { return lastCall(3, call); }, kSlowStart));
  EXPECT_EQ(call.method, "CloseNotification");
  EXPECT_EQ(call.id, id);
  EXPECT_FALSE(tray.Exited());
}

TEST(BWTray, StopTrayAndSigtermEndIt) {
  {
    TrayProcess tray(NoBus());
    ASSERT_TRUE(bwtest::WaitUntil([] { return platform::TrayListening(); }, kSlowStart));
    TGlobalEvent stop(kEventStopTray);
    // Set until it ends: a stop set before the tray opened its event is (rightly) not taken.
    ASSERT_TRUE(bwtest::WaitUntil([&] {
      stop.Set();
      return tray.Exited();
    }, kSlowStart));
    EXPECT_EQ(tray.ExitCode(), 0);
    EXPECT_FALSE(platform::TrayListening());
  }
  TrayProcess tray(NoBus());
  ASSERT_TRUE(bwtest::WaitUntil([] { return platform::TrayListening(); }, kSlowStart));
  tray.Signal(SIGTERM);
  ASSERT_TRUE(bwtest::WaitUntil([&] { return tray.Exited(); }, kSlowStart));
  EXPECT_EQ(tray.ExitCode(), 0);
  EXPECT_FALSE(platform::TrayListening());
}

// Its log says when it started and ended, each line with the tray's process id.
TEST(BWTray, ItsLogTellsItsStartAndEnd) {
  TrayProcess tray(NoBus());
  ASSERT_TRUE(bwtest::WaitUntil([] { return platform::TrayListening(); }, kSlowStart));
  tray.Signal(SIGTERM);
  ASSERT_TRUE(bwtest::WaitUntil([&] { return tray.Exited(); }, kSlowStart));
  const std::string log = ReadFile(DataFolder() + "Logs/BWTray.log");
  const std::string tag = " BWTray [" + std::to_string(tray.Pid()) + "] info: ";
  const size_t start = log.find(tag + "BWTray ");
  ASSERT_NE(start, std::string::npos) << log;
  EXPECT_EQ(log.find(" started\n", start), log.find('\n', start) - 8) << log;
  const size_t ended = log.find(tag + "BWTray ended\n");
  ASSERT_NE(ended, std::string::npos) << log;
  EXPECT_GT(ended, start);
}

TEST(TrayBinding, TheMenuIsBuiltWhenItOpensAndItsCommandStartsTheMainProgram) {
  bwtest::QtApp();
  setenv("DBUS_SESSION_BUS_ADDRESS", NoBus().c_str(), 1);
  FakeMainProgram();
  WriteText(THive::CurrentUser, kAppKey, regname::kUserLogged, "0");
  TSystemTray system;
  TBWSettings settings;
  LoadSettings(settings);
  TTrayBinding binding(system, settings, nullptr);
  binding.Start();

  // Logged in since the tray started: the menu shows it when it opens.
  WriteText(THive::CurrentUser, kAppKey, regname::kUserLogged, "1");
  QMenu& menu = binding.Menu();
  menu.popup(QPoint(20, 20));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return menu.isVisible(); }));
  QStringList texts;
  for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(texts.join(QLatin1Char('|')).toStdString(),
            "Brimstow|-|Start Backup Now|Open My Web Account|Logout|-|Exit");
  EXPECT_EQ(menu.defaultAction(), menu.actions().front());

  QAction* backup = menu.findChild<QAction*>(QStringLiteral("TrayCommand101"));
  ASSERT_NE(backup, nullptr);
  backup->trigger();
  menu.close();
  EXPECT_TRUE(bwtest::QtWaitUntil([] { return Starts().find("start /BACKUP\n") != std::string::npos; }, kSlowStart))
      << Starts();
}

}  // namespace
