// The self-update in a private install folder: packages served over a real socket, signed with a
// key pair made here, installed only when every download arrived whole and signed.

#include "update/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/date_time.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/message_box.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/updates.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"
#include "tests/fakes/service_fixture.h"
#include "tests/fakes/test_signing_key.h"
#include "update/package_signature.h"
#include "update/startup_reports.h"
#include "update/usage_reports.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "platform/tray_channel.h"

namespace {

// A running tray: holds the tray's lock and ends a moment after "BWStopTray" (args[0]: the file
// that says it is ready).
BWTEST_CHILD_ROLE(running_tray) {
  // The stop event is cleared before listening, so an earlier signal cannot end this tray at once.
  TGlobalEvent stop(kEventStopTray);
  stop.Reset();
  platform::TrayListener listener;
  // Exit codes: 2 when the listener cannot open, 3 when no stop comes within 30 s; the test that
  // spawns it expects 0.
  if (listener.Open() != platform::TrayListener::OpenResult::Listening) return 2;
  // The ready file is written only after listening has begun, so the parent's TrayIsRunning check
  // sees a live tray.
  std::ofstream(args[0]) << "ready";
  if (!stop.Wait(30000)) return 3;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // ends its work first
  return 0;
}

using bwtest::THttpTestResponse;
using bwtest::THttpTestServer;

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat makes a link count as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A failed stat leaves st zeroed, so a missing file reports mode 0; the 07777 mask keeps setuid,
// setgid and sticky bits, so a 0755 comparison also rejects extra bits.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

using bwtest::TTestKey;

// The install folder of this test program, fixed before the folders are first computed.
const std::string& InstallFolder() {
  // The lambda runs once per process and writes the program path to the registry before anything
  // asks for the folders; SetUp then asserts that ProgramFolder agrees.
  static const std::string folder = [] {
    const std::string dir = bwtest::TempRoot() + "/install/";
    mkdir(dir.c_str(), 0755);
    WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, dir + "BW");
    return dir;
  }();
  return folder;
}

std::string MakeCabinet(const std::map<std::string, std::string>& files) {
  const std::string dir = bwtest::MakeTempDir("cab");
  std::string command = "cd '" + dir + "' && gcab -c -n -z package.cab";
  for (const auto& [name, data] : files) {
    WriteFile(dir + "/" + name, data);
    command += " '" + name + "'";
  }
  // EXPECT instead of ASSERT lets a helper that returns a value carry on; on failure the cabinet
  // read back may be empty.
  EXPECT_EQ(std::system(command.c_str()), 0);
  return ReadFile(dir + "/package.cab");
}

// Answers the question and the notices; records what was shown.
class TAnswering : public TMessageBoxPresenter {
 public:
  // Every request is recorded, question and notices alike; the result is 1 for yes and 2 for no.
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override {
    shown.push_back(request.text);
    TMessageBoxAnswer answer;
    answer.result = answerYes ? 1 : 2;
    return answer;
  }
  bool answerYes = true;
  std::vector<WideString> shown;
};

