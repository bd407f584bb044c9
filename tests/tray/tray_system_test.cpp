#include "tray/tray_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "tests/fakes/hermetic_env.h"

// Without a display and without a bus no source tells the idle time: the tray reads no idle
// time (so only the two-day rule can start a backup) and says why in the diagnostic log, once.
TEST(SystemTray, NoIdleSourceIsReportedInTheLogOnce) {
  unsetenv("DISPLAY");
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bwtest::TempRoot() + "/no-bus").c_str(), 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bwtest::TempRoot() + "/no-bus").c_str(), 1);
  const std::string file = bwtest::MakeTempDir("log") + "/BWTray.log";
  TLogSetup setup;
  setup.File = file;
  SetUpLog("BWTray", setup);

  TSystemTray system;
  EXPECT_FALSE(system.UserIdleMs().has_value());
  EXPECT_FALSE(system.UserIdleMs().has_value());
  ShutDownLog();

  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  const size_t first = log.find("No source tells the user's idle time");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("No source tells", first + 1), std::string::npos) << "said once: " << log;
}
