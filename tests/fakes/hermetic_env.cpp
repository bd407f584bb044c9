/*
 * Implements the test fixture helpers. Temporary folders are made under a shared root kept in a
 * function-local static string. ScopedEnv saves a variable's old value and restores it, and the
 * fresh-hives and fresh-user objects build on it by pointing environment variables at new folders.
 * Child roles are registered by name into a static map; SpawnChild re-runs this program with
 * "--bwtest-child" and the role name.
 */
#include "tests/fakes/hermetic_env.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bwtest {

std::string& TempRootStorage() {
  static std::string root;
  return root;
}

const std::string& TempRoot() { return TempRootStorage(); }

std::string MakeTempDir(const std::string& hint) {
  std::string pattern = TempRoot() + "/" + hint + "XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed under " + TempRoot());
  return pattern;
}

// A function-local static is built on first use, so ChildRole objects at namespace scope in any
// file can register before main runs.
std::map<std::string, ChildMain>& ChildRoles() {
  static std::map<std::string, ChildMain> roles;
  return roles;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // getenv's pointer may be invalidated by setenv, so the old value is copied into old_ first.
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedFreshHives::ScopedFreshHives()
    : folder_(MakeTempDir("hives")),
      user_("BRIMSTOW_HKCU", (folder_ + "/hkcu.db").c_str()),
      machine_("BRIMSTOW_HKLM", (folder_ + "/hklm.db").c_str()) {}

namespace {

std::string MakeHome() {
  const std::string home = MakeTempDir("home");
  // mkdir makes no parents, so "/.local" must come before "/.local/share"; failures are ignored.
  for (const char* sub : {"/.config", "/.local", "/.local/share", "/.cache"}) mkdir((home + sub).c_str(), 0700);
  return home;
}

}  // namespace

ScopedFreshUser::ScopedFreshUser()
    : home_(MakeHome()),
      homeEnv_("HOME", home_.c_str()),
      config_("XDG_CONFIG_HOME", (home_ + "/.config").c_str()),
      data_("XDG_DATA_HOME", (home_ + "/.local/share").c_str()),
      cache_("XDG_CACHE_HOME", (home_ + "/.cache").c_str()) {}

// A later role with the same name replaces the earlier one.
ChildRole::ChildRole(const char* name, ChildMain fn) { ChildRoles()[name] = fn; }

pid_t SpawnChild(const std::string& role, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {"/proc/self/exe", "--bwtest-child", role};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // /proc/self/exe must be resolved here: in the child it would name the child itself.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("cannot resolve the test program's path");
  self[n] = 0;
  pid_t pid = 0;
  // The child gets the current environ, so any ScopedEnv values active now are inherited.
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("posix_spawn failed");
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // -1000 cannot collide with exit codes 0..255 or with -signal values.
    if (errno != EINTR) return -1000;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    // The condition is checked once more at the deadline, so a change that lands between polls
    // still counts.
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace bwtest