class SelfUpdate : public ::testing::Test {
 public:
  void SetUp() override {
    // Proxy variables are cleared so every download goes straight to the local test server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(name);
    ASSERT_EQ(ProgramFolder(), InstallFolder());
    SetReleasePublicKeyForTests(&key.PublicKey());
    SetMessageBoxPresenter(&presenter);
    // The last-update stamp of 0 lies far in the past, so the three-day rule never blocks a test
    // unless the test sets a newer stamp.
    SetUpdatePendingRestart(false);
    WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastUpdate, 0);
    WriteFile(MainProgramFile(), "old BW");
    // The handler runs on the server's thread, so the lock guards the answers map that Serve and
    // Answer change from the test thread.
    server.SetHandler([this](const bwtest::THttpTestRequest& request) {
      std::lock_guard<std::mutex> guard(lock);
      auto it = answers.find(request.Target);
      if (it != answers.end()) return it->second;
      THttpTestResponse missing;
      missing.Status = 404;
      return missing;
    });
  }
  void TearDown() override {
    server.Stop();
    SetReleasePublicKeyForTests(nullptr);
    SetMessageBoxPresenter(nullptr);
  }

  // Serves `data` at /pkg/NAME and, unless `signature` is "none", its signature beside it.
  std::string Serve(const std::string& name, const std::string& data, const std::string& signature = "") {
    std::lock_guard<std::mutex> guard(lock);
    THttpTestResponse package;
    package.Body = data;
    answers["/pkg/" + name] = package;
    if (signature != "none") {
      THttpTestResponse sig;
      // An empty signature means signing the data with the test key; any other text is served as
      // it stands.
      sig.Body = signature.empty() ? key.Sign(data) : signature;
      answers["/pkg/" + name + ".sig"] = sig;
    }
    return server.Url("/pkg/" + name);
  }
  THttpTestResponse& Answer(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock);
    // operator[] creates an entry for a name that was not served yet.
    return answers["/pkg/" + name];
  }

  TUpdateOutcome RunUpdate(const std::string& offers, bool silent, bool forced,
                           std::function<void()> whileRunning = nullptr) {
    // The wait polls Ended, calling whileRunning on each poll so a test can act during the
    // download; 60 seconds is the limit.
    auto update = MakeThread<TBWUpdateThread>(offers, silent, forced);
    EXPECT_TRUE(bwtest::WaitUntil(
        [&] {
          if (whileRunning) whileRunning();
          return update->Ended();
        },
        std::chrono::seconds(60)));
    // The outcome is read even when the wait ran out, so a hang shows up as a wrong outcome as
    // well.
    return update->Outcome();
  }

  TTestKey key;
  TAnswering presenter;
  THttpTestServer server;
  std::mutex lock;
  std::map<std::string, THttpTestResponse> answers;
};

TEST_F(SelfUpdate, SignedCabinetIsInstalledWithTheRunBitOnProgramsAndPluginsOnly) {
  const std::string plugin = ReadFile(std::string(BWTEST_PLUGINS_DIR) + "/alpha.so");
  // nomarker.so is a library without the plug-in marker, so it must stay in the program folder and
  // must not be made executable.
  const std::string plainLibrary = ReadFile(std::string(BWTEST_PLUGINS_DIR) + "/nomarker.so");
  ASSERT_FALSE(plugin.empty());
  const std::string cab = MakeCabinet({{"BW", "new BW"},
                                       {"BWTray", "new tray"},
                                       {"alpha.so", plugin},
                                       {"nomarker.so", plainLibrary},
                                       {"readme.txt", "notes"}});
  const std::string url = Serve("update.cab", cab);

  // Not silent and not forced, with the stamp at 0: the question is asked and answered yes.
  EXPECT_EQ(RunUpdate("BW=" + url + "\r\n", false, false), TUpdateOutcome::Installed);
  EXPECT_EQ(ReadFile(MainProgramFile()), "new BW");
  EXPECT_EQ(ReadFile(TrayProgramFile()), "new tray");
  EXPECT_EQ(ReadFile(PluginsFolder() + "alpha.so"), plugin);
  EXPECT_EQ(ReadFile(ProgramFolder() + "nomarker.so"), plainLibrary);  // no marker: not a plug-in
  EXPECT_EQ(ModeOf(MainProgramFile()), 0755u);
  EXPECT_EQ(ModeOf(TrayProgramFile()), 0755u);
  EXPECT_EQ(ModeOf(PluginsFolder() + "alpha.so"), 0755u);
  EXPECT_EQ(ModeOf(ProgramFolder() + "readme.txt") & 0111, 0u);
  EXPECT_EQ(ModeOf(ProgramFolder() + "nomarker.so") & 0111, 0u);
  // After a full install neither the downloaded cabinet, nor its unpacked files, nor a ".old" copy
  // remain, and no restart is pending.
  EXPECT_FALSE(Exists(UpdateFolder() + "update.cab"));
  EXPECT_FALSE(Exists(UpdateFolder() + "BW"));
  EXPECT_FALSE(Exists(OldCopyOf(MainProgramFile())));
  EXPECT_FALSE(UpdatePendingRestart());
  EXPECT_EQ(presenter.shown.size(), 1u);  // the question only
}

