#include "platform/named_event.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/fakes/hermetic_env.h"

using platform::NamedEvent;

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

}  // namespace

// Opens the event args[0], resets it as a receiver does, announces itself with args[1] and
// waits without limit for the event: exits 0 once it is seen.
BWTEST_CHILD_ROLE(wait_event) {
  NamedEvent event(args[0]);
  if (!event.Valid()) return 2;
  event.Reset();
  Touch(args[1]);
  return event.Wait(platform::kWaitForever) ? 0 : 1;
}

// Opens the event args[0], sets it and closes it again.
BWTEST_CHILD_ROLE(set_event) {
  NamedEvent event(args[0]);
  return event.Set() ? 0 : 2;
}

// Opens and sets the event args[0], announces it with args[1], then stays until killed.
BWTEST_CHILD_ROLE(set_and_stay) {
  NamedEvent event(args[0]);
  if (!event.Set()) return 2;
  Touch(args[1]);
  for (;;) pause();
}

TEST(NamedEvent, FirstOpenerCreatesItUnsignalledAndItStaysSetUntilReset) {
  NamedEvent event("Global\\BWShowMain");
  ASSERT_TRUE(event.Valid());
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(0));
  EXPECT_FALSE(event.Wait(20));

  NamedEvent other("Global\\BWShowMain");
  EXPECT_FALSE(other.IsSet());
  ASSERT_TRUE(other.Set());
  // Manual reset: every wait of every holder sees it until somebody resets it.
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(platform::kWaitForever));
  EXPECT_TRUE(other.Wait(0));
  ASSERT_TRUE(event.Reset());
  EXPECT_FALSE(other.IsSet());
  EXPECT_FALSE(event.Wait(0));
}

TEST(NamedEvent, SignalSetWhileNobodyElseHoldsItIsLost) {
  {
    NamedEvent sender("Global\\BWBackup");
    ASSERT_TRUE(sender.Set());
    EXPECT_TRUE(sender.IsSet());
  }
  NamedEvent receiver("Global\\BWBackup");
  EXPECT_FALSE(receiver.IsSet());

  // The same from another process.
  ASSERT_EQ(bwtest::WaitChild(bwtest::SpawnChild("set_event", {"Global\\BWStopMain"})), 0);
  NamedEvent late("Global\\BWStopMain");
  EXPECT_FALSE(late.IsSet());
}

TEST(NamedEvent, SignalSurvivesTheSenderWhileSomeoneHoldsTheEventOpen) {
  NamedEvent holder("Global\\BWBackupAdd");
  ASSERT_EQ(bwtest::WaitChild(bwtest::SpawnChild("set_event", {"Global\\BWBackupAdd"})), 0);
  EXPECT_TRUE(holder.IsSet());
  {
    NamedEvent second("Global\\BWBackupAdd");  // not the first opener: sees the signal
    EXPECT_TRUE(second.IsSet());
  }
  EXPECT_TRUE(holder.IsSet());  // a holder other than the last closing changes nothing
}

TEST(NamedEvent, ReceiverInAnotherProcessSeesTheSet) {
  const std::string dir = bwtest::MakeTempDir();
  const pid_t child = bwtest::SpawnChild("wait_event", {"Global\\BWStopTray", dir + "/ready"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/ready"); }));
  NamedEvent sender("Global\\BWStopTray");
  ASSERT_TRUE(sender.Set());
  EXPECT_EQ(bwtest::WaitChild(child), 0);
}

TEST(NamedEvent, ReceiverResetOnOpenDiscardsAnEarlierSignal) {
  NamedEvent sender("Global\\BWRefreshMain");
  ASSERT_TRUE(sender.Set());
  NamedEvent receiver("Global\\BWRefreshMain");
  receiver.Reset();
  EXPECT_FALSE(receiver.Wait(10));
}

TEST(NamedEvent, SignalOfAKilledLastHolderDoesNotOutliveIt) {
  const std::string dir = bwtest::MakeTempDir();
  const pid_t child = bwtest::SpawnChild("set_and_stay", {"Global\\BWBackupCancel", dir + "/set"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/set"); }));
  {
    NamedEvent peer("Global\\BWBackupCancel");
    EXPECT_TRUE(peer.IsSet());
  }
  kill(child, SIGKILL);
  EXPECT_EQ(bwtest::WaitChild(child), -SIGKILL);
  NamedEvent next("Global\\BWBackupCancel");
  EXPECT_FALSE(next.IsSet());
}

TEST(NamedEvent, WaitReturnsOnceAnotherThreadSets) {
  NamedEvent waiter("Global\\BWScheduledBackup");
  NamedEvent setter("Global\\BWScheduledBackup");
  // The signal comes only once the waiter has looked and found the event unset, so the wait
  // below is the one that must notice it.
  std::atomic<bool> lookedOnce{false};
  std::thread later([&] {
    ASSERT_TRUE(bwtest::WaitUntil([&] { return lookedOnce.load(); }));
    setter.Set();
  });
  ASSERT_FALSE(waiter.Wait(0));
  lookedOnce = true;
  EXPECT_TRUE(waiter.Wait(platform::kWaitForever));
  later.join();
}

TEST(NamedEvent, EventsOfDifferentNamesAreIndependent) {
  NamedEvent a("Global\\BWBackup");
  NamedEvent b("Global\\BWBackupRemove");
  NamedEvent local("BWBackup");
  ASSERT_TRUE(a.Set());
  EXPECT_FALSE(b.IsSet());
  EXPECT_FALSE(local.IsSet());
}

TEST(NamedEvent, UnusableRuntimeFolderLeavesNoHandle) {
  // Both the first and the second choice of the runtime folder are writable by others.
  std::vector<std::unique_ptr<bwtest::ScopedEnv>> broken;
  for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
    const std::string folder = bwtest::MakeTempDir("rt");
    mkdir((folder + "/brimstow").c_str(), 0700);
    chmod((folder + "/brimstow").c_str(), 0777);
    broken.push_back(std::make_unique<bwtest::ScopedEnv>(variable, folder.c_str()));
  }
  NamedEvent event("Global\\BWShowMain");
  EXPECT_FALSE(event.Valid());
  EXPECT_FALSE(event.Set());
  EXPECT_FALSE(event.Reset());
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(0));
}
