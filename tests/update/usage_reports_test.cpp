// Usage reports against the real bwservice: the parameters arrive in their order, an accepted
// daily report takes the counters back and hands on the offer, a refused one keeps them, and
// the configuration push writes only harmless values.

#include "update/usage_reports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/user_track.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/service_fixture.h"
#include "update/version_stamp.h"

namespace {

// The names of the last report of `kind` stored by the service, with the random names cut to
// their prefix ("RAND0_123" -> "RAND0_"), and the values by name.
struct TStoredReport {
  // Names keeps the arrival order with random names cut to their prefix, while Values is keyed by
  // the full stored name, so "RAND0_123" is looked up in Values with its suffix.
  std::vector<std::string> Names;
  std::map<std::string, std::string> Values;
};

// Lines without '=' are report headers and lines with '=' are fields; a header that starts with
// kind plus a space starts a new report and drops any earlier one, so the last report of that kind
// wins, and fields under other headers are skipped.
TStoredReport LastReport(const bwtest::TServiceFixture& service, const std::string& uid,
                         const std::string& kind) {
  std::string text;
  EXPECT_TRUE(service.Admin("reports", {{"uid", uid}}, &text));
  TStoredReport report;
  std::istringstream lines(text);
  std::string line;
  bool inKind = false;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      // A prefix test: the header "LOG 17" matches kind "LOG", while "LOGX 17" does not because of
      // the space.
      inKind = line.rfind(kind + " ", 0) == 0;
      if (inKind) report = TStoredReport();
      continue;
    }
    if (!inKind) continue;
    std::string name = line.substr(0, eq);
    report.Values[name] = line.substr(eq + 1);
    const size_t underscore = name.find('_');
    // For "RAND0_123" the underscore is at 5, so substr(0, 6) gives "RAND0_"; names with other
    // prefixes stay whole.
    if (name.rfind("RAND", 0) == 0 || name.rfind("RND", 0) == 0) name = name.substr(0, underscore + 1);
    report.Names.push_back(name);
  }
  return report;
}

class UsageReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every proxy variable is removed before a report is sent, so the reports go straight to the
    // fixture's address.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(name);
    // Points the global API address at the fixture, so every report of the test lands in this
    // service.
    WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    TCryptURL login;
    login.SetParam("L", "me@example.com");
    // The login is stored encoded; its "L" parameter is what the daily report sends as LOG.
    WriteText(THive::CurrentUser, kAppKey, regname::kLogin, login.Encode());
    // MachineId is the uid that LastReport asks for ("4242"); CfgId and SubId come back as CFG and
    // SUBID.
    Settings().MachineId = "4242";
    Settings().CfgId = "7";
    Settings().SubId = "SUB9";
    Settings().TrackUser = true;
    UserTrack().SetTracking(true);
    // Empties the stored counters, so each test starts from its own counts only.
    WriteText(THive::CurrentUser, kAppKey, regname::kTrackData, std::string());
    // Offers are recorded instead of acted on; TearDown clears the handler, so `this` is not used
    // after the fixture ends.
    SetOfferHandler([this](const std::string& offers, bool silent, bool wait) {
      offered = offers;
      offeredSilent = silent;
      offeredWait = wait;
    });
  }
  void TearDown() override { SetOfferHandler(nullptr); }

  // Starts the daily report thread in `mode`, waits up to 30 s for it and returns whether the
  // service accepted the report. The tests use 2 to act on the answer and 0 to only send.
  bool RunDaily(int mode) {
    auto report = MakeThread<TDailyHitThr>(false, mode);
    EXPECT_TRUE(bwtest::WaitUntil([&] { return report->IsDone(); }, std::chrono::seconds(30)));
    return report->Accepted();
  }

  std::string Counters() {
    std::string text;
    ReadText(THive::CurrentUser, kAppKey, regname::kTrackData, text);
    return text;
  }

  bwtest::TServiceFixture service;
  std::string offered;
  bool offeredSilent = false;
  bool offeredWait = false;
};