TEST_F(SelfUpdate, NothingIsInstalledUnlessEveryPackageArrivesWholeAndSigned) {
  struct Case {
    const char* what;
    std::function<std::string(SelfUpdate&)> second;  // the offer's second line
    TUpdateOutcome outcome;
  };
  const Case cases[] = {
      {"bad signature", [](SelfUpdate& t) { return t.Serve("BWTray", "tray", std::string(64, 'x')); },
       TUpdateOutcome::BadSignature},
      {"unsigned", [](SelfUpdate& t) { return t.Serve("BWTray", "tray", "none"); }, TUpdateOutcome::BadSignature},
      {"tampered", [](SelfUpdate& t) { return t.Serve("BWTray", "tray!", t.key.Sign("tray")); },
       TUpdateOutcome::BadSignature},
      {"wrong length",
       [](SelfUpdate& t) {
         const std::string url = t.Serve("BWTray", "tray");
         // A length of 10 is announced while the body "tray" has 4 bytes, and the connection
         // closes, so the download ends short.
         t.Answer("BWTray").AnnouncedLength = 10;
         t.Answer("BWTray").Close = true;
         return url;
       },
       TUpdateOutcome::DownloadFailed},
      {"missing", [](SelfUpdate& t) { return t.server.Url("/pkg/gone"); }, TUpdateOutcome::DownloadFailed},
      {"plain http elsewhere", [](SelfUpdate&) { return std::string("http://example.com/BWTray"); },
       TUpdateOutcome::Refused},
      {"evil cabinet", [](SelfUpdate& t) {
         // The cabinet's entry name becomes "../x"; for this case the test checks only that no x
         // appears, not what became of BW.
         std::string cab = MakeCabinet({{"zzzz", "x"}});
         cab.replace(cab.find(std::string("zzzz\0", 5)), 4, "../x");
         return t.Serve("evil.cab", cab);
       },
       TUpdateOutcome::Installed},
  };
  for (const Case& c : cases) {
    // Every case starts again from the old program and a stamp of 0, since an earlier case may
    // have installed.
    WriteFile(MainProgramFile(), "old BW");
    WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastUpdate, 0);
    const std::string first = Serve("BW", "new BW");
    // The offer has two CRLF-ended lines, BW first and TRAY second, so a bad second package must
    // also keep the first from being installed.
    const std::string offers = "BW=" + first + "\r\nTRAY=" + c.second(*this) + "\r\n";
    EXPECT_EQ(RunUpdate(offers, true, false), c.outcome) << c.what;
    // The main program is checked only for failing cases: its own download was good, yet it must
    // stay old when the other package fails.
    if (c.outcome != TUpdateOutcome::Installed) {
      EXPECT_EQ(ReadFile(MainProgramFile()), "old BW") << c.what;
    }
    // Nothing downloaded stays, and a refused cabinet was never unpacked.
    EXPECT_FALSE(Exists(UpdateFolder() + "BW")) << c.what;
    EXPECT_FALSE(Exists(UpdateFolder() + "BWTray")) << c.what;
    EXPECT_FALSE(Exists(UpdateFolder() + "evil.cab")) << c.what;
    EXPECT_FALSE(Exists(ProgramFolder() + "x")) << c.what;
    // InstallFolder() ends in "install/", so this path is the x directly under the temporary root.
    EXPECT_FALSE(Exists(InstallFolder() + "../x")) << c.what;
  }
  EXPECT_TRUE(presenter.shown.empty());  // silent: no question, no failure notice
}

TEST_F(SelfUpdate, CancelStopsTheDownloadAndInstallsNothing) {
  // The headless window takes the progress and the cancel in place of a visible one.
  THeadlessUpdateWindow window;
  SetUpdateWindow(&window);
  const std::string url = Serve("BW", std::string(1 << 20, 'b'));
  // The 1 MiB body stops after 4096 bytes, so the download cannot finish without the cancel.
  Answer("BW").StallAfter = 4096;
  const TUpdateOutcome outcome = RunUpdate("BW=" + url, false, false, [&] {
    // The cancel comes from the polling loop, once at least one byte has been counted.
    if (window.Bytes() > 0) window.Cancel();
  });
  SetUpdateWindow(nullptr);
  // A cancelled download is reported as DownloadFailed and leaves nothing in the update folder.
  EXPECT_EQ(outcome, TUpdateOutcome::DownloadFailed);
  EXPECT_EQ(ReadFile(MainProgramFile()), "old BW");
  EXPECT_FALSE(Exists(UpdateFolder() + "BW"));
}

