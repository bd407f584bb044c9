#include "core/named_objects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/ipc_names.h"
#include "platform/tray_channel.h"
#include "tests/fakes/hermetic_env.h"

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

template <typename Fn>
auto OnOtherThread(Fn fn) {
  return std::async(std::launch::async, fn).get();
}

// A folder whose "brimstow" is writable by others.
std::string OpenFolder() {
  const std::string folder = bwtest::MakeTempDir("rt");
  mkdir((folder + "/brimstow").c_str(), 0700);
  chmod((folder + "/brimstow").c_str(), 0777);
  return folder;
}

// Makes the runtime folder unusable while it lives (its first and its second choice writable
// by others), so every named object fails.
class TBrokenRuntimeFolder {
 private:
  bwtest::ScopedEnv runtime_{"XDG_RUNTIME_DIR", OpenFolder().c_str()};
  bwtest::ScopedEnv cache_{"XDG_CACHE_HOME", OpenFolder().c_str()};
};

}  // namespace

// Acts as a running main window for the event args[0]: opens it, resets it, announces itself
// with args[1], and exits 0 once the event is set (1 after 30 s).
BWTEST_CHILD_ROLE(main_window) {
  TGlobalEvent event(args[0]);
  event.Reset();
  Touch(args[1]);
  return event.Wait(30000) ? 0 : 1;
}

// Holds the global mutex args[0] (announced with args[1]) until args[2] exists.
BWTEST_CHILD_ROLE(hold_global) {
  TGlobalMutex mutex(args[0]);
  if (!mutex.Wait(kInfinite)) return 2;
  Touch(args[1]);
  return bwtest::WaitUntil([&] { return Exists(args[2]); }, std::chrono::seconds(60)) ? 0 : 3;
}

TEST(GlobalEvent, NamesCarryTheGlobalPrefixAndNeverMeetLocalOnes) {
  TGlobalEvent global(kEventShowMain);
  TEvent local(kEventShowMain);
  TEvent spelledOut(std::string(kGlobalPrefix) + kEventShowMain);
  EXPECT_EQ(global.Name(), "Global\\BWShowMain");
  ASSERT_TRUE(global.HasHandle());
  global.Set();
  EXPECT_TRUE(spelledOut.Wait(0));
  EXPECT_FALSE(local.Wait(0));
  spelledOut.Reset();
  EXPECT_FALSE(global.Wait(0));
}

TEST(SignalEvent, SettingBWBackupWhileNoBWRunsHasNoLastingEffect) {
  SignalEvent(kEventBackup, 0);
  TGlobalEvent mainWindow(kEventBackup);  // a main window started afterwards
  EXPECT_FALSE(mainWindow.Wait(0));
}