TEST_F(UsageReports, DailyReportArrivesInOrderAndAnAcceptedOneTakesCountersBackAndOffersTheUpdate) {
  UserTrack().CountPageVisit("B");
  UserTrack().CountEvent("B", "CS", false);
  ASSERT_TRUE(service.Admin("publish-offer", {{"ent", "BW"}, {"url", "https://example.com/u/BW.cab?x=1"}}));
  ASSERT_TRUE(service.Admin("set-silent", {{"value", "1"}}));

  // The two counts above become CLS "B=1;B.CS=1;", and the random names sit at fixed places in the
  // order.
  ASSERT_TRUE(RunDaily(2));

  const TStoredReport report = LastReport(service, "4242", "LOG");
  const std::vector<std::string> order = {"RAND0_", "CFG",  "UID",     "RAND1_", "LOG",  "LNG", "RAND2_",
                                          "CLS",    "INS",  "RAND3_",  "APP",    "TRAY", "PLUGINS", "SUBID"};
  EXPECT_EQ(report.Names, order);
  EXPECT_EQ(report.Values.at("CFG"), "7");
  EXPECT_EQ(report.Values.at("LOG"), "me@example.com");
  EXPECT_EQ(report.Values.at("CLS"), "B=1;B.CS=1;");
  EXPECT_EQ(report.Values.at("INS"), "0");
  EXPECT_EQ(report.Values.at("PLUGINS"), "1");
  EXPECT_EQ(report.Values.at("SUBID"), "SUB9");
  // "Lng" set twice keeps its first place and holds the interface language.
  EXPECT_NE(report.Values.at("LNG"), "");

  // Accepted: the counters are taken back (emptied), and the published offer is handed on as
  // "ent=url" plus CR LF, with set-silent giving silent true.
  EXPECT_EQ(Counters(), "");
  EXPECT_EQ(offered, "BW=https://example.com/u/BW.cab?x=1\r\n");
  EXPECT_TRUE(offeredSilent);
  EXPECT_TRUE(offeredWait);
}

TEST_F(UsageReports, RefusedDailyReportKeepsTheCountersAndTakesNoOffer) {
  UserTrack().CountPageVisit("R");
  ASSERT_TRUE(service.Admin("publish-offer", {{"ent", "BW"}, {"url", "https://example.com/BW.cab"}}));
  // The service answers 500, which ReadDailyAnswer never takes as accepted.
  ASSERT_TRUE(service.SetFault("fail-status", 500));
  const std::string before = Counters();

  EXPECT_FALSE(RunDaily(2));
  EXPECT_EQ(Counters(), before);
  EXPECT_EQ(offered, "");
}

TEST_F(UsageReports, SendOnlyModeSendsButNeverActsOnTheAnswer) {
  UserTrack().CountPageVisit("R");
  ASSERT_TRUE(service.Admin("publish-config", {{"text", "UPLOAD_LIMIT=55"}}));
  const std::string before = Counters();

  // Mode 0 still stores the report (CLS present) but reports no acceptance, keeps the counters and
  // writes no pushed value.
  EXPECT_FALSE(RunDaily(0));
  EXPECT_EQ(LastReport(service, "4242", "LOG").Values.count("CLS"), 1u);
  EXPECT_EQ(Counters(), before);
  std::string limit;
  EXPECT_FALSE(ReadText(THive::LocalMachine, kAppKey, regname::kUploadLimit, limit));
}

TEST_F(UsageReports, ConfigurationPushWritesOnlyHarmlessValues) {
  // Shows four cases in one push: an "x:" prefix is allowed, the address is refused, ":=1" has no
  // name, and SHOW_SIGNUP=1 is a valid flag.
  ASSERT_TRUE(service.Admin("publish-config",
                            {{"text", "x:UPLOAD_LIMIT=123;API_GLOBAL_URL=http://elsewhere/;:=1;SHOW_SIGNUP=1"}}));
  ASSERT_TRUE(RunDaily(2));
  std::string value;
  ASSERT_TRUE(ReadText(THive::LocalMachine, kAppKey, regname::kUploadLimit, value));
  EXPECT_EQ(value, "123");
  ASSERT_TRUE(ReadText(THive::LocalMachine, kAppKey, regname::kShowSignup, value));
  EXPECT_EQ(value, "1");
  EXPECT_FALSE(ReadText(THive::LocalMachine, kAppKey, regname::kApiGlobalUrl, value));
}

