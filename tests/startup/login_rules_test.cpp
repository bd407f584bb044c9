// The login and sign-up rules: the login reminder of scheduled runs, the sign-up checks, the
// plain text of a service message, the generated account password, and how a set-up hands
// over to the BW that takes over.

#include "startup/login_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/message_box.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "startup/setup_flow.h"
#include "tests/fakes/hermetic_env.h"

namespace {

constexpr double kHour = 1.0 / 24.0;
constexpr double kMinute = kHour / 60.0;

TEST(LoginReminder, EachChoiceHoldsForItsSpanThenIsReset) {
  const TDateTime now = 46000.5;
  const double up = 3 * 3600.0;  // the machine started three hours ago
  struct TCase {
    int ignore;
    double ago;  // days since LOGIN_LAST
    bool suppress;
    bool reset;
  } cases[] = {
      {kLoginIgnoreOff, 0, false, false},
      {kLoginIgnoreUntilRestart, 2 * kHour, true, false},   // chosen after the last start
      {kLoginIgnoreUntilRestart, 4 * kHour, false, true},   // chosen before the last start
      {kLoginIgnoreHour, 20 * kMinute, true, false},
      {kLoginIgnoreHour, 61 * kMinute, false, true},
      {kLoginIgnoreDay, 23 * kHour, true, false},
      {kLoginIgnoreDay, 1.01, false, true},
      {kLoginIgnoreWeek, 6.9, true, false},
      {kLoginIgnoreWeek, 7.0, false, true},
      {kLoginIgnoreNever, 4000, true, false},
      {kLoginIgnoreHour, -2 * kHour, false, true},  // a reminder "in the future": clock set back
      {9, 0, false, false},                         // no dialog writes this
  };
  for (const TCase& c : cases) {
    const TLoginIgnoreDecision d = DecideLoginIgnore(c.ignore, now - c.ago, now, up);
    EXPECT_EQ(d.Suppress, c.suppress) << c.ignore << " " << c.ago;
    EXPECT_EQ(d.Reset, c.reset) << c.ignore << " " << c.ago;
  }
}

TEST(LoginReminder, OnlyAnExactScheduledRunIsKeptQuietAndARunOutChoiceIsSaved) {
  LoadSettings();
  StoreLoginReminderChoice(1);  // "1 hour", now
  EXPECT_EQ(Settings().LoginIgnore, kLoginIgnoreHour);
  EXPECT_TRUE(LoginReminderSuppresses("/SCHEDULED_BACKUP"));
  EXPECT_FALSE(LoginReminderSuppresses("/scheduled_backup"));
  EXPECT_FALSE(LoginReminderSuppresses(""));

  // "Computer restart" chosen before this machine last started.
  Settings().LoginIgnore = kLoginIgnoreUntilRestart;
  Settings().LoginLast = Now() - 400 * 365.0;
  SaveSettings();
  EXPECT_FALSE(LoginReminderSuppresses("/SCHEDULED_BACKUP"));
  LoadSettings();
  EXPECT_EQ(Settings().LoginIgnore, kLoginIgnoreOff);
}

TEST(SignUpFields, MaskAndChecksInTheirOrder) {
  struct TMask {
    const char16_t* address;
    bool valid;
  } masks[] = {
      {u"a@b.c", true},       {u"ab", false},       {u"ab.c", false},  // no at sign
      {u"a@bc", false},        {u"a@b.", false},     {u"@b.c", false},
      {u"me@example.com", true}, {u"a@b.c.d", true}, {u"", false},
  };
  for (const TMask& m : masks) EXPECT_EQ(IsValidEmailAddress(m.address), m.valid) << platform::WideToUtf8(m.address);
  EXPECT_TRUE(MatchesMask(u"ABC", u"a*c"));
  EXPECT_FALSE(MatchesMask(u"abcd", u"a*c"));

  struct TCase {
    WideString email;
    WideString password;
    WideString confirm;
    bool agreed;
    TSignUpField field;
  } cases[] = {
      {u"a@b.c", u"abcde", u"abcde", true, TSignUpField::None},
      {u"ab.c", u"x", u"y", false, TSignUpField::Email},  // the first failure wins
      {u"a@b.c", u" abcd ", u" abcd ", true, TSignUpField::Password},
      {u"a@b.c", WideString(50, u'p'), WideString(50, u'p'), true, TSignUpField::None},
      {u"a@b.c", WideString(51, u'p'), WideString(51, u'p'), true, TSignUpField::Password},
      {u"a@b.c", u"abcde", u"abcde ", true, TSignUpField::Confirm},
      {u"a@b.c", u"abcde", u"abcde", false, TSignUpField::Agree},
  };
  for (const TCase& c : cases) {
    const TSignUpCheck check = ValidateSignUp(c.email, c.password, c.confirm, c.agreed);
    EXPECT_EQ(check.Field, c.field) << platform::WideToUtf8(c.email) << "/" << platform::WideToUtf8(c.password);
    EXPECT_EQ(check.Message.empty(), c.field == TSignUpField::None);
  }
  EXPECT_EQ(ValidateSignUp(u"x", u"", u"", false).Message, u"Please fill in a valid email address.");
  EXPECT_EQ(TrimBlanks(u"  ab c "), u"ab c");
}

TEST(SignUpFields, ServiceMessageAsPlainText) {
  EXPECT_EQ(PlainMessageText(u"Account exists.<BR>Use <a href=\"x\">Forgot Password</a><br/>now"),
            u"Account exists.\nUse Forgot Password\nnow");
  EXPECT_EQ(PlainMessageText(u"1 < 2"), u"1 < 2");
}

TEST(SignUpPassword, RandomLettersAndDigitsNeverDerivedFromTheAddress) {
  std::set<WideString> seen;
  for (int i = 0; i < 50; ++i) {
    const WideString password = NewAccountPassword();
    ASSERT_EQ(password.size(), kGeneratedPasswordLength);
    for (char16_t c : password) EXPECT_TRUE((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'));
    seen.insert(password);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(LoginUsage, PageCodes) {
  EXPECT_STREQ(LoginPageCode(false, false), "DL");
  EXPECT_STREQ(LoginPageCode(false, true), "DC");
  EXPECT_STREQ(LoginPageCode(true, false), "WL");
  EXPECT_STREQ(LoginPageCode(true, true), "WC");
}

// ---- Hand-over ----------------------------------------------------------------------------

std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program folder whose "BW" only writes down how it was started (the program folder is
    // settled once per process, so every test shares it).
    static const std::string dir = [] {
      const std::string folder = bwtest::MakeTempDir("program");
      const std::string bw = folder + "/BW";
      std::ofstream(bw) << "#!/bin/sh\necho \"$@\" >> '" << folder << "/started.txt'\n";
      chmod(bw.c_str(), 0755);
      WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, bw);
      return folder;
    }();
    started = dir + "/started.txt";
    unlink(started.c_str());
    WriteText(THive::CurrentUser, kAppKey, regname::kSkipWizard, "0");
    WriteText(THive::CurrentUser, kAppKey, regname::kShowSignup, "1");
    LoadSettings();
  }
  bool SetUpDone() {
    LoadSettings();
    return Settings().SkipWizard && !Settings().ShowSignup;
  }
  std::string started;
};

TEST_F(HandOver, TheWizardFinishesInOrderAndPassesBundleOn) {
  struct TSteps : TWizardFinishSteps {
    std::vector<std::string> done;
    std::function<bool()> skip_wizard;
    void ShowFinishPage() override { done.push_back(skip_wizard() ? "finish(done)" : "finish"); }
    void SaveSelection() override { done.push_back("save"); }
    void ReleaseSummary() override { done.push_back("release"); }
    void Pump() override { done.push_back("pump"); }
  } steps;
  steps.skip_wizard = [this] { return SetUpDone(); };
  TGlobalMutex app(kMutexApp);
  ASSERT_TRUE(app.Wait(0));
  FinishWizardSetUp(app, ParseCommandLine({"/BUNDLE"}), steps);
  EXPECT_EQ(steps.done, (std::vector<std::string>{"finish(done)", "save", "release", "pump"}));
  EXPECT_FALSE(app.Owned());
  ASSERT_TRUE(bwtest::WaitUntil([&] { return !ReadAll(started).empty(); }));
  EXPECT_EQ(ReadAll(started), "/INITIAL_BACKUP /WAIT /BUNDLE\n");
}

TEST_F(HandOver, TheSignUpDialogHandsOverBeforeItShowsTheNotice) {
  struct TSteps : TSignUpFinishSteps {
    std::vector<std::string> done;
    TMutex* lock = nullptr;
    void HideDialog() override { done.push_back(lock->Owned() ? "hide(locked)" : "hide"); }
    void ShowInitialBackupNotice() override { done.push_back("notice"); }
    void CloseDialog() override { done.push_back("close"); }
  } steps;
  TGlobalMutex app(kMutexApp);
  ASSERT_TRUE(app.Wait(0));
  steps.lock = &app;
  FinishSignUpSetUp(app, ParseCommandLine({}), steps);
  EXPECT_EQ(steps.done, (std::vector<std::string>{"hide", "notice", "close"}));
  EXPECT_TRUE(SetUpDone());
  ASSERT_TRUE(bwtest::WaitUntil([&] { return !ReadAll(started).empty(); }));
  EXPECT_EQ(ReadAll(started), "/INITIAL_BACKUP /WAIT\n");
}

TEST_F(HandOver, SkippingOpensTheMainWindowWithoutAnInitialBackup) {
  SkipSetUpHandOver(ParseCommandLine({"/BUNDLE"}));
  EXPECT_TRUE(SetUpDone());
  ASSERT_TRUE(bwtest::WaitUntil([&] { return !ReadAll(started).empty(); }));
  EXPECT_EQ(ReadAll(started), "/WAIT /BUNDLE\n");
}

}  // namespace
