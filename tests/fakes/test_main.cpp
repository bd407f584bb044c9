// Entry point of every test program: builds the private root, points every per-user and
// per-machine location into it, then runs the tests (or a child role) and removes the root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fakes/hermetic_env.h"

namespace bwtest {
std::string& TempRootStorage();
std::map<std::string, ChildMain>& ChildRoles();
}  // namespace bwtest

namespace {

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void MakeHermeticRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/brimstow-test-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  const std::string root = pattern;
  bwtest::TempRootStorage() = root;
  for (const char* sub : {"/home", "/home/.config", "/home/.local", "/home/.local/share",
                          "/home/.cache", "/run", "/etc", "/tmp"}) {
    mkdir((root + sub).c_str(), 0700);
  }
  SetEnv("BWTEST_ROOT", root);
  SetEnv("HOME", root + "/home");
  SetEnv("XDG_CONFIG_HOME", root + "/home/.config");
  SetEnv("XDG_DATA_HOME", root + "/home/.local/share");
  SetEnv("XDG_CACHE_HOME", root + "/home/.cache");
  SetEnv("XDG_RUNTIME_DIR", root + "/run");
  SetEnv("TMPDIR", root + "/tmp");
  SetEnv("BRIMSTOW_HKCU", root + "/home/.config/brimstow/hkcu.db");
  SetEnv("BRIMSTOW_HKLM", root + "/etc/hklm.db");
  unsetenv("XDG_CONFIG_DIRS");
  unsetenv("XDG_DATA_DIRS");
}

}  // namespace

int main(int argc, char** argv) {
  // Like every program of the system, a test program treats a peer that hangs up as an error
  // result, not as a reason to die (TLS writes go through plain write(), which raises SIGPIPE).
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && std::strcmp(argv[1], "--bwtest-child") == 0) {
    // A child inherits the parent's root through the environment.
    if (const char* root = std::getenv("BWTEST_ROOT")) bwtest::TempRootStorage() = root;
    auto& roles = bwtest::ChildRoles();
    auto it = roles.find(argv[2]);
    if (it == roles.end()) return 3;
    return it->second(std::vector<std::string>(argv + 3, argv + argc));
  }
  MakeHermeticRoot();
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (!std::getenv("BWTEST_KEEP_ROOT")) {
    std::error_code ignored;
    std::filesystem::remove_all(bwtest::TempRoot(), ignored);
  }
  return result;
}