TEST_F(UsageReports, InstallAndUninstallReportsArriveInOrder) {
  for (bool install : {true, false}) {
    const std::string action = install ? kActionInstall : kActionUninstall;
    auto report = MakeThread<TInstallHitThread>(action, install);
    ASSERT_TRUE(bwtest::WaitUntil([&] { return report->IsDone(); }, std::chrono::seconds(30)));
    const TStoredReport stored = LastReport(service, "4242", action);
    std::vector<std::string> order = {"RNDX_", "CFG", "UID", "RNDY_", "SUBID"};
    // The uninstall report adds LOG before SUBID: {"RNDX_", "CFG", "UID", "RNDY_", "LOG",
    // "SUBID"}.
    if (!install) order.insert(order.begin() + 4, "LOG");
    EXPECT_EQ(stored.Names, order) << action;
  }
}

TEST(ConfigPush, NamesAndValues) {
  struct Case {
    std::string line;
    std::string name;  // written value's name; empty: nothing written
  };
  const Case cases[] = {
      {"abc:UPLOAD_LIMIT=300", "UPLOAD_LIMIT"},
      {"UPLOAD_LIMIT=300", "UPLOAD_LIMIT"},
      {"=300", ""},
      {"abc:=300", ""},
      {"UPLOAD_LIMIT=fast", ""},            // a limit is a number
      {"SHOW_SIGNUP=2", ""},                // a flag is 0 or 1
      {"PHONE_US=1-800-555-0100", "PHONE_US"},
      {"PHONE_US=a\tb", ""},                // no control characters
      {"HOME_URL=http://elsewhere/", ""},   // addresses are never pushed
      {"TRACK_USER=1", ""},
  };
  for (const Case& c : cases) {
    // Each case is passed through RotateTextBack first, so the cases can be written in plain form.
    const TConfigPushResult result = ApplyConfigPush(RotateTextBack(c.line));
    if (c.name.empty()) {
      EXPECT_TRUE(result.Written.empty()) << c.line;
    } else {
      ASSERT_EQ(result.Written.size(), 1u) << c.line;
      EXPECT_EQ(result.Written[0], c.name);
    }
  }
  // '+' becomes a space, "%3D" '=' and "%7e" '~' (lower-case hex is read), while "%zz" and the
  // one-digit "%4" at the end stay as written.
  EXPECT_EQ(DecodePercentPlus("a+b%3D%7e%zz%4"), "a b=~%zz%4");
}

// Only status 200 with Status="OK" is accepted. Each Ver becomes "ENT=URL" plus CR LF, and " 1 "
// in Silent still reads as true.
TEST(DailyAnswer, ReadOnlyFromAnAcceptedAnswer) {
  const std::string ok =
      "<SendLogResult Status=\"OK\"><Vers><Ver ENT=\"A\" URL=\"u1\"/><Ver ENT=\"B\" URL=\"u2\"/></Vers>"
      "<Silent> 1 </Silent></SendLogResult>";
  TDailyAnswer a = ReadDailyAnswer(200, ok);
  EXPECT_TRUE(a.Accepted);
  EXPECT_EQ(a.Offers, "A=u1\r\nB=u2\r\n");
  EXPECT_TRUE(a.Silent);
  EXPECT_FALSE(ReadDailyAnswer(500, ok).Accepted);
  EXPECT_FALSE(ReadDailyAnswer(200, "<SendLogResult Status=\"ERROR\"/>").Accepted);
  // "Silent" means nothing without offers.
  a = ReadDailyAnswer(200, "<SendLogResult Status=\"OK\"><Silent>1</Silent></SendLogResult>");
  EXPECT_TRUE(a.Accepted);
  EXPECT_FALSE(a.Silent);
}

TEST(VersionStamp, ReadFromTheProgramFileWithoutRunningIt) {
  // The version is read from the test program's own file; a missing file gives an empty string for
  // both readers.
  EXPECT_EQ(ProgramVersionOf("/proc/self/exe"), BW_TEST_PROJECT_VERSION);
  EXPECT_EQ(ProgramVersionOf(bwtest::TempRoot() + "/missing"), "");
  EXPECT_EQ(PluginFileVersionOf(bwtest::TempRoot() + "/missing"), "");
}

}  // namespace
