// The message box as the user meets it: ShowMessageBox through the Qt presenter, answered by
// clicks; its layout rules; links; and the reminder bubble.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "core/date_time.h"
#include "core/message_box.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "server/web_address.h"
#include "tests/fakes/qt_test_env.h"
#include "ui/bubble_window.h"
#include "ui/message_box_window.h"
#include "ui/qt_dispatcher.h"

namespace {

// Each test gets the Qt app, a scoped dispatcher and a Qt presenter registered for ShowMessageBox;
// the run switch is cleared so the run is not a scheduled one.
class MessageBoxWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bwtest::QtApp();
    dispatcher_ = std::make_unique<TScopedQtDispatcher>();
    presenter_ = std::make_unique<TQtMessageBoxPresenter>([] { return nullptr; }, nullptr);
    SetMessageBoxPresenter(presenter_.get());
    SetRunSwitch(std::string());
  }
  // Pending modal answers are cancelled so a callback left over from one test cannot answer a box
  // in the next; the presenter is unregistered before the fixture destroys it.
  void TearDown() override {
    bwtest::CancelModalAnswers();
    SetMessageBoxPresenter(nullptr);
    SetRunSwitch(std::string());
  }
  // Shows a box and answers it with `answer` as soon as it is on screen.
  int Ask(const WideString& text, std::function<void(TFormMessageBox*)> answer, const WideString& ok = u"OK",
          const WideString& cancel = u"Cancel", const std::string& name = std::string()) {
    // Reset so a test can tell whether a box reached the screen at all, because the callback sets
    // it only once a modal is shown.
    shown_ = false;
    bwtest::WhenModalShown([this, answer](QWidget* modal) {
      shown_ = true;
      // The cast assumes that the modal shown is the message box.
      answer(static_cast<TFormMessageBox*>(modal));
    });
    // The result is whatever the box returns: 1 for the first button, 2 for Cancel, Escape or
    // closing, 0 when nothing is shown, or the number of a numeric link.
    return ShowMessageBox(u"Heading", text, ok, 1, nullptr, name, cancel);
  }
  bool shown_ = false;

 private:
  std::unique_ptr<TScopedQtDispatcher> dispatcher_;
  std::unique_ptr<TQtMessageBoxPresenter> presenter_;
};

TEST_F(MessageBoxWindowTest, ButtonsAnswerOneAndTwoAndSitAtTheRight) {
  EXPECT_EQ(Ask(u"Go on?", [](TFormMessageBox* box) {
              const int right = box->width();
              // Layout rule: Cancel's right edge sits 10 px inside the box, and OK sits 10 px to
              // the left of Cancel.
              EXPECT_EQ(box->ButtonCancel()->geometry().right() + 1, right - 10);
              EXPECT_EQ(box->ButtonOK()->geometry().right() + 1, box->ButtonCancel()->x() - 10);
              const int captionWidth = box->ButtonOK()->fontMetrics().horizontalAdvance("Retry now");
              // The width comes from the caption: the "Retry now" text advance plus 40 px of
              // padding.
              EXPECT_EQ(box->ButtonOK()->width(), captionWidth + 40);
              // Without a name there is nothing to remember, so the "do not show again" box stays
              // hidden.
              EXPECT_FALSE(box->CheckDoNotShowAgain()->isVisible());
              QTest::mouseClick(box->ButtonOK(), Qt::LeftButton);
            }, u"Retry now"),
            1);
  EXPECT_EQ(Ask(u"Go on?", [](TFormMessageBox* box) { QTest::mouseClick(box->ButtonCancel(), Qt::LeftButton); }), 2);
  EXPECT_EQ(Ask(u"Go on?", [](TFormMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }), 2);
}

TEST_F(MessageBoxWindowTest, EmptyTextShowsNothingEvenInAnInteractiveRun) {
  // The answer is given a 200 ms limit and is cancelled afterwards, so an unused callback cannot
  // fire later in the test.
  bwtest::WhenModalShown([this](QWidget* modal) {
    shown_ = true;
    modal->close();
  }, std::chrono::milliseconds(200));
  EXPECT_EQ(ShowMessageBox(u"Heading", u"", u"OK", 1, nullptr, std::string(), u"Cancel"), 0);
  EXPECT_FALSE(shown_);
  bwtest::CancelModalAnswers();
}

// Ticking the box is stored as "1" under the given name even though Cancel ends this box.
TEST_F(MessageBoxWindowTest, DoNotShowAgainTickedWithCancelIsRememberedAndThenAnswersOne) {
  const std::string name = regname::kRestoreWarning;
  EXPECT_EQ(Ask(u"Restore over the files?", [](TFormMessageBox* box) {
              EXPECT_TRUE(box->CheckDoNotShowAgain()->isVisible());
              box->CheckDoNotShowAgain()->setChecked(true);
              QTest::mouseClick(box->ButtonCancel(), Qt::LeftButton);
            }, u"OK", u"Cancel", name),
            2);
  std::string stored;
  EXPECT_TRUE(ReadText(THive::CurrentUser, kAppKey, name, stored));
  EXPECT_EQ(stored, "1");
  // The stored tick makes the second call return 1 without showing anything, so the done(2)
  // callback never runs.
  EXPECT_EQ(Ask(u"Restore over the files?", [](TFormMessageBox* box) { box->done(2); }, u"OK", u"Cancel", name), 1);
  EXPECT_FALSE(shown_);
  bwtest::CancelModalAnswers();
}

