// The start-up chain's steps with a scripted host: which workers start, the plug-in query once,
// the ends of the program, and "/CHECK_RENEW".

#include "mainwin/startup_chain.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Each Start call logs itself, applies its configured outcome to the flags at once and queues its
// callback. Because of this, a chain's later steps run only through FinishWorkers. IsReady needs
// both a session and a known set.
class TFakeStartupHost : public TStartupHost {
 public:
  bool ShowLoginDialog() override {
    log.push_back("LoginDialog");
    if (loginConfirmed) session = true;
    return loginConfirmed;
  }
  void StartLogin(std::function<void()> done) override {
    log.push_back("LoginWorker");
    session = loginWorks;
    pending.push_back(std::move(done));
  }
  bool HasSession() override { return session; }
  bool SetKnown() override { return setKnown; }
  bool IsReady() override { return session && setKnown; }
  bool ContentsLoaded() override { return contents; }
  void QueryPlugins() override { log.push_back("Plugins"); }
  void RefreshAccount() override { log.push_back("Refresh"); }
  void StartBackupSetWorker(int mode, std::function<void()> done) override {
    log.push_back("SetWorker" + std::to_string(mode));
    setKnown = setWorks;
    pending.push_back(std::move(done));
  }
  void StartContentsWorker(std::function<void()> done) override {
    log.push_back("ContentsWorker");
    contents = contentsWorks;
    pending.push_back(std::move(done));
  }
  bool RenewThrottleStarted() override { return renew; }
  void StartRenewBackup() override { log.push_back("RenewBackup"); }
  void Terminate() override { log.push_back("Terminate"); }

  // Runs the completion callbacks as the workers would, one after the other.
  void FinishWorkers() {
    // Each callback is taken off the queue before it runs, because it may queue the next worker;
    // the loop ends only when no step is left.
    while (!pending.empty()) {
      auto done = std::move(pending.front());
      pending.erase(pending.begin());
      done();
    }
  }

  std::vector<std::string> log;
  std::vector<std::function<void()>> pending;
  bool loginConfirmed = true, loginWorks = true, setWorks = true, contentsWorks = true;
  bool session = false, setKnown = false, contents = false, renew = false;
};

using TLog = std::vector<std::string>;

TEST(StartupChain, AFreshStartLogsInSettlesTheSetAndLoadsTheContents) {
  TFakeStartupHost host;
  TStartupChain chain(host, "");
  chain.LoggedInStart(false, false, 0);
  host.FinishWorkers();
  // A fresh chain logs in, queries plug-ins, then refreshes the account after each stage: set
  // worker in mode 0, then contents worker.
  EXPECT_EQ(host.log, (TLog{"LoginWorker", "Plugins", "Refresh", "SetWorker0", "Refresh",
                            "ContentsWorker", "Refresh"}));
  // A later refetch (after a cancelled backup) skips the login and the plug-in query.
  host.log.clear();
  // With the second flag set, the login and the plug-in query are skipped. The contents are
  // already loaded, so only a refresh follows the set worker, and RefetchSet is cleared
  // afterwards.
  chain.LoggedInStart(false, true, 0);
  host.FinishWorkers();
  EXPECT_EQ(host.log, (TLog{"Refresh", "SetWorker0", "Refresh", "Refresh"}));
  EXPECT_FALSE(chain.RefetchSet());
  // "Change backup set" asks in choose mode even with a known set.
  host.log.clear();
  chain.LoggedInStart(false, false, 1);
  host.FinishWorkers();
  EXPECT_EQ(host.log, (TLog{"Refresh", "SetWorker1", "Refresh", "Refresh"}));
  // Mode 1 reaches the set worker, and the chain's dialog mode is back to 0 afterwards.
  EXPECT_EQ(chain.SetDialogMode(), 0);
}

TEST(StartupChain, EachUnusableStepEndsTheProgram) {
  struct Case {
    const char* name;
    bool loginConfirmed, loginWorks, setWorks, contentsWorks;
    bool useDialog;
    TLog log;
  };
  // Each failure logs Terminate right after the step that failed, and none of the later steps run.
  const Case cases[] = {
      {"dialog cancelled", false, true, true, true, true, {"LoginDialog", "Terminate"}},
      {"login failed", true, false, true, true, false, {"LoginWorker", "Terminate"}},
      {"no set", true, true, false, true, false,
       {"LoginWorker", "Plugins", "Refresh", "SetWorker0", "Terminate"}},
      {"no contents", true, true, true, false, false,
       {"LoginWorker", "Plugins", "Refresh", "SetWorker0", "Refresh", "ContentsWorker", "Terminate"}},
  };
  for (const Case& c : cases) {
    TFakeStartupHost host;
    host.loginConfirmed = c.loginConfirmed;
    host.loginWorks = c.loginWorks;
    host.setWorks = c.setWorks;
    host.contentsWorks = c.contentsWorks;
    TStartupChain chain(host, "");
    if (c.useDialog) {
      chain.LoginStart(false, false, 0);
    } else {
      chain.LoggedInStart(false, false, 0);
    }
    host.FinishWorkers();
    EXPECT_EQ(host.log, c.log) << c.name;
  }
}

TEST(StartupChain, CheckRenewStartsTheRenewBackupOnlyWhenTheThrottleBeganAndEnds) {
  for (const bool renew : {false, true}) {
    TFakeStartupHost host;
    // With the session, set and contents already known, no worker starts; the plug-in query and
    // two refreshes run at once. The lowercase switch still matches, the renew backup runs only if
    // the throttle began, and the program ends either way.
    host.session = host.setKnown = host.contents = true;
    host.renew = renew;
    TStartupChain chain(host, "/check_renew");
    chain.LoggedInStart(false, false, 0);
    TLog expected{"Plugins", "Refresh", "Refresh"};
    if (renew) expected.push_back("RenewBackup");
    expected.push_back("Terminate");
    EXPECT_EQ(host.log, expected);
  }
}

}  // namespace