TEST_F(SelfUpdate, ThreeDayRuleWithTheStampWrittenBeforeTheQuestion) {
  const std::string url = Serve("BW", "new BW");
  // Stamps count in days: two days ago is too soon, and nothing is asked.
  WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastUpdate, Now() - 2);
  EXPECT_EQ(RunUpdate("BW=" + url, false, false), TUpdateOutcome::TooSoon);
  EXPECT_TRUE(presenter.shown.empty());

  // 3.01 days is past the three-day limit, so the question comes and is declined.
  WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastUpdate, Now() - 3.01);
  presenter.answerYes = false;
  EXPECT_EQ(RunUpdate("BW=" + url, false, false), TUpdateOutcome::Declined);
  TDateTime stamp = 0;
  ASSERT_TRUE(ReadDateTime(THive::CurrentUser, kAppKey, regname::kLastUpdate, stamp));
  // The stamp is within 0.01 days (about 14 minutes) of now even though the answer was no, so it
  // was written before the question.
  EXPECT_LT(std::fabs(Now() - stamp), 0.01);
  EXPECT_EQ(ReadFile(MainProgramFile()), "old BW");

  // A forced check ignores the rule, and an empty offer is reported.
  presenter.shown.clear();
  // Forced with an empty offer gives NoOffer, and because the run is not silent, a single notice
  // is shown.
  EXPECT_EQ(RunUpdate("", false, true), TUpdateOutcome::NoOffer);
  ASSERT_EQ(presenter.shown.size(), 1u);
  presenter.answerYes = true;
  EXPECT_EQ(RunUpdate("BW=" + url, true, true), TUpdateOutcome::Installed);
  EXPECT_EQ(ReadFile(MainProgramFile()), "new BW");
}

TEST_F(SelfUpdate, AFileThatCannotBeMovedAsideGoesThroughItsNewCopyToCompletion) {
  // A non-empty folder in the place of the ".old" copy keeps the program from being moved aside.
  const std::string old = OldCopyOf(MainProgramFile());
  ASSERT_EQ(mkdir(old.c_str(), 0755), 0);
  WriteFile(old + "/keep", "x");
  const std::string url = Serve("BW", "new BW");

  EXPECT_EQ(RunUpdate("BW=" + url, true, false), TUpdateOutcome::Installed);
  // The program could not be moved aside, so it stays old while the new copy waits beside it,
  // executable, with a restart pending.
  EXPECT_EQ(ReadFile(MainProgramFile()), "old BW");
  EXPECT_EQ(ReadFile(NewCopyOf(MainProgramFile())), "new BW");
  EXPECT_EQ(ModeOf(NewCopyOf(MainProgramFile())), 0755u);
  EXPECT_TRUE(UpdatePendingRestart());

  unlink((old + "/keep").c_str());
  rmdir(old.c_str());
  // Once the obstacle is gone, ReplaceFromNew finishes the replacement from the waiting copy.
  EXPECT_TRUE(ReplaceFromNew(MainProgramFile()));
  EXPECT_EQ(ReadFile(MainProgramFile()), "new BW");
}

TEST_F(SelfUpdate, AProgramOfAnotherUserIsLeftToThePackageManager) {
  // Only root can give the tray program to a different user id.
  if (geteuid() != 0) GTEST_SKIP() << "needs to give a file to another user";
  const std::string url = Serve("BWTray", "new tray");
  WriteFile(TrayProgramFile(), "system tray");
  ASSERT_EQ(chown(TrayProgramFile().c_str(), 4321, 4321), 0);
  // The run still counts as Installed, yet the tray program of another owner is neither replaced
  // nor given a new copy.
  EXPECT_EQ(RunUpdate("TRAY=" + url, true, false), TUpdateOutcome::Installed);
  EXPECT_EQ(ReadFile(TrayProgramFile()), "system tray");
  EXPECT_FALSE(Exists(NewCopyOf(TrayProgramFile())));
  // Removed so later tests do not find a tray program in the shared install folder.
  unlink(TrayProgramFile().c_str());
}

TEST_F(SelfUpdate, AnOfferPublishedOnTheServiceIsInstalledThroughTheDailyReport) {
  bwtest::TServiceFixture service;
  WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
  // Each service test uses its own machine id, 777 here and 778 below.
  Settings().MachineId = "777";
  const std::string url = Serve("update.cab", MakeCabinet({{"BW", "served BW"}}));
  ASSERT_TRUE(service.Admin("publish-offer", {{"ent", "BW"}, {"url", url}}));
  // Silent set to 1, so the daily check installs without asking.
  ASSERT_TRUE(service.Admin("set-silent", {{"value", "1"}}));
  RunDailyCheck(nullptr);
  // The offer handler is cleared so later tests start without one.
  SetOfferHandler(nullptr);
  EXPECT_EQ(ReadFile(MainProgramFile()), "served BW");
  EXPECT_FALSE(UpdatePendingRestart());
}

