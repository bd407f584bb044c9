#include "core/user_track.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "tests/fakes/hermetic_env.h"

namespace {

const char* const kValue = regname::kTrackData;

std::string Stored() {
  std::string text;
  ReadText(THive::CurrentUser, kAppKey, kValue, text);
  return text;
}

void Store(const std::string& text) {
  ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, kValue, text));
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// Holds the store's global mutex until the file args[1] appears; args[0] is created once held.
BWTEST_CHILD_ROLE(hold_track_mutex) {
  TGlobalMutex mutex(TUserTrack::MutexName());
  if (!mutex.Wait(kInfinite)) return 2;
  std::ofstream(args.at(0)) << "held";
  const bool released = bwtest::WaitUntil([&] { return FileExists(args.at(1)); },
                                          std::chrono::seconds(60));
  mutex.Release();
  return released ? 0 : 3;
}

// Counts args[1] times and writes how many counts were stored to the file args[0].
BWTEST_CHILD_ROLE(count_events) {
  TUserTrack track(true);
  const int times = std::stoi(args.at(1));
  int stored = 0;
  for (int i = 0; i < times; ++i) stored += track.CountEvent("B", "CS", false) ? 1 : 0;
  std::ofstream(args.at(0)) << stored;
  return 0;
}

TEST(UserTrack, CountsNothingWhileTrackingIsOff) {
  TUserTrack track;
  EXPECT_FALSE(track.CountEvent("B", "CS", false));
  EXPECT_FALSE(track.CountPageVisit("B"));
  EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, kValue));
  track.SetTracking(true);
  EXPECT_TRUE(track.CountPageVisit("B"));
  EXPECT_EQ(Stored(), "B=1\r\n");
}

TEST(UserTrack, CountsPagesAndEventsAsLines) {
  TUserTrack track(true);
  EXPECT_TRUE(track.CountPageVisit("B"));
  EXPECT_TRUE(track.CountEvent("B", "CS", false));
  EXPECT_TRUE(track.CountEvent("B", "CS", false));
  EXPECT_TRUE(track.CountPageVisit("T"));
  EXPECT_TRUE(track.CountPageVisit("B"));
  EXPECT_EQ(Stored(), "B=2\r\nB.CS=2\r\nT=1\r\n");
  EXPECT_EQ(track.ReportText(), "B=2;B.CS=2;T=1;");
}

TEST(UserTrack, OncePerVisitEventCountsAgainOnlyAfterItsPageIsVisited) {
  TUserTrack track(true);
  EXPECT_TRUE(track.CountEvent("B", "CS", true));
  EXPECT_FALSE(track.CountEvent("B", "CS", true));
  EXPECT_TRUE(track.CountEvent("BP", "X", true));
  // A visit of "BP" frees BP's events only, although its code begins with "B".
  track.CountPageVisit("R");
  track.CountPageVisit("BP");
  EXPECT_FALSE(track.CountEvent("B", "CS", true));
  EXPECT_TRUE(track.CountEvent("BP", "X", true));
  track.CountPageVisit("B");
  EXPECT_TRUE(track.CountEvent("B", "CS", true));
  EXPECT_FALSE(track.CountEvent("BP", "X", true));
  EXPECT_EQ(Stored(), "B.CS=2\r\nBP.X=2\r\nR=1\r\nBP=1\r\nB=1\r\n");
}

TEST(UserTrack, CountThatIsNotANumberCountsAsOne) {
  Store("B.CS=abc\r\nbroken line\r\nR=\r\n");
  TUserTrack track(true);
  EXPECT_TRUE(track.CountEvent("B", "CS", false));
  EXPECT_TRUE(track.CountPageVisit("R"));
  EXPECT_EQ(Stored(), "B.CS=2\r\nbroken line\r\nR=2\r\n");

  Store("B.CS=abc\r\n");
  EXPECT_TRUE(track.SubtractReported("B.CS=1;"));
  EXPECT_EQ(Stored(), "");
}

