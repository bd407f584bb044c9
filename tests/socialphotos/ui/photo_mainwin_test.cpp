// The photo library from the main window, offscreen: the real socialphotos.so and its window
// library socialphotos_ui.so in a program folder of this test (named by the machine-wide
// APP_PATH value, as an installation names it), the real bwservice and the fake photo service
// on loopback. The window's start-up query logs the plug-in in through the login window (the
// fake's login page grants at once); the backup started from the window stores every photo,
// with the description the plug-in writes into it, on the service; the restore started from the
// window puts a deleted album and its photos back on the photo account.

#include "ui/form_mainwin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/message_box.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "mainwin/list_file.h"
#include "server/bw_server.h"
#include "socialphotos/fb_client.h"
#include "socialphotos/photo_ui_bridge.h"
#include "startup/process_setup.h"
#include "tests/fakes/fake_photo_service.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/qt_test_env.h"
#include "tests/fakes/service_fixture.h"
#include "tests/fakes/test_files.h"
#include "ui/form_tabs.h"
#include "ui/qt_dispatcher.h"

namespace fs = std::filesystem;

namespace {

// The browser's sandbox cannot run as root (CI containers); set before the web engine starts.
const bool kWebEngineReady = [] {
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  return true;
}();

constexpr const char* kLogin = "photowindow@example.test";
constexpr THive kCU = THive::CurrentUser;

// Answers every message box with Cancel and remembers what was asked.
class TRecordingBoxes : public TMessageBoxPresenter {
 public:
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override {
    asked.push_back(platform::WideToUtf8(request.text));
    TMessageBoxAnswer answer;
    answer.result = 2;
    return answer;
  }
  std::vector<std::string> asked;
};

// The installation: the program folder with the plug-in in its Plugins folder and the window
// library in the plug-in's own subfolder, named before the engine loads its plug-ins.
struct TInstallation {
  TInstallation() {
    const fs::path program = bwtest::MakeTempDir("program");
    fs::create_directories(program / "Plugins" / BW_PHOTOUI_SUBFOLDER);
    fs::copy_file(BWTEST_SOCIALPHOTOS_SO, program / "Plugins" / "socialphotos.so");
    fs::copy_file(BW_PHOTOUI_LIBRARY, program / "Plugins" / BW_PHOTOUI_SUBFOLDER / BW_PHOTOUI_FILE_NAME);
    WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, (program / "BW").string());
  }
};

QWidget* OpenWindowNamed(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
  }
  return nullptr;
}

// Every file of the service's content store holding `text`.
int StoredFilesWith(const std::string& dataDir, const std::string& text) {
  int n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dataDir)) {
    if (entry.is_regular_file() && bwtest::ReadFile(entry.path()).find(text) != std::string::npos) ++n;
  }
  return n;
}

class PhotoMainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kWebEngineReady);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    bwtest::QtApp();
    // The browser is no client of ours: it asks for icons and carries the service's redirects as
    // they are, which the fake's checks of the client's requests would refuse.
    fake.SetFailOnDeviation(false);
    ASSERT_TRUE(WriteText(kCU, kAppKey, regname::kFcbGraphUrl, fake.GraphBase()));
    ASSERT_TRUE(WriteText(kCU, kAppKey, regname::kFcbRestUrl, fake.RestBase()));
    ASSERT_TRUE(WriteText(kCU, kAppKey, regname::kFcbWebUrl, fake.WebBase()));
    ASSERT_TRUE(service.CreateAccount(kLogin, "pass word"));
    WriteText(kCU, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    // The jobs here end cleanly in a window on screen; their done messages are a case of the
    // main window's own tests.
    WriteText(kCU, kAppKey, regname::kJobDoneMessage, "1");
    LoadSettings();
    engine = std::make_unique<TEngineSetup>();
    BWServer().SetCredentials(kLogin, u"pass word");
    BWServer().SaveState();
    SetMessageBoxPresenter(&boxes);
    SetRunSwitch(std::string());
    ASSERT_TRUE(EnsureListFileSpool());
  }
  void TearDown() override {
    window.reset();
    QApplication::closeAllWindows();
    SetMessageBoxPresenter(nullptr);
  }

  TInstallation installation;
  TScopedQtDispatcher dispatcher;
  bwtest::TServiceFixture service;
  bwtest::TFakePhotoService fake;
  TRecordingBoxes boxes;
  std::unique_ptr<TEngineSetup> engine;
  std::unique_ptr<TFormMain> window;
};

