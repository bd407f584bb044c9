// The backup-set worker against the reference service: a first set, the set of this machine
// among several taken without asking, the choose mode listing every set, a chooser that starts
// a new set through a nested selection, and a silent run that cannot be asked.

#include "server/backup_set_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "core/dispatcher.h"
#include "core/log.h"
#include "core/message_box.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/scoped_retry_policy.h"
#include "tests/fakes/service_fixture.h"
#include "tests/fakes/test_files.h"

namespace {

constexpr const char* kLogin = "sets@example.test";

// Answers like the set dialog would: picks the set with the given id, or a new set.
class TScriptedChooser : public TBackupSetChooser {
 public:
  int ChooseSet(TBWServer& session, int mode) override {
    ++asked;
    lastMode = mode;
    offered.clear();
    for (const TBWBackupSet& set : session.BackupSets()) offered.insert(set.Id);
    if (pickNew) return RunBackupSetSelection(session, false, true) != kSetSelectionFailed ? kSetSelectionEmpty : kSetSelectionFailed;
    if (pick.empty()) return kSetSelectionFailed;
    session.SetBackupSet(pick);
    if (mode == kSetDialogChoose) return kSetSelectionHoldsFiles;
    return RunBackupSetSelection(session, true, false);
  }
  int asked = 0;
  int lastMode = -1;
  std::set<std::string> offered;
  std::string pick;
  bool pickNew = false;
};

class BackupSetWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.CreateAccount(kLogin, "pass word"));
    WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    session = std::make_unique<TBWServer>();
    session->SetCredentials(kLogin, u"pass word");
    ASSERT_TRUE(RunSilentRelogin(*session));
    SetBackupSetChooser(&chooser);
    SetRunSwitch(std::string());
  }
  void TearDown() override { SetBackupSetChooser(nullptr); }

  int RunWorker(int mode) {
    auto worker = MakeThread<TGetBackupSetThread>(*session, mode, false, false, false, TBWThread::TOnDone());
    EXPECT_TRUE(bwtest::WaitUntil([&] {
      PumpOrSleep(std::chrono::milliseconds(10));
      return worker->IsFinished();
    }));
    return worker->Result();
  }

  // A set that another machine made: the service records "UNKNOWN" as its machine.
  std::string ForeignSet() {
    auto call = session->RequestBackupSets("", true, false, true, false);
    EXPECT_TRUE(call && WaitForCall(*call));
    return session->CurrentSetId();
  }

  TScopedHeadlessDispatcher dispatcher;
  bwtest::TServiceFixture service;
  std::unique_ptr<TBWServer> session;
  TScriptedChooser chooser;
};

TEST_F(BackupSetWorker, FirstSetThenThisMachinesSetAmongSeveralWithoutAsking) {
  EXPECT_EQ(RunWorker(kSetDialogAuto), kSetSelectionEmpty);
  ASSERT_TRUE(session->IsReady());
  const std::string mine = session->CurrentSetId();
  const std::string foreign = ForeignSet();
  ASSERT_NE(foreign, mine);
  session->SetBackupSet(std::string());
  EXPECT_EQ(RunWorker(kSetDialogAuto), kSetSelectionEmpty);
  EXPECT_EQ(session->CurrentSetId(), mine);
  // Two sets of this machine: the service lists them, the client takes one without asking.
  ASSERT_EQ(RunBackupSetSelection(*session, false, true), kSetSelectionEmpty);
  session->SetBackupSet(std::string());
  EXPECT_EQ(RunWorker(kSetDialogAuto), kSetSelectionEmpty);
  EXPECT_NE(session->CurrentSetId(), foreign);
  EXPECT_FALSE(session->CurrentSetId().empty());
  EXPECT_EQ(chooser.asked, 0);
}

TEST_F(BackupSetWorker, ChooseModeOffersEverySetAndTakesTheChoice) {
  ASSERT_EQ(RunWorker(kSetDialogAuto), kSetSelectionEmpty);
  const std::string mine = session->CurrentSetId();
  const std::string foreign = ForeignSet();
  session->SetBackupSet(mine);
  chooser.pick = foreign;
  EXPECT_EQ(RunWorker(kSetDialogChoose), kSetSelectionHoldsFiles);
  EXPECT_EQ(chooser.asked, 1);
  EXPECT_EQ(chooser.lastMode, kSetDialogChoose);
  EXPECT_EQ(chooser.offered, (std::set<std::string>{mine, foreign}));
  EXPECT_EQ(session->CurrentSetId(), foreign);
}

TEST_F(BackupSetWorker, NoSetOfThisMachineAsksAndANewSetIsMade) {
  const std::string a = ForeignSet();
  const std::string b = ForeignSet();
  session->SetBackupSet(std::string());
  chooser.pickNew = true;
  EXPECT_EQ(RunWorker(kSetDialogAuto), kSetSelectionEmpty);
  EXPECT_EQ(chooser.asked, 1);
  EXPECT_TRUE(session->IsReady());
  EXPECT_NE(session->CurrentSetId(), a);
  EXPECT_NE(session->CurrentSetId(), b);
}

TEST_F(BackupSetWorker, ASilentRunIsNeverAskedAndEndsAtOnce) {
  ForeignSet();
  ForeignSet();
  session->SetBackupSet(std::string());
  SetRunSwitch("/BUBBLE");
  SetMainWindowVisibleQuery([] { return false; });
  EXPECT_EQ(RunWorker(kSetDialogAuto), kSetSelectionFailed);
  EXPECT_EQ(chooser.asked, 0);
  SetMainWindowVisibleQuery(nullptr);
  SetRunSwitch(std::string());
}

// A scheduled run that nobody watches: one 500 on GetBackupSet is tried again after a pause
// and the run goes on; without tries the silent question ends it at once.
TEST_F(BackupSetWorker, AScheduledRunRidesOutA500AndLogsTheTry) {
  TLogSetup log;
  log.File = bwtest::MakeTempDir("log") + "/BW.log";
  SetUpLog("BW", log);
  SetRunSwitch("/SCHEDULED_BACKUP");
  SetMainWindowVisibleQuery([] { return false; });
  {
    bwtest::ScopedRetryPolicy unattended(3);
    ASSERT_TRUE(service.SetFault("fail-status", 500, 1));
    EXPECT_EQ(RunWorker(kSetDialogAuto), kSetSelectionEmpty);
    EXPECT_TRUE(session->IsReady());
  }
  ASSERT_TRUE(service.SetFault("fail-status", 500, 1));
  EXPECT_EQ(RunWorker(kSetDialogAuto), kSetSelectionFailed);
  SetMainWindowVisibleQuery(nullptr);
  SetRunSwitch(std::string());
  const std::string text = bwtest::ReadFile(log.File);
  ShutDownLog();
  EXPECT_NE(text.find("GetBackupSet failed (ERROR, HTTP 500), trying again in 1 ms (try 1 of 3)"),
            std::string::npos)
      << text;
}

}  // namespace