TEST(UserTrack, SubtractReportedKeepsWhatGrewMeanwhile) {
  Store("B=3\r\nB.CS=2\r\nT=1\r\nR=4\r\n");
  TUserTrack track(true);
  const std::string report = track.ReportText();
  EXPECT_EQ(report, "B=3;B.CS=2;T=1;R=4;");
  // While the report travels, B and T grow; R was meanwhile taken back elsewhere to 1.
  Store("B=5\r\nB.CS=2\r\nT=2\r\nR=1\r\nN=1\r\n");
  EXPECT_TRUE(track.SubtractReported(report + "GONE=7;;junk;"));
  EXPECT_EQ(Stored(), "B=2\r\nT=1\r\nN=1\r\n");
  EXPECT_EQ(track.ReportText(), "B=2;T=1;N=1;");
}

TEST(UserTrack, MutexNameIsSharedByEveryProgram) {
  // BW and BWTray must derive the same name, so it may never change between releases.
  const std::string name = TUserTrack::MutexName();
  EXPECT_EQ(name, "BW_TRACK" + std::to_string(TableHash32("hkcu\\software\\brimstow track_data")));
  EXPECT_EQ(name, "BW_TRACK2638171333");
  EXPECT_EQ(TableHash32(""), 1u);
  EXPECT_NE(TableHash32("a"), TableHash32("b"));
  EXPECT_NE(TableHash32("ab"), TableHash32("ba"));
}

TEST(UserTrack, BusyStoreLosesThatOneCount) {
  const std::string dir = bwtest::MakeTempDir("busy");
  const std::string held = dir + "/held";
  const std::string release = dir + "/release";
  const pid_t child = bwtest::SpawnChild("hold_track_mutex", {held, release});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return FileExists(held); }));

  TUserTrack track(true);
  EXPECT_FALSE(track.CountEvent("B", "CS", true));
  EXPECT_FALSE(track.CountPageVisit("B"));
  EXPECT_EQ(track.ReportText(), "");
  EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, kValue));

  std::ofstream(release) << "go";
  EXPECT_EQ(bwtest::WaitChild(child), 0);
  // The lost once-per-visit press was not remembered as counted.
  EXPECT_TRUE(track.CountEvent("B", "CS", true));
  EXPECT_EQ(Stored(), "B.CS=1\r\n");
}

// Both processes count as fast as they can, so one may find the store busy for more than
// 100 ms and lose that count by design; what matters is that no count either of them stored is
// overwritten by the other (the read-modify-write happens under the global mutex).
TEST(UserTrack, TwoProcessesCountingLoseNoStoredCount) {
  const std::string dir = bwtest::MakeTempDir("two");
  constexpr int kTimes = 60;
  const pid_t a = bwtest::SpawnChild("count_events", {dir + "/a", std::to_string(kTimes)});
  const pid_t b = bwtest::SpawnChild("count_events", {dir + "/b", std::to_string(kTimes)});
  ASSERT_EQ(bwtest::WaitChild(a), 0);
  ASSERT_EQ(bwtest::WaitChild(b), 0);
  int storedA = 0;
  int storedB = 0;
  std::ifstream(dir + "/a") >> storedA;
  std::ifstream(dir + "/b") >> storedB;
  EXPECT_GT(storedA, 0);
  EXPECT_GT(storedB, 0);
  EXPECT_EQ(Stored(), "B.CS=" + std::to_string(storedA + storedB) + "\r\n");
}

TEST(UserTrack, ThreadsOfOneProcessLoseNoStoredCount) {
  TUserTrack first(true);
  TUserTrack second(true);  // a second store object still shares the process's section
  constexpr int kTimes = 40;
  std::atomic<int> stored{0};
  auto worker = [&](TUserTrack* track) {
    for (int i = 0; i < kTimes; ++i) stored += track->CountEvent("T", "X", false) ? 1 : 0;
  };
  std::thread t1(worker, &first);
  std::thread t2(worker, &second);
  std::thread t3(worker, &first);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_GT(stored.load(), 0);
  EXPECT_EQ(Stored(), "T.X=" + std::to_string(stored.load()) + "\r\n");
}