// The offer is the service's text: whatever it names, only what the update itself downloaded into
// its own folder is ever deleted, however the run ends.
TEST_F(SelfUpdate, AnOfferNeverDeletesAFileItDidNotDownload) {
  const std::string home = bwtest::MakeTempDir("precious");
  const std::string precious = home + "/precious.txt";
  const std::string linked = home + "/linked.txt";
  ForceFolder(UpdateFolder());
  // Links in the update folder to the user's files: the offer may name them, and a download of
  // that name must replace the link, not write through it.
  const std::string link = UpdateFolder() + "BW";
  std::string relative;  // from the update folder (or any folder): up to the root, then down
  // 24 steps up is more than the folder depth, and extra ".." at the root stays at the root, so
  // the path still leads to precious.txt.
  for (int i = 0; i < 24; ++i) relative += "../";
  relative += home.substr(1) + "/precious.txt";
  // Each hostile line names a file the update did not download: the precious file, its ".sig", the
  // link, a climb from the update folder, the bare climb, and the root; the leading newline keeps
  // the first from joining the offer's last line.
  const std::string hostile = "\n" + precious + "\n" + precious + ".sig\n" + link + "\n" + UpdateFolder() + relative +
                              "\n" + relative + "\n/\n";
  struct Case {
    const char* what;
    std::function<std::string(SelfUpdate&)> offer;  // before the hostile lines
    bool answerYes;
    TUpdateOutcome outcome;
    bool installs;
  };
  const Case cases[] = {
      {"refused address", [](SelfUpdate&) { return std::string("BW=ftp://127.0.0.1/x.cab"); }, true,
       TUpdateOutcome::Refused, false},
      {"refused after a download",
       [&](SelfUpdate& t) { return "BW=" + t.Serve("BW", "new BW") + "\nX=" + precious; }, true,
       TUpdateOutcome::Refused, false},
      {"declined", [](SelfUpdate& t) { return "BW=" + t.Serve("BW", "new BW"); }, false, TUpdateOutcome::Declined,
       false},
      {"bad signature", [](SelfUpdate& t) { return "BW=" + t.Serve("BW", "new BW", std::string(64, 'x')); }, true,
       TUpdateOutcome::BadSignature, false},
      {"installed", [](SelfUpdate& t) { return "BW=" + t.Serve("BW", "new BW"); }, true, TUpdateOutcome::Installed,
       true},
      {"hostile lines only", [](SelfUpdate&) { return std::string(); }, true, TUpdateOutcome::Installed, false},
  };
  // The files and the link are restored on every pass, so each case starts from the same state
  // even after a case before it failed.
  for (const Case& c : cases) {
    WriteFile(precious, "keep");
    WriteFile(precious + ".sig", "keep");
    WriteFile(linked, "keep");
    unlink(link.c_str());
    ASSERT_EQ(symlink(linked.c_str(), link.c_str()), 0);
    WriteFile(MainProgramFile(), "old BW");
    WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastUpdate, 0);
    presenter.answerYes = c.answerYes;
    // Not silent and not forced, so whether the question is answered yes comes from the case.
    EXPECT_EQ(RunUpdate(c.offer(*this) + hostile, false, false), c.outcome) << c.what;
    EXPECT_EQ(ReadFile(precious), "keep") << c.what;
    EXPECT_EQ(ReadFile(precious + ".sig"), "keep") << c.what;
    EXPECT_EQ(ReadFile(linked), "keep") << c.what;
    // Only the "installed" case may change the program; every other case must leave "old BW".
    EXPECT_EQ(ReadFile(MainProgramFile()), c.installs ? "new BW" : "old BW") << c.what;
  }
  unlink(link.c_str());
}

