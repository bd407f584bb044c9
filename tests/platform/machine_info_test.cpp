#include "platform/machine_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The name /etc/passwd gives `uid`; empty when the file has no entry for it.
std::string PasswdName(uid_t uid) {
  std::ifstream in("/etc/passwd");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, password, id;
    if (std::getline(fields, name, ':') && std::getline(fields, password, ':') &&
        std::getline(fields, id, ':') && id == std::to_string(uid))
      return name;
  }
  return std::string();
}

}  // namespace

TEST(MachineInfo, HostNameIsTheKernelsNodeName) {
  const std::string kernel = FirstLine("/proc/sys/kernel/hostname");
  ASSERT_FALSE(kernel.empty());
  EXPECT_EQ(platform::HostName(), kernel);
}

// The name comes from the user database for the process's user id, not from the environment,
// which anyone starting the program can set.
TEST(MachineInfo, UserNameIsTheDatabaseEntryOfTheProcesssUser) {
  const std::string expected = PasswdName(getuid());
  if (expected.empty()) GTEST_SKIP() << "no /etc/passwd entry for this user";
  setenv("USER", "someone-else", 1);
  setenv("LOGNAME", "someone-else", 1);
  EXPECT_EQ(platform::UserName(), expected);
}
