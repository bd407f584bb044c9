/*
 * Tests how the user's idle time is read. A reader asks its sources in order and keeps the first
 * answer. Each real source (the X screen-saver extension, the GNOME idle monitor and logind's idle
 * hint) is run against a real server, a fake one, or none at all.
 */
#include "platform/user_idle.h"

#include "tests/fakes/fake_dbus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/system_status.h"
#include "tests/fakes/hermetic_env.h"

// Handed to posix_spawn so that Xvfb inherits this process's environment.
extern char** environ;

namespace {

// Returns a fixed answer and counts each question in a counter that the test owns and reads
// afterwards.
class FakeSource : public platform::IdleTimeSource {
 public:
  FakeSource(std::string name, std::optional<uint64_t> answer, int* calls)
      : name_(std::move(name)), answer_(answer), calls_(calls) {}
  std::string Name() const override { return name_; }
  std::optional<uint64_t> IdleMilliseconds() override {
    ++*calls_;
    return answer_;
  }

 private:
  std::string name_;
  std::optional<uint64_t> answer_;
  int* calls_;
};

}  // namespace

TEST(UserIdle, TheFirstSourceThatAnswersWins) {
  int calls[3] = {};
  std::vector<std::unique_ptr<platform::IdleTimeSource>> sources;
  sources.push_back(std::make_unique<FakeSource>("silent", std::nullopt, &calls[0]));
  sources.push_back(std::make_unique<FakeSource>("second", 42000, &calls[1]));
  sources.push_back(std::make_unique<FakeSource>("third", 7, &calls[2]));
  platform::UserIdleReader reader(std::move(sources));
  // The first source's nullopt passes the question on; the second answers 42000, which the reader
  // returns and names as LastSource.
  EXPECT_EQ(reader.IdleMilliseconds(), std::optional<uint64_t>(42000));
  EXPECT_EQ(reader.LastSource(), "second");
  EXPECT_EQ(calls[2], 0) << "a later source is not asked once one has answered";
}

TEST(UserIdle, NoSourceAnsweringSaysSo) {
  int calls = 0;
  std::vector<std::unique_ptr<platform::IdleTimeSource>> sources;
  sources.push_back(std::make_unique<FakeSource>("silent", std::nullopt, &calls));
  platform::UserIdleReader reader(std::move(sources));
  EXPECT_FALSE(reader.IdleMilliseconds().has_value());
  EXPECT_EQ(reader.LastSource(), "");
}

// Without a display or a bus (as in this hermetic test) the real sources fail quietly and fast
// instead of starting a bus or waiting for one.
TEST(UserIdle, RealSourcesWithoutDesktopDoNotAnswer) {
  unsetenv("DISPLAY");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // A system-bus address with no socket behind it makes the logind source fail to connect instead
  // of reaching the machine's bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bwtest::TempRoot() + "/no-system-bus").c_str(), 1);
  platform::UserIdleReader reader;
  EXPECT_FALSE(reader.IdleMilliseconds().has_value());
}

// A real X server (Xvfb) answers through the screen-saver extension loaded at run time.
TEST(UserIdle, XScreenSaverAnswersOnARealServer) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb not installed";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child closes the read end but keeps the write end, whose number -displayfd names.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                        "320x240x24", nullptr};
  pid_t server = 0;
  ASSERT_EQ(posix_spawn(&server, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, the read loop ends at end of file if Xvfb exits without
  // writing.
  close(fds[1]);
  // Xvfb writes the display number it chose, followed by a newline, to that descriptor.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // No number means Xvfb failed to start; it is reaped and the test is skipped rather than failed.
  if (number.empty()) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    GTEST_SKIP() << "Xvfb did not start";
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  {
    // The inner scope destroys the source before the server is stopped.
    auto source = platform::MakeXScreenSaverIdleSource();
    const auto idle = source->IdleMilliseconds();
    EXPECT_TRUE(idle.has_value());
    EXPECT_EQ(source->Name(), "X screen saver");
  }
  unsetenv("DISPLAY");
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

// The GNOME idle monitor on the session bus and logind's idle hint on the system bus, each
// served by a fake on a private bus.
TEST(UserIdle, DesktopIdleMonitorsOverDBus) {
  bwtest::PrivateBus bus;
  if (!bus.Ok()) GTEST_SKIP() << "dbus-daemon not available";
  // Both bus addresses name the same private daemon, so one bus serves both the session-side and
  // the system-side fakes.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
  {
    bwtest::FakeBusObject mutter(
        bus.Address(), "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
        "<node><interface name='org.gnome.Mutter.IdleMonitor'><method name='GetIdletime'>"
        "<arg type='t' direction='out'/></method></interface></node>",
        [](const std::string& method, GVariant*) {
          // Answers GetIdletime with one uint64, the 't' out argument, and any other method with
          // nullptr.
          return method == "GetIdletime" ? g_variant_new("(t)", guint64{123456}) : nullptr;
        });
    ASSERT_TRUE(mutter.Ok());
    EXPECT_EQ(platform::MakeGnomeIdleMonitorSource()->IdleMilliseconds(), std::optional<uint64_t>(123456));
  }
  // With the fake object gone, the call finds no handler and the source answers nothing.
  EXPECT_FALSE(platform::MakeGnomeIdleMonitorSource()->IdleMilliseconds().has_value()) << "gone again";

  bool idle = false;
  // The user has been idle since 90 seconds ago on the monotonic clock; the fake serves that time
  // multiplied by 1000, in microseconds.
  const uint64_t since = platform::MonotonicTickMs() - 90000;
  bwtest::FakeBusObject logind(
      bus.Address(), "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
      "<node><interface name='org.freedesktop.login1.Session'>"
      "<property name='IdleHint' type='b' access='read'/>"
      "<property name='IdleSinceHintMonotonic' type='t' access='read'/></interface></node>",
      nullptr, [&](const std::string& name) -> GVariant* {
        if (name == "IdleHint") return g_variant_new_boolean(idle);
        if (name == "IdleSinceHintMonotonic") return g_variant_new_uint64(since * 1000);
        return nullptr;
      });
  ASSERT_TRUE(logind.Ok());
  auto source = platform::MakeLogindIdleHintSource();
  // With IdleHint false the source reports 0, even though an idle-since time is set.
  EXPECT_EQ(source->IdleMilliseconds(), std::optional<uint64_t>(0)) << "not idle: in use now";
  idle = true;
  const auto idleMs = source->IdleMilliseconds();
  ASSERT_TRUE(idleMs.has_value());
  // With IdleHint true the idle time is now minus the since time, at least 90000 ms; the extra 60
  // seconds allow for a slow run.
  EXPECT_GE(*idleMs, 90000u);
  EXPECT_LT(*idleMs, 90000u + 60000u);
}
