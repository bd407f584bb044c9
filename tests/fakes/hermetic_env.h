#pragma once
// Shared test fixture: every test program runs inside a private temporary root with its own
// HOME, XDG folders, registry hives and runtime folder, so tests never see the developer's
// real state and never see each other's.
//
// Cross-process tests start real processes by re-running the test program itself in a named
// child role (BWTEST_CHILD_ROLE); the child inherits the same temporary root.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bwtest {

// The private root of this test program (and of its child processes), without trailing slash.
const std::string& TempRoot();

// A fresh, empty folder under TempRoot() for one test (name made unique per call).
std::string MakeTempDir(const std::string& hint = "t");

using ChildMain = int (*)(const std::vector<std::string>& args);

struct ChildRole {
  ChildRole(const char* name, ChildMain fn);
};

// Starts this test program again as `role` with `args`; returns the child's pid.
pid_t SpawnChild(const std::string& role, const std::vector<std::string>& args = {});

// Waits for the child; returns its exit code, or -signal when a signal ended it.
int WaitChild(pid_t pid);

// Sets (or, with a null value, removes) an environment variable for the lifetime of the
// object; the old value, or its absence, comes back at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// Both registry hives in a new, empty folder for the lifetime of the object, so a case sees
// none of the values an earlier case of the same program stored.
class ScopedFreshHives {
 public:
  ScopedFreshHives();

 private:
  std::string folder_;
  ScopedEnv user_;
  ScopedEnv machine_;
};

// A new user of this machine for the lifetime of the object: an empty home with its own
// configuration, data and cache folders (HOME and the XDG variables) and fresh hives, for the
// programs a case starts, which find their files through the environment they inherit. (This
// process's own folders are computed once and stay.)
class ScopedFreshUser {
 public:
  ScopedFreshUser();
  const std::string& Home() const { return home_; }

 private:
  std::string home_;
  ScopedEnv homeEnv_;
  ScopedEnv config_;
  ScopedEnv data_;
  ScopedEnv cache_;
  ScopedFreshHives hives_;
};

// Polls `condition` until it holds or the deadline passes; returns the last answer.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace bwtest

// Defines a child role: BWTEST_CHILD_ROLE(writer) { ...; return 0; } with `args` in scope.
#define BWTEST_CHILD_ROLE(name)                                                   \
  static int bwtest_child_##name(const std::vector<std::string>& args);           \
  static const ::bwtest::ChildRole bwtest_role_##name(#name, bwtest_child_##name); \
  static int bwtest_child_##name(const std::vector<std::string>& args)
