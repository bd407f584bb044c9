// The photo library from the main window, offscreen: the real socialphotos.so and its window
// library socialphotos_ui.so in a program folder of this test (named by the machine-wide
// APP_PATH value, as an installation names it), the real bwservice and the fake photo service
// on loopback. The window's start-up query logs the plug-in in through the login window (the
// fake's login page grants at once); the backup started from the window stores every photo,
// with the description the plug-in writes into it, on the service.

#include "ui/form_mainwin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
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
    ASSERT_TRUE(WriteText(kCU, kAppKey, kConfigFcbGraphUrl, fake.GraphBase()));
    ASSERT_TRUE(WriteText(kCU, kAppKey, kConfigFcbRestUrl, fake.RestBase()));
    ASSERT_TRUE(WriteText(kCU, kAppKey, kConfigFcbWebUrl, fake.WebBase()));
    ASSERT_TRUE(service.CreateAccount(kLogin, "pass word"));
    WriteText(kCU, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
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

TEST_F(PhotoMainWindow, LogsInThroughTheLoginWindowAndBacksUpThePhotosLibrary) {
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
}

}  // namespace
