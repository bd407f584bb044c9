/*
 * Tests the platform helpers that fold a stat file's cpu line into idle, user and kernel times,
 * read a monotonic millisecond tick, and judge the power source from a power_supply-style folder
 * tree. The CPU and power cases point the helpers at fake files in temp folders, and one case
 * reads the real system.
 */
#include "platform/system_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/fakes/hermetic_env.h"

using platform::CpuTimes;
using platform::PowerSource;

namespace {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Builds a power_supply tree: each supply is a folder with one file per attribute.
std::string PowerTree(const std::map<std::string, std::map<std::string, std::string>>& supplies) {
  const std::string root = bwtest::MakeTempDir("power");
  for (const auto& [name, attributes] : supplies) {
    mkdir((root + "/" + name).c_str(), 0700);
    for (const auto& [attribute, value] : attributes) WriteFile(root + "/" + name + "/" + attribute, value + "\n");
  }
  return root;
}

}  // namespace

TEST(SystemStatus, CpuTimesFoldTheKernelColumnsTheWayTheSchedulerExpects) {
  const std::string proc = bwtest::MakeTempDir("proc");
  // Only the aggregate cpu line is used, because the cpu0 line's values would change every total.
  // The last two columns (9 and 10) are not counted anywhere.
  WriteFile(proc + "/stat",
            "cpu  100 20 30 400 50 6 7 8 9 10\n"
            "cpu0 1 2 3 4 5 6 7 8 9 10\n"
            "intr 12345\n");
  CpuTimes times;
  ASSERT_TRUE(platform::ReadCpuTimes(times, proc));
  EXPECT_EQ(times.idle, 450u);                       // idle + iowait
  EXPECT_EQ(times.user, 120u);                       // user + nice
  // Worked through: 30 + 6 + 7 + 8 + 450 gives 501.
  EXPECT_EQ(times.kernel, 30u + 6 + 7 + 8 + 450u);   // system, irq, softirq, steal and idle

  // An old kernel's four columns still read; a damaged or missing file leaves the times alone.
  WriteFile(proc + "/stat", "cpu 1 2 3 4\n");
  ASSERT_TRUE(platform::ReadCpuTimes(times, proc));
  EXPECT_EQ(times.idle, 4u);
  // With only four columns, kernel is system 3 plus idle 4.
  EXPECT_EQ(times.kernel, 7u);
  WriteFile(proc + "/stat", "cpu 1 2\n");
  // Two columns are too few, and the times keep the values from the previous successful read.
  EXPECT_FALSE(platform::ReadCpuTimes(times, proc));
  EXPECT_EQ(times.idle, 4u);
  EXPECT_FALSE(platform::ReadCpuTimes(times, proc + "/missing"));
}

TEST(SystemStatus, TheRealCpuTimesAndTickMove) {
  CpuTimes times;
  ASSERT_TRUE(platform::ReadCpuTimes(times));
  // Only the direction is checked, because the real values depend on the machine.
  EXPECT_GT(times.kernel + times.user, 0u);
  const uint64_t first = platform::MonotonicTickMs();
  EXPECT_GE(platform::MonotonicTickMs(), first);
}

TEST(SystemStatus, PowerSourceFromTheSupplyTree) {
  struct Case {
    const char* what;
    std::map<std::string, std::map<std::string, std::string>> supplies;
    PowerSource expected;
  };
  const std::map<std::string, std::string> mainsOn{{"type", "Mains"}, {"online", "1"}};
  const std::map<std::string, std::string> mainsOff{{"type", "Mains"}, {"online", "0"}};
  const std::map<std::string, std::string> discharging{{"type", "Battery"}, {"status", "Discharging"}};
  const std::map<std::string, std::string> charging{{"type", "Battery"}, {"status", "Charging"}};
  const std::map<std::string, std::string> mouse{
      {"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}};
  const std::vector<Case> cases = {
      {"no supplies at all (a desktop or a container)", {}, PowerSource::Unknown},
      {"mains online", {{"AC", mainsOn}, {"BAT0", discharging}}, PowerSource::Mains},
      {"USB-C supply online", {{"ucsi", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", discharging}},
       PowerSource::Mains},
      {"unplugged laptop", {{"AC", mainsOff}, {"BAT0", discharging}}, PowerSource::Battery},
      {"battery only, no mains entry", {{"BAT0", discharging}}, PowerSource::Battery},
      {"one of two batteries charging", {{"BAT0", discharging}, {"BAT1", charging}}, PowerSource::Unknown},
      {"battery full, mains off", {{"AC", mainsOff}, {"BAT0", {{"type", "Battery"}, {"status", "Full"}}}},
       PowerSource::Unknown},
      {"a desktop with a wireless mouse's battery", {{"hid-mouse", mouse}}, PowerSource::Unknown},
      {"mouse battery beside an unplugged laptop", {{"AC", mainsOff}, {"BAT0", discharging}, {"hid", mouse}},
       PowerSource::Battery},
  };
  // An online Mains or USB supply means Mains. Batteries with Device scope are ignored. Battery
  // needs a discharging battery with no online mains, and a charging or full battery gives
  // Unknown.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ReadPowerSource(PowerTree(c.supplies)), c.expected) << c.what;
  }
  // A missing tree reads as Unknown, just like an empty one.
  EXPECT_EQ(platform::ReadPowerSource("/nonexistent/power_supply"), PowerSource::Unknown);
}