TEST_F(PhotoMainWindow, LogsInThroughTheLoginWindowBacksUpAndRestoresToTheAccount) {
  const std::string summer = fake.AddAlbum("Summer", "sand & sea");
  const std::string p1 = fake.AddPhoto(summer, "Us", {{"7", "Ann", "12.5", "40"}});
  const std::string p2 = fake.AddPhoto(summer, "Sea");

  window = std::make_unique<TFormMain>(std::string(), nullptr);
  window->show();
  window->StartInitialScan();
  window->LoggedInStart(false, false, 0);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !window->WaitPanelVisible(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(window->ContentsLoaded());
  // The start-up query logged in once; the library stays chosen, as its settings choose it.
  EXPECT_EQ(fake.LoginCount(), 1);
  // The page behind the login-success address is loaded only by a browser: the headless login
  // reads the outcome from the redirect without fetching it.
  bool browserLoaded = false;
  for (const auto& call : fake.Calls()) browserLoaded |= call.Base == "web" && call.Path == "connect/login_success.html";
  EXPECT_TRUE(browserLoaded) << "the login went round the login window";
  QTreeWidgetItem* row = nullptr;
  for (QTreeWidgetItemIterator it(window->Tabs().LibraryTree); *it; ++it) {
    if ((*it)->text(0) == QStringLiteral("Facebook Pictures")) row = *it;
  }
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->checkState(0), Qt::Checked);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->Tabs().ButtonBackup->isEnabled(); }));

  window->Tabs().ButtonBackup->click();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackupRunning; }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackup; }, std::chrono::seconds(90)));
  EXPECT_TRUE(boxes.asked.empty()) << boxes.asked.front();
  // The backup used the stored login: no second login window.
  EXPECT_EQ(fake.LoginCount(), 1);

  // Both photos are on the service, each with the plug-in's description of its album and itself.
  EXPECT_EQ(StoredFilesWith(service.DataDir(), "\"id\":\"" + p1 + "\""), 1);
  EXPECT_EQ(StoredFilesWith(service.DataDir(), "\"id\":\"" + p2 + "\""), 1);
  EXPECT_EQ(StoredFilesWith(service.DataDir(), "\"name\":\"Summer\",\"description\":\"sand & sea\""), 2);

  // The album is deleted on the account; the restore from the window asks once where to (the
  // plug-in's own dialog, which offers the account when nothing was chosen before), then makes the album
  // again and puts both photos and the tag back.
  fake.DeleteObject(p1);
  fake.DeleteObject(p2);
  fake.DeleteObject(summer);
  WriteText(kCU, kAppKey, regname::kRestoreWarning, "1");
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !window->WaitPanelVisible(); }, std::chrono::seconds(30)));
  window->SwitchView(kViewRestore);
  QTreeWidgetItem* stored = nullptr;
  for (QTreeWidgetItemIterator it(window->Tabs().LibraryRestore); *it; ++it) {
    if ((*it)->text(0) == QStringLiteral("Facebook Pictures")) stored = *it;
  }
  ASSERT_NE(stored, nullptr);
  stored->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->Tabs().ButtonRestoreFiles->isEnabled(); }));
  // The dialog may run its own event loop inside the click: it is answered from a timer.
  bool answered = false, accountOffered = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* dialog = OpenWindowNamed("FormFBDialog");
    QPushButton* ok = dialog ? dialog->findChild<QPushButton*>(QStringLiteral("ButtonOK")) : nullptr;
    QRadioButton* account = dialog ? dialog->findChild<QRadioButton*>(QStringLiteral("RadioFBAccount")) : nullptr;
    if (!ok || !account) return;
    answer.stop();
    answered = true;
    // Nothing chosen before: the dialog offers the account.
    accountOffered = account->isChecked();
    // OK on the folder choice without a folder would stop on an error box; Skip fails cleanly.
    QPushButton* skip = dialog->findChild<QPushButton*>(QStringLiteral("ButtonSkip"));
    (accountOffered || !skip ? ok : skip)->click();
  });
  answer.start(20);
  window->Tabs().ButtonRestoreFiles->click();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return answered; }, std::chrono::seconds(60)));
  EXPECT_TRUE(accountOffered);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewRestore && !window->RestoreJob(); },
                                  std::chrono::seconds(90)));
  EXPECT_TRUE(boxes.asked.empty()) << boxes.asked.front();
  std::string newSummer;
  int summers = 0;
  for (const auto& album : fake.Albums()) {
    if (album.Name != "Summer" || album.Id == summer) continue;
    ++summers;
    newSummer = album.Id;
    EXPECT_EQ(album.Description, "sand & sea");
  }
  EXPECT_EQ(summers, 1);
  EXPECT_EQ(fake.Photos(newSummer).size(), 2u);
  EXPECT_EQ(fake.LastTagList(), "[{\"tag_uid\":\"7\",\"x\":\"12.5\",\"y\":\"40\"}]");
  EXPECT_EQ(fake.LoginCount(), 1);
}

}  // namespace