TEST_F(MessageBoxWindowTest, NumericLinkClosesWithItsNumberWebLinkOpensAndTheBoxStays) {
  // A numeric href ends the box with that number as its result, here 100.
  EXPECT_EQ(Ask(u"See <a href=\"100\">the options</a>.", [](TFormMessageBox* box) {
              emit box->LabelText()->linkActivated(QStringLiteral("100"));
            }),
            100);

  // This box is shown directly, not through ShowMessageBox: a web href goes to the opener and the
  // box stays open.
  TFormMessageBox box;
  std::vector<std::string> opened;
  box.SetWebOpener([&](const std::string& url) { opened.push_back(url); });
  TMessageBoxRequest request;
  request.text = u"Read <a href=\"https://example.com/help\">the help</a>.";
  box.Setup(request);
  box.show();
  emit box.LabelText()->linkActivated(QStringLiteral("https://example.com/help"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/help"});
  EXPECT_TRUE(box.isVisible());
}

TEST_F(MessageBoxWindowTest, WithoutButtonsOnlyTheCloseControlOrANumericLinkEndsTheBox) {
  // Empty captions hide both buttons, and closing through the window control returns 2.
  EXPECT_EQ(Ask(u"Wait.", [](TFormMessageBox* box) {
              EXPECT_FALSE(box->ButtonOK()->isVisible());
              EXPECT_FALSE(box->ButtonCancel()->isVisible());
              box->close();
            }, u"", u""),
            2);
}

TEST_F(MessageBoxWindowTest, ListAndHeightFollowTheText) {
  TFormMessageBox box;
  TMessageBoxRequest request;
  // The CRLF turns into <br> in the label, and the lines are joined with \n in a memo 80 px high;
  // the box grows to at least the label plus 120 px.
  request.text = u"First line\r\nSecond line";
  request.lines = {u"/a/b", u"/c/d"};
  request.showLines = true;
  box.Setup(request);
  box.show();
  EXPECT_EQ(box.LabelText()->text(), "First line<br>Second line");
  EXPECT_TRUE(box.MemoLines()->isVisible());
  EXPECT_EQ(box.MemoLines()->toPlainText(), "/a/b\n/c/d");
  EXPECT_EQ(box.MemoLines()->height(), 80);
  EXPECT_GE(box.height(), box.LabelText()->height() + 120);
}

TEST_F(MessageBoxWindowTest, HiddenScheduledRunShowsTheFirstMessageAfterAQuietSpell) {
  // With the scheduled-backup switch the first message is not shown: it returns 0 and records its
  // time under kLastSilentError.
  SetRunSwitch("/SCHEDULED_BACKUP");
  EXPECT_EQ(Ask(u"Problem", [](TFormMessageBox* box) { box->done(1); }), 0);
  EXPECT_FALSE(shown_);
  bwtest::CancelModalAnswers();
  EXPECT_TRUE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastSilentError));
  // After that time is backdated by Now() - 3, the next message is shown, answered 1, and the
  // record is removed.
  WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastSilentError, Now() - 3);
  EXPECT_EQ(Ask(u"Problem", [](TFormMessageBox* box) { QTest::mouseClick(box->ButtonOK(), Qt::LeftButton); }), 1);
  EXPECT_TRUE(shown_);
  EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastSilentError));
}

TEST(MessageBoxText, ValuesAreEscapedAndOnlyWebAddressesOpen) {
  // HtmlEscape turns each of <, >, ", & and ' into an entity and leaves all other text as it is.
  EXPECT_EQ(HtmlEscape(u"<b>\"a\" & 'b'</b>"), u"&lt;b&gt;&quot;a&quot; &amp; &#39;b&#39;&lt;/b&gt;");
  const struct {
    const char* url;
    bool web;
  } cases[] = {
      {"https://example.com/a?b=1", true}, {"HTTP://example.com", true}, {"http://127.0.0.1:8410/", true},
      {"file:///etc/passwd", false},       {"javascript:alert(1)", false}, {"http://", false},
      {"https:///path", false},            {"http://exa mple.com", false}, {"-http://x", false},
      {"", false},                         {"ftp://example.com", false},   {"http://x\n/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsWebAddress(c.url), c.web);
  }
  // ExpandWebAddress gives an empty string for an address that does not count as a web address.
  EXPECT_EQ(ExpandWebAddress("file:///etc/passwd"), "");
}

TEST(ReminderBubble, StartBackupNowStartsBWWaitingForThisRun) {
  bwtest::QtApp();
  // Clicking the bubble's button hands the starter /BACKUP /WAIT, accepts the dialog and hides it.
  TFormBubble bubble;
  std::vector<std::string> started;
  bubble.SetBackupStarter([&](const std::vector<std::string>& args) { started = args; });
  bubble.show();
  EXPECT_EQ(bubble.LabelHeader()->text(), "Brimstow Alert!");
  EXPECT_EQ(bubble.ButtonBubble()->text(), "Start Backup Now!");
  QTest::mouseClick(bubble.ButtonBubble(), Qt::LeftButton);
  EXPECT_EQ(started, (std::vector<std::string>{"/BACKUP", "/WAIT"}));
  EXPECT_EQ(bubble.result(), QDialog::Accepted);
  EXPECT_FALSE(bubble.isVisible());
}

}  // namespace