TEST_F(SelfUpdate, AHostileOfferFromTheServiceDeletesNothingInAnUnattendedCheck) {
  bwtest::TServiceFixture service;
  WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
  Settings().MachineId = "778";
  const std::string precious = bwtest::MakeTempDir("precious") + "/precious.txt";
  WriteFile(precious, "keep");
  WriteFile(precious + ".sig", "keep");
  // The offer address carries a newline and then the precious path, so the offer's text gains a
  // second line naming a file the update never downloaded.
  ASSERT_TRUE(service.Admin("publish-offer", {{"ent", "APP"}, {"url", "ftp://127.0.0.1/x.cab\n" + precious}}));
  ASSERT_TRUE(service.Admin("set-silent", {{"value", "1"}}));
  RunDailyCheck(nullptr);
  SetOfferHandler(nullptr);
  EXPECT_EQ(ReadFile(precious), "keep");
  EXPECT_EQ(ReadFile(precious + ".sig"), "keep");
  // The ftp address is refused, so nothing is installed either.
  EXPECT_EQ(ReadFile(MainProgramFile()), "old BW");
}

TEST(UpdateTexts, AddressesNamesAndDurations) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Any host is allowed over https; plain http only to a loopback host, and text before "@" is
  // user information, so only the host after it is checked.
  const Case cases[] = {
      {"https://updates.example.com/BW.cab", true},  {"HTTPS://updates.example.com/BW.cab", true},
      {"http://127.0.0.1:8410/BW.cab", true},        {"http://localhost/BW", true},
      {"http://[::1]:80/BW", true},                  {"http://updates.example.com/BW.cab", false},
      {"http://127.0.0.1.example.com/BW", false},    {"ftp://127.0.0.1/BW", false},
      {"https:///BW", false},                        {"https://a b/BW", false},
      {"http://user@127.0.0.1/BW", true},            {"http://127.0.0.1@evil.example/BW", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllowedUpdateAddress(c.url), c.allowed) << c.url;

  // The file name is the last path segment before the query, so the "/2" inside the query does not
  // count.
  EXPECT_EQ(AddressFileName("https://h/a/BW.cab?x=1/2"), "BW.cab");
  // ".sig" goes at the end of the path, before the query.
  EXPECT_EQ(SignatureAddress("https://h/a/BW.cab?x=1"), "https://h/a/BW.cab.sig?x=1");
  EXPECT_EQ(SignatureAddress("https://h/a/BW"), "https://h/a/BW.sig");
  // Hours drop the seconds and zero parts are left out: 3725 s is 1 h 2 min 5 s, shown as "1 h 2
  // min"; 3600 s gives just "1 h".
  EXPECT_EQ(DurationText(125), "2 min 5 sec");
  EXPECT_EQ(DurationText(3725), "1 h 2 min");
  EXPECT_EQ(DurationText(0), "0 sec");
  EXPECT_EQ(DurationText(3600), "1 h");
}

TEST(PackageSignature, OnlyTheReleaseKeyIsTrusted) {
  TTestKey key;
  const std::string signature = key.Sign("package");
  EXPECT_TRUE(VerifyEd25519("package", signature, key.PublicKey()));
  EXPECT_FALSE(VerifyEd25519("package!", signature, key.PublicKey()));
  // Dropping the first character leaves a signature of the wrong length, which must fail.
  EXPECT_FALSE(VerifyEd25519("package", signature.substr(1), key.PublicKey()));
  // The built-in release key did not make this signature.
  EXPECT_FALSE(VerifyEd25519("package", signature, ReleasePublicKey()));
}

}  // namespace

namespace {

TEST_F(SelfUpdate, ARunningTrayIsStoppedAndItsNewVersionStarted) {
  const std::string dir = bwtest::MakeTempDir("tray");
  // The child holds the tray's listener until the stop event, then exits 0.
  const pid_t tray = bwtest::SpawnChild("running_tray", {dir + "/ready"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/ready"); }));
  ASSERT_TRUE(TrayIsRunning());
  // The new tray is a shell script that writes "started", so its launch after the install can be
  // seen.
  const std::string newTray = "#!/bin/sh\necho started > '" + dir + "/started'\n";
  const std::string url = Serve("update.cab", MakeCabinet({{"BWTray", newTray}}));

  EXPECT_EQ(RunUpdate("TRAY=" + url, true, false), TUpdateOutcome::Installed);
  // The child exits 0 only if the update sent the stop event within its 30 seconds.
  EXPECT_EQ(bwtest::WaitChild(tray), 0);
  EXPECT_EQ(ReadFile(TrayProgramFile()), newTray);
  EXPECT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/started"); }));
  // Removed so later tests do not find this tray in the shared install folder.
  unlink(TrayProgramFile().c_str());
}

}  // namespace