TEST(SignalEvent, ReachesAMainWindowInAnotherProcess) {
  const std::string dir = bwtest::MakeTempDir();
  const pid_t child = bwtest::SpawnChild("main_window", {kEventBackup, dir + "/ready"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/ready"); }));
  SignalEvent(kEventBackup, 0);  // the receiver holds the event open, so the signal stays
  EXPECT_EQ(bwtest::WaitChild(child), 0);
}

TEST(SignalEvent, KeepsTheEventOpenForThePause) {
  // While the sender pauses a receiver that opens late still finds the signal; after the
  // sender has closed, a new opener does not.
  auto sender = std::async(std::launch::async, [] { SignalEvent(kEventStopTray, 400); });
  ASSERT_TRUE(bwtest::WaitUntil([] {
    TGlobalEvent probe(kEventStopTray);
    return probe.Wait(0);
  }));
  sender.get();
  TGlobalEvent after(kEventStopTray);
  EXPECT_FALSE(after.Wait(0));
}

TEST(SignalEvents, SetsEveryNamedEvent) {
  TGlobalEvent tray(kEventStopTray);
  TGlobalEvent main(kEventStopMain);
  SignalEvents({kEventStopTray, kEventStopMain}, 0);
  EXPECT_TRUE(tray.Wait(0));
  EXPECT_TRUE(main.Wait(0));
}

TEST(GlobalMutex, WaitReleaseAndOwnership) {
  TGlobalMutex mutex(kMutexBackup);
  EXPECT_EQ(mutex.Name(), "Global\\BW.Backup");
  EXPECT_FALSE(mutex.Owned());
  ASSERT_TRUE(mutex.Wait(0));
  EXPECT_TRUE(mutex.Owned());
  EXPECT_FALSE(OnOtherThread([] { return IsLockFree(kMutexBackup); }));
  EXPECT_FALSE(OnOtherThread([] { return TGlobalMutex(kMutexBackup).Wait(20); }));
  mutex.Release();
  EXPECT_FALSE(mutex.Owned());
  EXPECT_TRUE(OnOtherThread([] { return IsLockFree(kMutexBackup); }));
}

TEST(GlobalMutex, TryLockReportsFreeAndLeavesItFree) {
  TGlobalMutex mutex(kMutexSave);
  EXPECT_TRUE(mutex.TryLock());
  EXPECT_FALSE(mutex.Owned());
  EXPECT_TRUE(OnOtherThread([] { return TGlobalMutex(kMutexSave).TryLock(); }));
}

TEST(GlobalMutex, DestructionReleasesOnlyOnTheOwningThread) {
  {
    TGlobalMutex mutex(kMutexRestore);
    ASSERT_TRUE(mutex.Wait(0));
  }
  EXPECT_TRUE(OnOtherThread([] { return IsLockFree(kMutexRestore); }));

  // Destroyed on another thread, the object cannot give the mutex back: its owner still holds
  // it until it releases through another object or ends.
  auto mutex = std::make_unique<TGlobalMutex>(kMutexRestore);
  ASSERT_TRUE(mutex->Wait(0));
  std::thread([&] { mutex.reset(); }).join();
  EXPECT_FALSE(OnOtherThread([] { return IsLockFree(kMutexRestore); }));
  TGlobalMutex again(kMutexRestore);
  again.Release();
  EXPECT_TRUE(OnOtherThread([] { return IsLockFree(kMutexRestore); }));
}

TEST(IsLockFree, ANameNobodyUsesIsFree) { EXPECT_TRUE(IsLockFree("BW.NobodyUsesThis")); }

TEST(IsLockFree, AMutexHeldByAnotherProcessIsNotFree) {
  const std::string dir = bwtest::MakeTempDir();
  const pid_t child = bwtest::SpawnChild("hold_global", {kMutexApp, dir + "/held", dir + "/go"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/held"); }));
  EXPECT_FALSE(IsLockFree(kMutexApp));
  EXPECT_TRUE(IsLockFree(kMutexCheck));
  Touch(dir + "/go");
  EXPECT_EQ(bwtest::WaitChild(child), 0);
  EXPECT_TRUE(IsLockFree(kMutexApp));
}

TEST(NamedObjects, ErrorsLeaveObjectsWithoutAHandle) {
  TBrokenRuntimeFolder broken;
  TGlobalEvent event(kEventShowMain);
  EXPECT_FALSE(event.HasHandle());
  event.Set();    // nothing happens
  event.Reset();  // nothing happens
  EXPECT_FALSE(event.Wait(0));
  TGlobalMutex mutex(kMutexApp);
  EXPECT_FALSE(mutex.HasHandle());
  EXPECT_FALSE(mutex.Wait(0));
  EXPECT_FALSE(mutex.TryLock());
  mutex.Release();
  EXPECT_FALSE(IsLockFree(kMutexApp));  // errors count as not free
  SignalEvent(kEventShowMain, 0);       // returns quietly
  PostToTray(kMsgRefreshTray);
  EXPECT_FALSE(TrayIsRunning());
}

TEST(PostToTray, WithoutATrayReturnsAtOnce) {
  EXPECT_FALSE(TrayIsRunning());
  PostToTray("");
  PostToTray(kMsgBackupEnded, 0);
}

TEST(PostToTray, DeliversNameAndNumberToTheTray) {
  platform::TrayListener tray;
  ASSERT_EQ(tray.Open(), platform::TrayListener::OpenResult::Listening);
  EXPECT_TRUE(TrayIsRunning());
  PostToTray("");  // the refresh message
  PostToTray(kMsgBackupItemsAdded, 12);
  auto refresh = tray.Receive(5000);
  ASSERT_TRUE(refresh.has_value());
  EXPECT_EQ(refresh->name, kMsgRefreshTray);
  EXPECT_EQ(refresh->wParam, 0u);
  auto added = tray.Receive(5000);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->name, "BWWM_BackupItemsAdded");
  EXPECT_EQ(added->wParam, 12u);
}
