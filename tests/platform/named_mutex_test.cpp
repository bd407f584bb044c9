/*
 * Tests the runtime folder that holds named objects, and NamedMutex, a mutex named by a string
 * that works across processes, belongs to one thread and may be taken again by that thread. Child
 * roles started with bwtest::SpawnChild take or try the mutex in another process and report by
 * exit code and by creating marker files, which the parent polls with WaitUntil. The RuntimeFolder
 * tests point XDG_RUNTIME_DIR and XDG_CACHE_HOME at temporary folders. This covers the first
 * choice, the fallback, folders that are refused, and the mapping of object names to file names.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "platform/runtime_dir.h"
#include "tests/fakes/hermetic_env.h"

using platform::MutexWait;
using platform::NamedMutex;

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Runs `fn` on a thread of its own and returns its result.
template <typename Fn>
auto OnOtherThread(Fn fn) {
  // std::launch::async starts a new thread and get() blocks until fn returns, so the call is
  // synchronous but ownership is checked from another thread.
  return std::async(std::launch::async, fn).get();
}

}  // namespace

// Takes the mutex args[0], announces it by creating args[1], then holds it until args[2]
// exists (or forever when no third argument is given).
BWTEST_CHILD_ROLE(hold_mutex) {
  NamedMutex mutex(args[0]);
  // Only Failed counts as an error, so taking over a mutex reported Abandoned also counts as
  // holding it.
  if (mutex.Wait(platform::kWaitForever) == MutexWait::Failed) return 2;
  Touch(args[1]);
  if (args.size() < 3) {
    // Without a release marker the child holds the mutex until it is killed, which the abandonment
    // test relies on.
    for (;;) pause();
  }
  // Exit 3 means the go marker never appeared within 60 seconds, and exit 4 means the release
  // failed.
  if (!bwtest::WaitUntil([&] { return Exists(args[2]); }, std::chrono::seconds(60))) return 3;
  return mutex.Release() ? 0 : 4;
}

// Exits 0 when the mutex args[0] can be taken within args[1] ms, 1 on a time-out.
BWTEST_CHILD_ROLE(try_mutex) {
  NamedMutex mutex(args[0]);
  // args[1] is a wait in milliseconds; exit 0 covers both Acquired and Abandoned.
  const auto result = mutex.Wait(static_cast<uint32_t>(std::stoul(args[1])));
  if (result == MutexWait::TimedOut) return 1;
  return result == MutexWait::Failed ? 2 : 0;
}

TEST(RuntimeFolder, IsCreatedPrivateUnderXdgRuntimeDir) {
  const std::string dir = platform::RuntimeDir();
  EXPECT_EQ(dir, std::string(std::getenv("XDG_RUNTIME_DIR")) + "/brimstow/");
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Only the permission bits are compared: the folder must be owner-only, 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RuntimeFolder, FallsBackToTmpPerUserWhenXdgRuntimeDirIsUnsetOrRelative) {
  // The fallback name carries the effective user id, so each user gets a folder of its own under
  // /tmp.
  const std::string expected = "/tmp/brimstow-" + std::to_string(geteuid()) + "/";
  setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_EQ(platform::RuntimeDirLocation(), expected);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(platform::RuntimeDirLocation(), expected);
}

// A first choice someone else made or could change is never used: every process of the user
// takes the same private second choice instead, and nothing goes into what was planted.
TEST(RuntimeFolder, AFirstChoiceThatIsNotPrivateGivesWayToThePrivateSecondChoice) {
  // The symbolic-link case points at victim, which must stay empty, so nothing may have been
  // created through the link.
  const std::string base = bwtest::MakeTempDir("rt");
  const std::string victim = bwtest::MakeTempDir("victim");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"group-writable", [](const std::string& p) { mkdir(p.c_str(), 0770); chmod(p.c_str(), 0770); }},
      {"world-writable", [](const std::string& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0777); }},
      {"symbolic link", [&](const std::string& p) { ASSERT_EQ(symlink(victim.c_str(), p.c_str()), 0); }},
      {"plain file", [](const std::string& p) { Touch(p); }},
      // Takes effect only when the test runs as root.
      {"owned by another user", [](const std::string& p) { mkdir(p.c_str(), 0700); (void)!chown(p.c_str(), 65534, 65534); }},
  };
  // The second choice lies under XDG_CACHE_HOME and starts with "brimstow/run-"; rfind at position
  // 0 tests that prefix.
  const std::string second = platform::RuntimeDirFallbackLocation();
  ASSERT_EQ(second.rfind(std::string(std::getenv("XDG_CACHE_HOME")) + "/brimstow/run-", 0), 0u) << second;
  int n = 0;
  for (const auto& c : cases) {
    const std::string xdg = base + "/x" + std::to_string(n++);
    mkdir(xdg.c_str(), 0700);
    const std::string planted = xdg + "/brimstow";
    c.make(planted);
    struct stat st {};
    // chown only works for root; otherwise the folder is still ours and this case is skipped.
    if (std::string(c.what) == "owned by another user" && (lstat(planted.c_str(), &st) != 0 || st.st_uid == geteuid()))
      continue;
    bwtest::ScopedEnv runtime("XDG_RUNTIME_DIR", xdg.c_str());
    EXPECT_EQ(platform::RuntimeDir(), second) << c.what;
    // lstat rather than stat, so a symbolic link in place of the second choice would fail the
    // directory check.
    ASSERT_EQ(lstat(second.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    NamedMutex mutex("Global\\BW.App");
    EXPECT_TRUE(mutex.Valid()) << c.what;
    EXPECT_EQ(mutex.Wait(0), MutexWait::Acquired) << c.what;
    EXPECT_TRUE(Exists(second + platform::ObjectFileName("mutex", "Global\\BW.App", ".lock"))) << c.what;
    EXPECT_TRUE(mutex.Release()) << c.what;
    // A planted directory must still be empty afterwards; the link and plain-file cases are not
    // directories and are skipped here.
    if (lstat(planted.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      EXPECT_TRUE(std::filesystem::is_empty(planted)) << c.what;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(victim));
}

TEST(RuntimeFolder, AFolderOfOursThatOthersMayOnlyReadIsClosedAndKept) {
  const std::string xdg = bwtest::MakeTempDir("rt");
  const std::string first = xdg + "/brimstow";
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
  // The folder is created as ours with 0700 and then opened to 0755; read access for others does
  // not disqualify it, and RuntimeDir narrows it back to 0700 and keeps using it.
  ASSERT_EQ(chmod(first.c_str(), 0755), 0);
  bwtest::ScopedEnv runtime("XDG_RUNTIME_DIR", xdg.c_str());
  EXPECT_EQ(platform::RuntimeDir(), first + "/");
  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RuntimeFolder, WithBothChoicesRefusedNamedObjectsHaveNoHandle) {
  const std::string xdg = bwtest::MakeTempDir("rt");
  const std::string cache = bwtest::MakeTempDir("cache");
  for (const std::string& planted : {xdg + "/brimstow", cache + "/brimstow"}) {
    mkdir(planted.c_str(), 0700);
    chmod(planted.c_str(), 0777);
  }
  bwtest::ScopedEnv runtime("XDG_RUNTIME_DIR", xdg.c_str());
  bwtest::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.c_str());
  // With no usable folder RuntimeDir throws, whereas NamedMutex stays invalid and every call on it
  // fails.
  EXPECT_THROW(platform::RuntimeDir(), std::runtime_error);
  NamedMutex mutex("Global\\BW.App");
  EXPECT_FALSE(mutex.Valid());
  EXPECT_EQ(mutex.Wait(0), MutexWait::Failed);
  EXPECT_FALSE(mutex.Release());
  EXPECT_TRUE(std::filesystem::is_empty(xdg + "/brimstow"));
  EXPECT_TRUE(std::filesystem::is_empty(cache + "/brimstow"));
}

TEST(RuntimeFolder, ObjectNamesBecomeDistinctPlainFileNames) {
  // The names cover path separators, dot names, the empty name, long names that differ only at
  // their end, and control and non-ASCII bytes.
  const std::string names[] = {"Global\\BW.App", "BW.App", "../../etc/passwd", "..", ".", "a/b",
                               "a%2Fb", "", std::string(1000, 'x'), std::string(1000, 'x') + "y",
                               std::string(400, '/'), "\xC3\xA9\n\t"};
  std::set<std::string> seen;
  for (const auto& name : names) {
    const std::string file = platform::ObjectFileName("mutex", name, ".lock");
    EXPECT_EQ(file.find('/'), std::string::npos) << name;
    EXPECT_NE(file, ".");
    EXPECT_NE(file, "..");
    // A 1000-character name must fit in 200 characters, yet 1000 x's and 1000 x's plus y must
    // still map to different files.
    EXPECT_LE(file.size(), 200u) << name;
    EXPECT_TRUE(seen.insert(file).second) << "collision for " << name;
  }
  // Escapes use the character's hex code: backslash, 0x5C, becomes %5C and the dot, 0x2E, becomes
  // %2E, between the "mutex." prefix and the ".lock" suffix.
  EXPECT_EQ(platform::ObjectFileName("mutex", "Global\\BW.App", ".lock"), "mutex.Global%5CBW%2EApp.lock");
}

TEST(NamedMutex, ExcludesAnotherProcessUntilReleasedThenTimesOutNoMore) {
  const std::string dir = bwtest::MakeTempDir();
  const pid_t child = bwtest::SpawnChild("hold_mutex", {"Global\\BW.Backup", dir + "/held", dir + "/go"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/held"); }));

  NamedMutex mutex("Global\\BW.Backup");
  // Wait(0) only checks, while Wait(30) gives up after 30 ms; both time out while the child holds
  // the mutex.
  EXPECT_EQ(mutex.Wait(0), MutexWait::TimedOut);
  EXPECT_EQ(mutex.Wait(30), MutexWait::TimedOut);
  EXPECT_FALSE(mutex.OwnedByCurrentThread());
  EXPECT_FALSE(mutex.Release());  // not ours: nothing happens

  Touch(dir + "/go");
  // The child released it normally, so the result is Acquired rather than Abandoned.
  EXPECT_EQ(mutex.Wait(platform::kWaitForever), MutexWait::Acquired);  // a release, not a death
  EXPECT_EQ(bwtest::WaitChild(child), 0);
  EXPECT_TRUE(mutex.Release());
}

TEST(NamedMutex, HolderKilledWithSigkillLeavesItAbandonedAndAcquirable) {
  const std::string dir = bwtest::MakeTempDir();
  const pid_t child = bwtest::SpawnChild("hold_mutex", {"Global\\BW.App", dir + "/held"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/held"); }));
  NamedMutex mutex("Global\\BW.App");
  EXPECT_EQ(mutex.Wait(0), MutexWait::TimedOut);
  kill(child, SIGKILL);
  EXPECT_EQ(bwtest::WaitChild(child), -SIGKILL);
  // The holder died without releasing, so this Wait takes the mutex over and reports Abandoned;
  // the new owner must still release it.
  EXPECT_EQ(mutex.Wait(platform::kWaitForever), MutexWait::Abandoned);
  EXPECT_TRUE(mutex.Release());
  // Given back properly, the next owner is told nothing unusual.
  EXPECT_EQ(mutex.Wait(0), MutexWait::Acquired);
}

TEST(NamedMutex, HeldHereExcludesOtherProcessesAndReleaseLetsThemIn) {
  NamedMutex mutex("Global\\BW.Save");
  ASSERT_EQ(mutex.Wait(0), MutexWait::Acquired);
  EXPECT_EQ(bwtest::WaitChild(bwtest::SpawnChild("try_mutex", {"Global\\BW.Save", "20"})), 1);
  ASSERT_TRUE(mutex.Release());
  EXPECT_EQ(bwtest::WaitChild(bwtest::SpawnChild("try_mutex", {"Global\\BW.Save", "0"})), 0);
}

TEST(NamedMutex, BelongsToTheThreadThatWaitedAndIsRecursiveForIt) {
  NamedMutex mutex("Global\\BW.Restore");
  ASSERT_EQ(mutex.Wait(0), MutexWait::Acquired);
  // The owner's second take counts, so two releases are needed before another thread can take the
  // mutex.
  ASSERT_EQ(mutex.Wait(0), MutexWait::Acquired);  // taken twice by the owner
  EXPECT_TRUE(mutex.OwnedByCurrentThread());

  NamedMutex other("Global\\BW.Restore");
  EXPECT_EQ(OnOtherThread([&] { return other.Wait(20); }), MutexWait::TimedOut);
  EXPECT_FALSE(OnOtherThread([&] { return mutex.Release(); }));  // not the owner: no effect
  EXPECT_TRUE(mutex.OwnedByCurrentThread());

  EXPECT_TRUE(mutex.Release());
  // After one of the two releases the owner still holds one take, so the other thread still times
  // out.
  EXPECT_EQ(OnOtherThread([&] { return other.Wait(0); }), MutexWait::TimedOut);  // one take left
  EXPECT_TRUE(mutex.Release());
  EXPECT_FALSE(mutex.Release());  // nothing left to give back
  EXPECT_FALSE(mutex.OwnedByCurrentThread());
  EXPECT_EQ(OnOtherThread([&] {
              const auto r = other.Wait(0);
              other.Release();
              return r;
            }),
            MutexWait::Acquired);
}

TEST(NamedMutex, TwoObjectsInOneProcessExcludeEachOtherAcrossThreads) {
  NamedMutex first("Global\\BW.BackupSet");
  NamedMutex second("Global\\BW.BackupSet");
  ASSERT_EQ(first.Wait(0), MutexWait::Acquired);

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    if (second.Wait(platform::kWaitForever) == MutexWait::Acquired) got = true;
    // Release is called whatever the wait returned; it returns false unless this thread holds a
    // take.
    second.Release();
  });
  // For 50 ms the waiter must not get the mutex while first holds it.
  EXPECT_FALSE(bwtest::WaitUntil([&] { return got.load(); }, std::chrono::milliseconds(50)));
  first.Release();
  waiter.join();
  EXPECT_TRUE(got);

  // On one thread the two objects name the same mutex, which its owner may take again.
  ASSERT_EQ(first.Wait(0), MutexWait::Acquired);
  // On one thread two objects with the same name share ownership, so this Wait is a second take.
  EXPECT_EQ(second.Wait(0), MutexWait::Acquired);
  EXPECT_TRUE(second.Release());
  EXPECT_TRUE(first.Release());
}

TEST(NamedMutex, OwnerThreadEndingWithoutReleaseAbandonsIt) {
  NamedMutex mutex("Global\\BW.Check");
  // The thread takes the mutex and ends without releasing it, which leaves the mutex abandoned.
  std::thread([&] { ASSERT_EQ(mutex.Wait(0), MutexWait::Acquired); }).join();
  EXPECT_FALSE(mutex.OwnedByCurrentThread());
  EXPECT_EQ(mutex.Wait(0), MutexWait::Abandoned);
  EXPECT_TRUE(mutex.Release());
}

TEST(NamedMutex, DestructionOnTheOwningThreadReleasesItsTakes) {
  {
    NamedMutex mutex("Global\\BW.App");
    ASSERT_EQ(mutex.Wait(0), MutexWait::Acquired);
    ASSERT_EQ(mutex.Wait(0), MutexWait::Acquired);
  }
  EXPECT_EQ(bwtest::WaitChild(bwtest::SpawnChild("try_mutex", {"Global\\BW.App", "0"})), 0);
}

TEST(NamedMutex, NamesAreDistinctAndCaseSensitive) {
  NamedMutex a("Global\\BW.App");
  ASSERT_EQ(a.Wait(0), MutexWait::Acquired);
  // Each name differs from the held one by prefix, case, suffix or a single character, and each is
  // taken on another thread.
  for (const char* name : {"BW.App", "Global\\bw.app", "Global\\BW.App2", "Global\\BW_App"}) {
    NamedMutex other(name);
    EXPECT_EQ(OnOtherThread([&] {
                const auto r = other.Wait(0);
                other.Release();
                return r;
              }),
              MutexWait::Acquired)
        << name;
  }
}
