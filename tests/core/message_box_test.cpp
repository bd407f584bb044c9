#include "core/message_box.h"

#include <gtest/gtest.h>

#include "core/date_time.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/user_track.h"

namespace {

class RecordingPresenter : public TMessageBoxPresenter {
 public:
  int shown = 0;
  TMessageBoxAnswer answer{1, false};
  TMessageBoxRequest last;
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override {
    ++shown;
    last = request;
    return answer;
  }
};

struct MessageBoxTest : ::testing::Test {
  RecordingPresenter presenter;
  void SetUp() override {
    SetMessageBoxPresenter(&presenter);
    SetMainWindowVisibleQuery(nullptr);
    SetRunSwitch("");
  }
  void TearDown() override { SetMessageBoxPresenter(nullptr); }
  int Ask(const WideString& text = u"Something happened", const std::string& name = "") {
    return ShowMessageBox(u"Heading", text, u"OK", 1, nullptr, name, u"Cancel");
  }
  bool StampExists() { return ValueExists(THive::CurrentUser, kAppKey, regname::kLastSilentError); }
  void SetStamp(TDateTime value) {
    ASSERT_TRUE(WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastSilentError, value));
  }
};

TEST_F(MessageBoxTest, ScheduledHiddenRunSuppressesThenShowsAfterTwoDays) {
  SetRunSwitch("/scheduled_backup");
  EXPECT_EQ(Ask(), 0);
  EXPECT_TRUE(StampExists());
  EXPECT_EQ(Ask(), 0);  // within the quiet spell
  EXPECT_EQ(presenter.shown, 0);

  SetStamp(Now() - 3);
  EXPECT_EQ(Ask(), 1);
  EXPECT_EQ(presenter.shown, 1);
  EXPECT_FALSE(StampExists());

  SetStamp(Now() + 3);  // a stamp in the future counts as old too
  EXPECT_EQ(Ask(), 1);
  EXPECT_FALSE(StampExists());
}

TEST_F(MessageBoxTest, SilentRunPolicyBySwitchAndWindow) {
  struct Case {
    const char* run_switch;
    bool window_visible;
    bool silent;
  } cases[] = {
      {"/BUBBLE", false, true},          {"/check_renew", false, true},
      {"/INITIAL_BACKUP", false, false}, {"", false, false},
      {"/BUBBLE", true, false},          {"/SCHEDULED_BACKUP", true, false},
  };
  for (const auto& c : cases) {
    SetRunSwitch(c.run_switch);
    const bool visible = c.window_visible;
    SetMainWindowVisibleQuery([visible] { return visible; });
    EXPECT_EQ(IsSilentRun(), c.silent) << c.run_switch << " visible=" << visible;
  }
}

TEST_F(MessageBoxTest, EmptyTextShowsNothingEvenInteractively) {
  EXPECT_EQ(Ask(u""), 0);
  EXPECT_EQ(presenter.shown, 0);
}

TEST_F(MessageBoxTest, DoNotShowAgainTickedWithCancelIsRemembered) {
  presenter.answer = {2, true};
  EXPECT_EQ(Ask(u"Restore warning", regname::kRestoreWarning), 2);
  EXPECT_TRUE(presenter.last.offerDoNotShowAgain);
  std::string stored;
  ASSERT_TRUE(ReadText(THive::CurrentUser, kAppKey, regname::kRestoreWarning, stored));
  EXPECT_EQ(stored, "1");
  EXPECT_EQ(Ask(u"Restore warning", regname::kRestoreWarning), 1);  // the suppressed result
  EXPECT_EQ(presenter.shown, 1);
}

TEST_F(MessageBoxTest, ListAndNumericLinkResultReachTheCaller) {
  presenter.answer = {100, false};
  const std::vector<WideString> lines = {u"a.txt", u"b.txt"};
  EXPECT_EQ(ShowMessageBox(u"H", u"See <a href=\"100\">options</a>", u"", 1, &lines, "", u""), 100);
  EXPECT_TRUE(presenter.last.showLines);
  EXPECT_EQ(presenter.last.lines, lines);
  EXPECT_FALSE(presenter.last.offerDoNotShowAgain);
}

TEST_F(MessageBoxTest, BoxesAreCountedAsUsage) {
  UserTrack().SetTracking(true);
  presenter.answer = {1, false};
  Ask();
  presenter.answer = {2, false};
  Ask();
  const std::string report = UserTrack().ReportText();
  EXPECT_NE(report.find("MB=2"), std::string::npos) << report;
  EXPECT_NE(report.find("MB.OK=1"), std::string::npos) << report;
  EXPECT_NE(report.find("MB.C=1"), std::string::npos) << report;
  UserTrack().SetTracking(false);
}

TEST_F(MessageBoxTest, WithoutAPresenterNothingIsConfirmed) {
  SetMessageBoxPresenter(nullptr);
  EXPECT_EQ(Ask(), 0);
}

}  // namespace
