// The photo plug-in's windows, through the real socialphotos_ui.so as the plug-in loads it: the
// login window against the fake photo service on 127.0.0.1 (granted, refused, closed, cancelled;
// called from a request's thread, from the GUI thread itself, and from a GUI thread that waits
// for a request), the restore question and the Yes/No question.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "socialphotos/fb_client.h"
#include "socialphotos/photo_ui.h"
#include "socialphotos/ui/form_fb_dialog.h"
#include "socialphotos/ui/login_form.h"
#include "tests/fakes/fake_photo_service.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/qt_test_env.h"

namespace {

// The browser's sandbox cannot run as root (CI containers); set before the web engine starts.
const bool kWebEngineReady = [] {
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  return true;
}();

using bwtest::TFakePhotoService;

QWidget* OpenWindowNamed(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == name && w->isVisible()) return w;
  }
  return nullptr;
}

// The windows the library made are found by their names: their classes are the library's own.
template <class T = QWidget>
T* Child(QWidget* window, const char* name) {
  return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
}

// Runs `work` on a thread of its own while the GUI thread keeps its events going; true when it
// ended before the deadline.
bool RunBeside(const std::function<void()>& work, const std::function<void()>& onGui = nullptr) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  bool acted = !onGui;
  const bool ended = bwtest::QtWaitUntil([&] {
    if (!acted) {
      onGui();
      acted = true;
    }
    return done.load();
  }, std::chrono::seconds(60));
  if (!ended) {
    QApplication::closeAllWindows();
    bwtest::QtWaitUntil([&] { return done.load(); });
  }
  worker.join();
  return ended;
}

class PhotoWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kWebEngineReady);
    bwtest::QtApp();
    ASSERT_TRUE(ui.Load(BW_PHOTOUI_LIBRARY)) << BW_PHOTOUI_LIBRARY;
    client.ClientId = TFakePhotoService::kClientId;
    // The browser is no client of ours: it asks for icons and carries the service's own
    // redirects as they are, which the fake's checks of the client's requests would refuse.
    fake.SetFailOnDeviation(false);
  }
  void TearDown() override { QApplication::closeAllWindows(); }

  TFakePhotoService fake;
  TFacebookClient client{nullptr, TFBEndpoints{fake.GraphBase(), fake.RestBase(), fake.WebBase()}};
  TPhotoUi ui;
};

TEST_F(PhotoWindows, LoginGrantedOrRefusedFromARequestThread) {
  for (const bool deny : {false, true}) {
    SCOPED_TRACE(deny ? "refused" : "granted");
    fake.SetDenyLogin(deny);
    std::string outcome;
    int32_t result = -99;
    ASSERT_TRUE(RunBeside([&] { result = ui.Login(nullptr, client.LoginUrl(), client.RedirectUri(), outcome); }));
    EXPECT_EQ(result, BW_PHOTOUI_DONE);
    if (deny) {
      EXPECT_EQ(outcome, "ERROR");
    } else {
      EXPECT_EQ(outcome.rfind(client.RedirectUri() + "#access_token=" + fake.CurrentToken(), 0), 0u) << outcome;
    }
    // The window closed itself.
    EXPECT_TRUE(bwtest::QtWaitUntil([] { return OpenWindowNamed("LoginForm") == nullptr; }));
  }
}

TEST_F(PhotoWindows, LoginOnTheGuiThreadAndFromAWaitingGuiThread) {
  // Called on the GUI thread itself: the call runs the events until the outcome.
  std::string outcome;
  EXPECT_EQ(ui.Login(nullptr, client.LoginUrl(), client.RedirectUri(), outcome), BW_PHOTOUI_DONE);
  EXPECT_NE(outcome.find("#access_token="), std::string::npos);

  // The GUI thread waits for a request thread that needs the login (an export called at
  // start-up): with the pump in its wait, the window opens and the login ends.
  outcome.clear();
  std::atomic<bool> done{false};
  std::thread request([&] {
    ui.Login(nullptr, client.LoginUrl(), client.RedirectUri(), outcome);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline) ui.Pump(20);
  if (!done) QApplication::closeAllWindows();
  while (!done) ui.Pump(20);
  request.join();
  EXPECT_NE(outcome.find("#access_token="), std::string::npos);
}

TEST_F(PhotoWindows, LoginWindowClosedOrCancelledHandsNothing) {
  // A login page that waits for a person: the window stays until closed.
  const std::string waiting = fake.WebBase() + "connect/login_success.html?page=waits";
  // The host's window, handed over as its native id the way Init receives it, owns the login
  // window and takes no input while it is open.
  QWidget host;
  host.show();
  void* const handle = reinterpret_cast<void*>(static_cast<uintptr_t>(host.winId()));
  std::string outcome = "stale";
  int32_t result = -99;
  ASSERT_TRUE(RunBeside([&] { result = ui.Login(handle, waiting, client.RedirectUri(), outcome); },
                        [&] {
                          ASSERT_TRUE(bwtest::QtWaitUntil([] { return OpenWindowNamed("LoginForm") != nullptr; }));
                          QWidget* form = OpenWindowNamed("LoginForm");
                          EXPECT_EQ(form->size(), QSize(743, 469));
                          EXPECT_EQ(form->windowTitle(), QStringLiteral("Facebook Login"));
                          EXPECT_EQ(form->parentWidget(), &host);
                          EXPECT_EQ(form->windowModality(), Qt::WindowModal);
                          EXPECT_TRUE(form->testAttribute(Qt::WA_ShowModal) || form->isModal());
                          form->close();
                        }));
  EXPECT_EQ(result, BW_PHOTOUI_CLOSED);
  EXPECT_EQ(outcome, "");

  volatile int32_t cancel = 0;
  ASSERT_TRUE(RunBeside([&] { result = ui.Login(nullptr, waiting, client.RedirectUri(), outcome, &cancel); },
                        [&] {
                          ASSERT_TRUE(bwtest::QtWaitUntil([] { return OpenWindowNamed("LoginForm") != nullptr; }));
                          cancel = -1;
                        }));
  EXPECT_EQ(result, BW_PHOTOUI_CLOSED);
  EXPECT_TRUE(bwtest::QtWaitUntil([] { return OpenWindowNamed("LoginForm") == nullptr; }));
}

TEST_F(PhotoWindows, RestoreQuestionThroughTheLibrary) {
  const std::string existing = bwtest::MakeTempDir("dest");
  const struct {
    const char* name;
    std::function<void(QWidget*)> act;
    int32_t result;
    bool toAccount;
    std::string folder;
  } cases[] = {
      {"OK keeps the start", [](QWidget* d) { Child<QPushButton>(d, "ButtonOK")->click(); }, BW_PHOTOUI_DONE,
       true, "/no/such"},
      {"local folder chosen",
       [&](QWidget* d) {
         Child<QRadioButton>(d, "RadioLocalFolder")->click();
         Child<QLineEdit>(d, "EditFolder")->setText(QString::fromStdString(existing));
         Child<QPushButton>(d, "ButtonOK")->click();
       },
       BW_PHOTOUI_DONE, false, existing},
      {"Skip changes nothing", [](QWidget* d) { Child<QPushButton>(d, "ButtonSkip")->click(); },
       BW_PHOTOUI_CLOSED, true, "/no/such"},
      {"closed changes nothing", [](QWidget* d) { d->close(); }, BW_PHOTOUI_CLOSED, true, "/no/such"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool toAccount = true;
    std::string folder = "/no/such";
    int32_t result = -99;
    ASSERT_TRUE(RunBeside([&] {
      const std::string start = folder;
      result = ui.RestoreDialog(nullptr, toAccount, folder);
    }, [&] {
      ASSERT_TRUE(bwtest::QtWaitUntil([] { return OpenWindowNamed("FormFBDialog") != nullptr; }));
      c.act(OpenWindowNamed("FormFBDialog"));
    }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(toAccount, c.toAccount);
    EXPECT_EQ(folder, c.folder);
  }
}

TEST_F(PhotoWindows, YesNoQuestion) {
  for (const bool yes : {true, false}) {
    bool answer = !yes;
    ASSERT_TRUE(RunBeside([&] { answer = ui.AskYesNo(nullptr, "Request for permission", "Allow?"); }, [&] {
      ASSERT_TRUE(bwtest::QtWaitUntil([] { return OpenWindowNamed("PhotoQuestion") != nullptr; }));
      auto* box = qobject_cast<QMessageBox*>(OpenWindowNamed("PhotoQuestion"));
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->icon(), QMessageBox::Question);
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    }));
    EXPECT_EQ(answer, yes);
  }
}

TEST(LoginForm, GoesOnlyToSecureOrLoopbackPages) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://www.example.com/dialog/oauth?x=1", true},
      {"http://127.0.0.1:8080/dialog/oauth", true},
      {"http://localhost/connect/login_success.html#access_token=t", true},
      {"about:blank", true},
      {"data:text/html,<p>x</p>", true},
      {"http://www.example.com/dialog/oauth", false},
      {"http://127.0.0.1.example.com/", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/x", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TLoginForm::MayNavigate(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

TEST_F(PhotoWindows, InsecureLoginPageIsNotOpened) {
  std::string outcome = "stale";
  EXPECT_EQ(ui.Login(nullptr, "http://photos.example.invalid/dialog/oauth", client.RedirectUri(), outcome),
            BW_PHOTOUI_UNAVAILABLE);
  EXPECT_EQ(outcome, "");
  EXPECT_EQ(OpenWindowNamed("LoginForm"), nullptr);
}

TEST(FormFBDialog, FolderFieldFollowsTheChoiceAndMustExist) {
  bwtest::QtApp();
  const std::string existing = bwtest::MakeTempDir("pics");
  TFormFBDialog dialog(nullptr, true, QStringLiteral("/no/such/folder"));
  QStringList errors;
  dialog.ShowError = [&](QWidget*, const QString& title, const QString& text) { errors << title + ": " + text; };
  QString browsedFrom;
  dialog.ChooseFolder = [&](QWidget*, const QString& start) {
    browsedFrom = start;
    return QString::fromStdString(existing);
  };
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Facebook photos - Brimstow"));
  EXPECT_TRUE(dialog.RadioAccount()->isChecked());
  EXPECT_FALSE(dialog.EditFolder()->isEnabled());
  EXPECT_FALSE(dialog.ButtonBrowse()->isEnabled());

  dialog.RadioFolder()->click();
  EXPECT_TRUE(dialog.EditFolder()->isEnabled());
  EXPECT_TRUE(dialog.ButtonBrowse()->isEnabled());
  // A missing folder is refused and the dialog stays open with the focus in the field.
  dialog.ButtonOK()->click();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], QStringLiteral("Brimstow: The selected folder does not exist. Please select an existing destination folder!"));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return dialog.EditFolder()->hasFocus(); }));

  // "Browse..." starts in the folder typed.
  dialog.ButtonBrowse()->click();
  EXPECT_EQ(browsedFrom, QStringLiteral("/no/such/folder"));
  EXPECT_EQ(dialog.Folder().toStdString(), existing);
  dialog.ButtonOK()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.ToAccount());
  EXPECT_EQ(errors.size(), 1);
}

}  // namespace
