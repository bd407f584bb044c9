// The login and set-up windows against the reference service, offscreen: the login form alone
// (a service error, then a login), the failure prompt of a scheduled run with the reminder
// choice, both first-run paths (the setup wizard, and the one-window sign-up of SHOWNEWWIZARD=1)
// ending with a hidden "/INITIAL_BACKUP /WAIT" BW that runs the backup, and an account whose
// set already holds files handing over to a plain "/WAIT" BW.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/folders.h"
#include "core/format.h"
#include "core/ipc_names.h"
#include "core/message_box.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/user_track.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "startup/login_rules.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"
#include "tests/fakes/qt_test_env.h"
#include "tests/fakes/service_fixture.h"
#include "tests/fakes/test_files.h"
#include "ui/form_login.h"
#include "ui/form_mainwin.h"
#include "ui/form_mainwin_desktop.h"
#include "ui/form_setup_wizard.h"
#include "ui/main_dialogs.h"
#include "ui/selection_dialogs.h"
#include "ui/qt_dispatcher.h"
#include "ui/signup_new_dlg.h"

namespace {

constexpr THive kCU = THive::CurrentUser;
using namespace std::chrono_literals;

// Boxes a worker may ask (a retry question) are answered "no" and remembered.
class TRecordingBoxes : public TMessageBoxPresenter {
 public:
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override {
    asked.push_back(request.text);
    TMessageBoxAnswer answer;
    answer.result = 2;
    return answer;
  }
  std::vector<WideString> asked;
};

// The session of this process needs its restore side before it exists.
struct TInstallContents {
  TInstallContents() { InstallServerLibraries(); }
};

// The program folder of this test program holds the real BW (a link to the built one) and no
// tray, so a hand-over starts the real program. The folder is settled once per process.
const std::string& ProgramDir() {
  static const std::string dir = [] {
    const std::string folder = bwtest::MakeTempDir("program");
    const std::string bw = bwtest::TServiceFixture::ProgramsDir() + "/BW";
    EXPECT_EQ(::symlink(bw.c_str(), (folder + "/BW").c_str()), 0);
    WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, folder + "/BW");
    return folder;
  }();
  return dir;
}

bool AppLockFree() { return IsLockFree(kMutexApp); }

// The BW programs a hand-over of this test program started (they run the built BW and carry
// this program's private root in their environment).
std::vector<pid_t> HandedOverBWs() {
  std::vector<pid_t> found;
  std::error_code ignored;
  const std::string program = std::filesystem::canonical(bwtest::TServiceFixture::ProgramsDir() + "/BW", ignored).string();
  const std::string marker = "BWTEST_ROOT=" + bwtest::TempRoot();
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (std::filesystem::read_symlink(entry.path() / "exe", gone).string() != program) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(in, variable, '\0')) {
      if (variable == marker) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return found;
}

bool NoHandedOverBW() { return HandedOverBWs().empty(); }

// Tells a BW that opened its window to end. A main window drops a request set before it
// existed, so the request is repeated until the program has ended.
bool StopHandedOverBW() {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!NoHandedOverBW()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    SignalEvent(kEventStopMain);
    bwtest::QtWaitUntil(NoHandedOverBW, 2s);
  }
  return true;
}

QTreeWidgetItem* LibraryRow(QTreeWidget& tree, const std::string& id) {
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    auto* library = static_cast<TLibrary*>(tree.topLevelItem(i)->data(0, Qt::UserRole).value<void*>());
    if (library && library->Id == id) return tree.topLevelItem(i);
  }
  return nullptr;
}

class SetupWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // for the BW a hand-over starts
    // ... on a desktop with a tray, which tells of its hidden backup (a case without one says so).
    setenv(kSystemTrayOverrideEnv, "1", 1);
    bwtest::QtApp();
    ProgramDir();
    WriteText(kCU, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    WriteText(kCU, kAppKey, regname::kSkipWizard, "0");
    WriteText(kCU, kAppKey, regname::kShowSignup, "0");
    WriteText(kCU, kAppKey, regname::kShowLogin, "0");
    WriteText(kCU, kAppKey, regname::kUserLogged, "0");
    LoadSettings();
    BWServer().SetCredentials(std::string(), WideString());
    BWServer().SetToken(std::string());
    BWServer().SaveState();
    SetMessageBoxPresenter(&boxes);
    SetRunSwitch(std::string());
    SetMainWindowVisibleQuery(nullptr);
    SetSetupPageOpener([this](const std::string& url) { opened.push_back(url); });
    files = bwtest::MakeTempDir("files");
    ASSERT_TRUE(TLibraries::WriteDefaultSettings());
  }
  void TearDown() override {
    bwtest::CancelModalAnswers();
    SetSetupPageOpener(nullptr);
    SetMessageBoxPresenter(nullptr);
    SetLoginFailurePrompt(nullptr);
    // A BW a hand-over started ends with its backup; one that opened its window is told to.
    if (!bwtest::QtWaitUntil(NoHandedOverBW, 60s)) {
      EXPECT_TRUE(StopHandedOverBW());
    }
  }

  // The saved selection: one folder of the custom library.
  void SelectFolder(const std::string& folder) {
    TLibraries set(false);
    set.LoadDefinitions();
    set.LoadSelection();
    TLibrary* custom = set.FindById(kLibraryCustom);
    ASSERT_NE(custom, nullptr);
    custom->AddFolderItem(platform::Utf8ToWide(folder), kScanSizes, true);
    ASSERT_TRUE(set.SaveSelection());
  }

  // What the service holds in the account's current set.
  std::string StoredListing(const std::string& login) {
    std::string text;
    service.Admin("print-set", {{"login", login}, {"set", BWServer().CurrentSetId()}}, &text);
    return text;
  }

  TInstallContents install;
  TScopedQtDispatcher dispatcher;
  bwtest::TServiceFixture service;
  TRecordingBoxes boxes;
  std::vector<std::string> opened;
  std::string files;
};

TEST_F(SetupWindows, TheLoginFormAloneShowsTheServiceErrorThenLogsIn) {
  ASSERT_TRUE(service.CreateAccount("alone@example.test", "pass word"));
  TFormLogin form;
  EXPECT_EQ(form.Page(), TFormLogin::kPageLogin);
  EXPECT_FALSE(form.ButtonNext->isEnabled());  // both edits are needed
  form.SetCredentials(u"alone@example.test", u"wrong words");
  EXPECT_TRUE(form.ButtonNext->isEnabled());
  form.MainButtonClicked();
  EXPECT_FALSE(form.ErrorShown().empty());
  EXPECT_NE(form.result(), QDialog::Accepted);

  // Blanks around the password are not part of it; a success closes the form with OK.
  form.EditPassword->setText(QStringLiteral("  pass word "));
  form.MainButtonClicked();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  LoadSettings();
  EXPECT_TRUE(Settings().ShowLogin);
  EXPECT_TRUE(BWServer().HasSession());

  // The links open the configured pages; switching pages copies the address and clears errors.
  form.ShowError(u"Forgot?");
  form.ButtonCreateAccount->click();
  EXPECT_EQ(form.Page(), TFormLogin::kPageSignUp);
  EXPECT_EQ(form.EditEmail->text(), QStringLiteral("alone@example.test"));
  EXPECT_TRUE(form.ErrorShown().empty());
  form.LabelAgree->linkActivated(QStringLiteral("TERMS"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], Settings().TermsUrl);
}

TEST_F(SetupWindows, AScheduledRunsFailedLoginHonoursTheReminderChoice) {
  ASSERT_TRUE(service.CreateAccount("sched@example.test", "pass word"));
  BWServer().SetCredentials("sched@example.test", u"not it");
  BWServer().SaveState();
  SetRunSwitch("/SCHEDULED_BACKUP");
  SetMainWindowVisibleQuery([] { return true; });  // not a silent run
  SetLoginFailurePrompt(ShowLoginFailurePrompt);

  auto failedLogin = [] {
    auto worker = MakeThread<TLoginThread>(BWServer(), false, false, false, false, WideString(), WideString(), nullptr);
    EXPECT_TRUE(bwtest::QtWaitUntil([&] { return worker->IsFinished(); }, 30s));
    return worker->Success();
  };

  // "1 hour" chosen 20 minutes ago: no dialog.
  Settings().LoginIgnore = kLoginIgnoreHour;
  Settings().LoginLast = Now() - 20.0 / 24 / 60;
  SaveSettings();
  bool shown = false;
  bwtest::WhenModalShown([&](QWidget* modal) {
    shown = true;
    static_cast<QDialog*>(modal)->reject();
  }, 3s);
  EXPECT_FALSE(failedLogin());
  EXPECT_FALSE(shown);
  bwtest::CancelModalAnswers();

  // "Computer restart" chosen before the last start: the form shows (cancelled here), then
  // the reminder question, answered with "1 day".
  Settings().LoginIgnore = kLoginIgnoreUntilRestart;
  Settings().LoginLast = Now() - 3650;
  SaveSettings();
  std::vector<std::string> windows;
  bwtest::WhenModalShown([&](QWidget* modal) {
    windows.push_back(modal->objectName().toStdString());
    auto* form = static_cast<TFormLogin*>(modal);
    EXPECT_FALSE(form->ErrorShown().empty());
    EXPECT_EQ(form->EditLogin->text(), QStringLiteral("sched@example.test"));
    bwtest::WhenModalShown([&](QWidget* ignore) {
      windows.push_back(ignore->objectName().toStdString());
      static_cast<TFormLoginIgnore*>(ignore)->ListChoices->setCurrentRow(2);
      static_cast<QDialog*>(ignore)->accept();
    });
    form->reject();
  });
  EXPECT_FALSE(failedLogin());
  EXPECT_EQ(windows, (std::vector<std::string>{"FormLogin", "FormLoginIgnore"}));
  LoadSettings();
  EXPECT_EQ(Settings().LoginIgnore, kLoginIgnoreDay);
}

TEST_F(SetupWindows, TheWizardSignsUpAndHandsOverToAHiddenInitialBackup) {
  std::ofstream(files + "/report.txt") << "quarterly figures";
  std::ofstream(files + "/photo.jpg") << std::string(40000, 'p');
  SelectFolder(files);
  UserTrack().SetTracking(true);
  UserTrack().SubtractReported(UserTrack().ReportText());
  TFormMain main{std::string()};
  TGlobalMutex lock(kMutexApp);
  ASSERT_TRUE(lock.Wait(0));
  {
    TFormSetupWizard wizard(lock, ParseCommandLine({}), main);
    wizard.show();
    // The main window's first scan starts only once the wait window stands in front.
    bool waitShown = false;
    QTimer scanLater;
    QObject::connect(&scanLater, &QTimer::timeout, [&] {
      if (wizard.WaitWindow() && !waitShown) {
        waitShown = true;
        EXPECT_FALSE(wizard.isEnabled());
        main.StartInitialScan();
      }
    });
    scanLater.start(20);
    TFormLogin& login = wizard.Login();
    ASSERT_EQ(login.Page(), TFormLogin::kPageSignUp);  // SHOW_LOGIN is off
    login.EditEmail->setText(QStringLiteral("new@example.test"));
    login.EditNewPassword->setText(QStringLiteral("fresh words"));
    login.EditConfirm->setText(QStringLiteral("fresh words"));
    login.MainButtonClicked();  // the agreement is not ticked
    EXPECT_EQ(login.ErrorShown(), u"It is necessary to agree with the terms to proceed.");
    login.CheckAgree->setChecked(true);
    login.MainButtonClicked();
    ASSERT_EQ(wizard.CurrentPage(), TFormSetupWizard::kPageSummary) << platform::WideToUtf8(login.ErrorShown());
    EXPECT_TRUE(waitShown);
    EXPECT_EQ(wizard.WaitWindow(), nullptr);
    EXPECT_TRUE(wizard.isEnabled());
    LoadSettings();
    EXPECT_TRUE(Settings().SkipWizard);  // set as soon as the summary page appears
    EXPECT_EQ(wizard.Summary().LabelFiles->text().toStdString(), "2 files (" + platform::WideToUtf8(FormatSize(40017)) + ")");

    // A check in the summary tree changes the totals; the page saves nothing by itself.
    QTreeWidget& tree = *wizard.Summary().LibraryTree;
    QTreeWidgetItem* custom = LibraryRow(tree, kLibraryCustom);
    ASSERT_NE(custom, nullptr);
    const std::string settingsBefore = bwtest::ReadFile(DataFolder() + "settings.xml");
    custom->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(wizard.Summary().LabelFiles->text().toStdString(), platform::WideToUtf8(FormatFileCount(0)) + " (" + platform::WideToUtf8(FormatSize(0)) + ")");
    EXPECT_EQ(bwtest::ReadFile(DataFolder() + "settings.xml"), settingsBefore);
    // The tree is drawn again with the new counts; checked again, the folder is back.
    ASSERT_TRUE(bwtest::QtWaitUntil([&] { return LibraryRow(tree, kLibraryCustom) != custom; }));
    LibraryRow(tree, kLibraryCustom)->setCheckState(0, Qt::Checked);
    EXPECT_NE(wizard.Summary().LabelFiles->text().indexOf(QStringLiteral("2 files")), -1);

    wizard.StartBackupClicked();
    EXPECT_EQ(wizard.CurrentPage(), TFormSetupWizard::kPageFinish);
    EXPECT_FALSE(lock.Owned());
    EXPECT_TRUE(main.Libraries().Checkable);  // given back to the main window's own tree
    wizard.Finish().ButtonCancel->click();
  }
  // The finish page's "Close" is no cancel: no close event is counted.
  const std::string report = UserTrack().ReportText();
  UserTrack().SetTracking(false);
  for (const char* count : {"WC=1", "WC.N=", "WB=1", "WB.N=1", "WF=1"}) {
    EXPECT_NE(report.find(count), std::string::npos) << count << " in " << report;
  }
  EXPECT_EQ(report.find(".X="), std::string::npos) << report;
  // The hidden BW takes the lock, logs in with the new account and backs the folder up.
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return StoredListing("new@example.test").find("photo.jpg") != std::string::npos; }, 90s))
      << StoredListing("new@example.test");
}

TEST_F(SetupWindows, TheOneWindowSignUpLogsInAfterADuplicateAddressAndHandsOver) {
  ASSERT_TRUE(service.CreateAccount("known@example.test", "pass word"));
  std::ofstream(files + "/letter.odt") << "dear all";
  SelectFolder(files);
  TFormMain main{std::string()};
  main.StartInitialScan();
  TGlobalMutex lock(kMutexApp);
  ASSERT_TRUE(lock.Wait(0));
  TSignUpNewDlg dialog(lock, ParseCommandLine({}), &main, true);
  std::vector<WideString> warnings;
  dialog.SetWarningPresenter([&](const WideString& text) { warnings.push_back(text); });
  dialog.show();
  EXPECT_EQ(dialog.Page(), TSignUpNewDlg::kPageThankYou);
  dialog.ButtonContinue->click();
  EXPECT_EQ(dialog.Page(), TSignUpNewDlg::kPageSignUp);

  dialog.EditSignUpEmail->setText(QStringLiteral("not an address"));
  dialog.StartBackupClicked();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], u"Please fill in a valid email address.");

  // The address has an account: the login page takes over with the address filled in.
  dialog.EditSignUpEmail->setText(QStringLiteral("known@example.test"));
  dialog.StartBackupClicked();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1], u"Account with specified email address already exists.");
  EXPECT_EQ(dialog.Page(), TSignUpNewDlg::kPageLogin);
  EXPECT_EQ(dialog.EditLoginEmail->text(), QStringLiteral("known@example.test"));
  EXPECT_TRUE(dialog.EditLoginPassword->text().isEmpty());

  bool noticeShown = false;
  bwtest::WhenModalShown([&](QWidget* modal) {
    noticeShown = modal->objectName() == QLatin1String("InitBackupDlg");
    auto* notice = static_cast<TInitBackupDlg*>(modal);
    EXPECT_NE(notice->DataSizeLbl->text().indexOf(QStringLiteral("1 file")), -1) << notice->DataSizeLbl->text().toStdString();
    notice->ButtonOK->click();
  }, 60s);
  dialog.EditLoginPassword->setText(QStringLiteral("pass word"));
  dialog.LogInClicked();
  EXPECT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(noticeShown);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(lock.Owned());
  EXPECT_TRUE(main.Libraries().Checkable);
  LoadSettings();
  EXPECT_TRUE(Settings().SkipWizard);
  EXPECT_FALSE(Settings().ShowSignup);
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return StoredListing("known@example.test").find("letter.odt") != std::string::npos; }, 90s));
}

TEST_F(SetupWindows, TheOneWindowSignUpGivesANewAccountARandomPassword) {
  TFormMain main{std::string()};
  TGlobalMutex lock(kMutexApp);
  ASSERT_TRUE(lock.Wait(0));
  TSignUpNewDlg dialog(lock, ParseCommandLine({}), &main, false);
  std::vector<WideString> warnings;
  dialog.SetWarningPresenter([&](const WideString& text) { warnings.push_back(text); });
  // Nothing is selected, so the hand-over's BW ends at once; the notice is just closed.
  bwtest::WhenModalShown([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); }, 60s);
  main.StartInitialScan();
  dialog.EditSignUpEmail->setText(QStringLiteral("fresh@example.test"));
  dialog.StartBackupClicked();
  EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : platform::WideToUtf8(warnings[0]));
  const WideString password = BWServer().Password();
  EXPECT_EQ(password.size(), kGeneratedPasswordLength);
  EXPECT_EQ(BWServer().Login(), "fresh@example.test");
  EXPECT_EQ(platform::WideToUtf8(password).find("fresh"), std::string::npos);
  // The stored login works for the next start.
  auto worker = MakeThread<TLoginThread>(BWServer(), false, true, false, false, WideString(), WideString(), nullptr);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return worker->IsFinished(); }, 30s));
  EXPECT_TRUE(worker->Success());
}

}  // namespace

namespace {

// bwcmd of this build, sharing this test's settings, selection and login; true on exit 0.
bool RunBwcmd(const std::string& args) {
  const std::string command = bwtest::TServiceFixture::ProgramsDir() + "/bwcmd " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST_F(SetupWindows, AnAccountWhoseSetHoldsFilesSkipsTheRestAndOpensTheMainWindow) {
  ASSERT_TRUE(service.CreateAccount("back@example.test", "pass word"));
  std::ofstream(files + "/old.txt") << "backed up before";
  setenv("BRIMSTOW_PASSWORD", "pass word", 1);
  ASSERT_TRUE(RunBwcmd("login --service " + service.BaseUrl() + " --user back@example.test"));
  unsetenv("BRIMSTOW_PASSWORD");
  ASSERT_TRUE(RunBwcmd("select add '" + files + "'"));
  ASSERT_TRUE(RunBwcmd("backup"));
  // A first start on this machine all the same.
  WriteText(kCU, kAppKey, regname::kSkipWizard, "0");
  WriteText(kCU, kAppKey, regname::kShowSignup, "1");
  WriteText(kCU, kAppKey, regname::kShowLogin, "1");
  LoadSettings();
  BWServer().LoadState();

  TFormMain main{std::string()};
  main.StartInitialScan();
  {
    TGlobalMutex lock(kMutexApp);
    ASSERT_TRUE(lock.Wait(0));
    TFormSetupWizard wizard(lock, ParseCommandLine({"/BUNDLE"}), main);
    wizard.show();
    TFormLogin& login = wizard.Login();
    ASSERT_EQ(login.Page(), TFormLogin::kPageSignUp);  // SHOW_SIGNUP wins
    login.ButtonLogIn->click();
    ASSERT_EQ(login.Page(), TFormLogin::kPageLogin);
    EXPECT_EQ(login.EditLogin->text(), QStringLiteral("back@example.test"));  // the kept login
    login.EditPassword->setText(QStringLiteral("pass word"));
    login.MainButtonClicked();
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.CurrentPage(), TFormSetupWizard::kPageLogin);
    LoadSettings();
    EXPECT_TRUE(Settings().SkipWizard);
    EXPECT_FALSE(Settings().ShowSignup);
    // The process ends here in real life and lets go of the lock.
  }
  // The "/WAIT /BUNDLE" BW takes the lock and opens the main window; it is told to end.
  ASSERT_TRUE(bwtest::QtWaitUntil([] { return !AppLockFree(); }, 30s));
  EXPECT_TRUE(StopHandedOverBW());
  EXPECT_TRUE(AppLockFree());
}

}  // namespace

namespace {

TEST_F(SetupWindows, AFailedStartUpLoginOffersTheLoginFormAndTheStartGoesOn) {
  ASSERT_TRUE(service.CreateAccount("start@example.test", "pass word"));
  BWServer().SetCredentials("start@example.test", u"changed since");
  BWServer().SaveState();
  SetLoginFailurePrompt(ShowLoginFailurePrompt);
  TFormMain main{std::string()};
  main.show();  // an interactive start: not a silent run
  bool asked = false;
  bwtest::WhenModalShown([&](QWidget* modal) {
    auto* form = dynamic_cast<TFormLogin*>(modal);
    ASSERT_NE(form, nullptr);
    asked = true;
    EXPECT_FALSE(form->ErrorShown().empty());
    form->EditPassword->setText(QStringLiteral("pass word"));
    form->MainButtonClicked();
  }, 30s);
  main.StartInitialScan();
  main.LoggedInStart(false, false, 0);
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return !main.WaitPanelVisible(); }, 60s));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(main.SetKnown());
  EXPECT_EQ(platform::WideToUtf8(BWServer().Password()), "pass word");
}

}  // namespace

namespace {

TEST(SetupPages, BundleRunsShowCancelOnTheRightBesideTheMainButton) {
  bwtest::QtApp();
  struct TCase {
    bool bundle;
    int page;
  } cases[] = {{false, TFormLogin::kPageLogin}, {true, TFormLogin::kPageLogin}, {true, TFormLogin::kPageSignUp}};
  for (const TCase& c : cases) {
    TFormLogin form(nullptr, nullptr, c.bundle);
    form.ShowPage(c.page);
    const QRect cancel = form.ButtonCancel->geometry();
    const QRect next = form.ButtonNext->geometry();
    EXPECT_EQ(next.width(), c.page == TFormLogin::kPageLogin ? 86 : 100);
    if (c.bundle) {
      EXPECT_EQ(cancel.right() + 1, TFormSetup::kClientWidth - 15);
      EXPECT_EQ(next.right() + 1, cancel.left() - 12);
    } else {
      EXPECT_EQ(cancel.left(), 16);
      EXPECT_GT(next.left(), cancel.right());
    }
  }
  TFormSetupBackup summary(nullptr, true);
  EXPECT_EQ(summary.ButtonCancel->geometry().right() + 1, TFormSetup::kClientWidth - 15);
  EXPECT_EQ(summary.ButtonNext->geometry().right() + 1, summary.ButtonCancel->x() - 12);
}

TEST(SetupPages, TheLoginFormCountsItsPagesAndButtons) {
  bwtest::QtApp();
  UserTrack().SetTracking(true);
  UserTrack().SubtractReported(UserTrack().ReportText());
  {
    TFormLogin form;
    form.ButtonCreateAccount->click();
    form.ButtonLogIn->click();
    form.reject();
  }
  const std::string report = UserTrack().ReportText();
  UserTrack().SetTracking(false);
  for (const char* count : {"DL=2", "DL.CA=1", "DC=1", "DC.LI=1", "DL.C=1"}) {
    EXPECT_NE(report.find(count), std::string::npos) << count << " in " << report;
  }
}

}  // namespace

namespace {

TEST_F(SetupWindows, TheScanWaitEndsWhenTheProgramEnds) {
  ASSERT_TRUE(service.CreateAccount("ends@example.test", "pass word"));
  TFormMain main{std::string()};  // its first scan never starts
  TGlobalMutex lock(kMutexApp);
  ASSERT_TRUE(lock.Wait(0));
  TFormSetupWizard wizard(lock, ParseCommandLine({}), main);
  wizard.show();
  QTimer endLater;
  QObject::connect(&endLater, &QTimer::timeout, [&] {
    if (wizard.WaitWindow()) main.Terminate();
  });
  endLater.start(20);
  TFormLogin& login = wizard.Login();
  login.ShowPage(TFormLogin::kPageLogin);
  login.SetCredentials(u"ends@example.test", u"pass word");
  login.MainButtonClicked();
  EXPECT_TRUE(main.Terminating());
  EXPECT_EQ(wizard.WaitWindow(), nullptr);
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return !wizard.isVisible(); }));  // the wizard closes too
  EXPECT_TRUE(lock.Owned());  // nothing was handed over
}

}  // namespace

namespace {

TEST(SetupPages, TheProxyPromptHandsBackWhatWasTypedOnlyOnOK) {
  bwtest::QtApp();
  TQtCredentialsPrompter prompter;
  WideString user = u"anna", password;
  bool remember = false;
  bwtest::WhenModalShown([](QWidget* modal) {
    auto* prompt = static_cast<TFormLoginPrompt*>(modal);
    EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Proxy"));
    EXPECT_EQ(prompt->EditUser->text(), QStringLiteral("anna"));
    EXPECT_TRUE(prompt->CheckRemember->isChecked());
    prompt->EditPassword->setText(QStringLiteral("s3cret"));
    prompt->accept();
  });
  ASSERT_TRUE(prompter.PromptCredentials(u"Proxy", u"proxy.example.com asks", user, password, remember));
  EXPECT_EQ(password, u"s3cret");
  EXPECT_TRUE(remember);

  bwtest::WhenModalShown([](QWidget* modal) {
    static_cast<TFormLoginPrompt*>(modal)->EditUser->setText(QStringLiteral("mallory"));
    static_cast<QDialog*>(modal)->reject();
  });
  EXPECT_FALSE(prompter.PromptCredentials(u"Proxy", u"again", user, password, remember));
  EXPECT_EQ(user, u"anna");
}

}  // namespace

namespace {

TEST_F(SetupWindows, SkipNowKeepsTheSelectionSavedWhenTheSummaryAppeared) {
  ASSERT_TRUE(service.CreateAccount("skip@example.test", "pass word"));
  std::ofstream(files + "/kept.txt") << "kept";
  SelectFolder(files);
  TFormMain main{std::string()};
  main.StartInitialScan();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return main.ScanDone(); }, 30s));
  {
    TGlobalMutex lock(kMutexApp);
    ASSERT_TRUE(lock.Wait(0));
    TFormSetupWizard wizard(lock, ParseCommandLine({}), main);
    wizard.show();
    TFormLogin& login = wizard.Login();
    login.ShowPage(TFormLogin::kPageLogin);
    login.SetCredentials(u"skip@example.test", u"pass word");
    login.MainButtonClicked();
    ASSERT_EQ(wizard.CurrentPage(), TFormSetupWizard::kPageSummary);
    const std::string saved = bwtest::ReadFile(DataFolder() + "settings.xml");
    LibraryRow(*wizard.Summary().LibraryTree, kLibraryCustom)->setCheckState(0, Qt::Unchecked);
    wizard.SkipNowClicked();
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
    EXPECT_EQ(bwtest::ReadFile(DataFolder() + "settings.xml"), saved);
    // The main window's set reads the saved choice back.
    EXPECT_EQ(main.Libraries().FindById(kLibraryCustom)->State, TSelectionState::All);
    EXPECT_TRUE(main.Libraries().Checkable);
  }
  // The "/WAIT" BW opens the main window once the lock is free; it is told to end.
  ASSERT_TRUE(bwtest::QtWaitUntil([] { return !AppLockFree(); }, 30s));
  EXPECT_TRUE(StopHandedOverBW());
}

}  // namespace

namespace {

// The names of the controls Tab visits from `first` until it comes back (at most `limit`).
std::vector<std::string> TabWalk(QWidget* first, int limit = 40) {
  std::vector<std::string> names;
  QWidget* at = first;
  at->setFocus();
  for (int i = 0; i < limit; ++i) {
    QTest::keyClick(at, Qt::Key_Tab);
    at = at->window()->focusWidget();
    if (!at || at == first) break;
    names.push_back(at->objectName().toStdString());
  }
  return names;
}

// `names` holds `wanted` in this order (others may come between).
bool InOrder(const std::vector<std::string>& names, const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const std::string& name : names) {
    if (next < wanted.size() && name == wanted[next]) ++next;
  }
  return next == wanted.size();
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += name + " ";
  return out;
}

TEST_F(SetupWindows, EnterNeverEndsTheWizardAndTabReachesTheButtonsAndLinks) {
  TFormMain main{std::string()};
  TGlobalMutex lock(kMutexApp);
  ASSERT_TRUE(lock.Wait(0));
  TFormSetupWizard wizard(lock, ParseCommandLine({}), main);
  wizard.show();
  TFormLogin& login = wizard.Login();
  ASSERT_EQ(login.Page(), TFormLogin::kPageSignUp);
  EXPECT_EQ(wizard.focusWidget(), login.EditEmail);  // the first field, not "Cancel"

  // Enter in a filled-in form presses "Register Now": its checks run (the terms are not
  // agreed to), and the wizard stays.
  QTest::keyClicks(login.EditEmail, QStringLiteral("enter@example.test"));
  QTest::keyClicks(login.EditNewPassword, QStringLiteral("fresh words"));
  QTest::keyClicks(login.EditConfirm, QStringLiteral("fresh words"));
  QTest::keyClick(login.EditConfirm, Qt::Key_Return);
  EXPECT_TRUE(wizard.isVisible());
  EXPECT_EQ(login.ErrorShown(), u"It is necessary to agree with the terms to proceed.");

  // Not even Enter on a focused "Cancel" ends it: the page's main button takes the key.
  login.LabelSignUpError->clear();
  login.ButtonCancel->setFocus();
  QTest::keyClick(login.ButtonCancel, Qt::Key_Return);
  EXPECT_TRUE(wizard.isVisible());
  EXPECT_EQ(login.ErrorShown(), u"It is necessary to agree with the terms to proceed.");

  // Enter on another focused button presses that button.
  login.ButtonLogIn->setFocus();
  QTest::keyClick(login.ButtonLogIn, Qt::Key_Return);
  ASSERT_EQ(login.Page(), TFormLogin::kPageLogin);
  EXPECT_EQ(wizard.focusWidget(), login.EditPassword);  // the address came across
  login.ButtonCreateAccount->setFocus();
  QTest::keyClick(login.ButtonCreateAccount, Qt::Key_Return);
  EXPECT_EQ(login.Page(), TFormLogin::kPageSignUp);
  EXPECT_TRUE(wizard.isVisible());

  // Tab goes from the fields to the main button, the links, the other side and "Cancel".
  const std::vector<std::string> signUp = TabWalk(login.EditEmail);
  EXPECT_TRUE(InOrder(signUp, {"EditNewPassword", "EditConfirm", "CheckNewsletter", "CheckAgree", "LabelAgree",
                               "ButtonNext", "ButtonLogIn", "LabelService", "ButtonCancel"}))
      << Joined(signUp);
  login.ButtonLogIn->click();
  login.SetCredentials(u"tab@example.test", u"pass word");
  const std::vector<std::string> logIn = TabWalk(login.EditLogin);
  EXPECT_TRUE(InOrder(logIn, {"EditPassword", "ButtonNext", "LabelForgot", "LabelTerms", "LabelPrivacy",
                              "ButtonCreateAccount", "LabelService", "ButtonCancel"}))
      << Joined(logIn);
  EXPECT_TRUE(login.LabelTerms->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);  // Enter follows it
}

TEST_F(SetupWindows, TheSignUpDialogsEnterPressesThePagesMainButtonOnly) {
  TFormMain main{std::string()};
  TGlobalMutex lock(kMutexApp);
  ASSERT_TRUE(lock.Wait(0));
  TSignUpNewDlg dialog(lock, ParseCommandLine({}), &main, false);
  std::vector<WideString> warnings;
  dialog.SetWarningPresenter([&](const WideString& text) { warnings.push_back(text); });
  dialog.show();
  EXPECT_EQ(dialog.focusWidget(), dialog.EditSignUpEmail);
  QTest::keyClicks(dialog.EditSignUpEmail, QStringLiteral("no address"));
  QTest::keyClick(dialog.EditSignUpEmail, Qt::Key_Return);
  ASSERT_EQ(warnings.size(), 1u);  // "Start Backup Now" checked the address
  EXPECT_EQ(warnings[0], u"Please fill in a valid email address.");
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.ServiceLine->isVisible());
  EXPECT_TRUE(InOrder(TabWalk(dialog.EditSignUpEmail), {"ButtonStart", "LabelSignUpTerms", "LabelService"}));
}

TEST_F(SetupWindows, TheServiceAddressIsAskedFirstAndALoginThatCannotReachItSaysWhy) {
  // Nobody chose a service yet: the wizard asks for it before anything else.
  ASSERT_TRUE(DeleteValue(kCU, kAppKey, regname::kApiGlobalUrl));
  LoadSettings();
  const std::string closed = "http://127.0.0.1:" + std::to_string(bwtest::UnusedLoopbackPort()) + "/";
  TFormMain main{std::string()};
  TGlobalMutex lock(kMutexApp);
  ASSERT_TRUE(lock.Wait(0));
  TFormSetupWizard wizard(lock, ParseCommandLine({}), main);
  std::vector<std::string> problems;
  bool asked = false;
  bwtest::WhenModalShown([&](QWidget* modal) {
    auto* service = dynamic_cast<TFormServiceAddress*>(modal);
    ASSERT_NE(service, nullptr) << modal->objectName().toStdString();
    asked = true;
    EXPECT_EQ(service->EditAddress->text().toStdString(), "http://127.0.0.1:8410/");  // the built-in one
    EXPECT_EQ(service->focusWidget(), service->EditAddress);
    service->EditAddress->setText(QStringLiteral("backup.example.org"));
    QTest::keyClick(service->EditAddress, Qt::Key_Return);  // "OK": refused, the dialog stays
    problems.push_back(service->LabelProblem->text().toStdString());
    EXPECT_TRUE(service->isVisible());
    service->EditAddress->setText(QString::fromStdString(closed));
    QTest::keyClick(service->EditAddress, Qt::Key_Return);
  });
  wizard.show();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return asked && !QApplication::activeModalWidget(); }));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("http:// or https://"), std::string::npos) << problems[0];
  EXPECT_EQ(Settings().ApiGlobalUrl, closed);
  TFormLogin& login = wizard.Login();
  EXPECT_NE(login.ServiceLine->text().indexOf(QString::fromStdString(closed)), -1);

  // Nothing listens there: the sign-up names the address and the reason.
  login.EditEmail->setText(QStringLiteral("reach@example.test"));
  login.EditNewPassword->setText(QStringLiteral("fresh words"));
  login.EditConfirm->setText(QStringLiteral("fresh words"));
  login.CheckAgree->setChecked(true);
  login.MainButtonClicked();
  EXPECT_EQ(platform::WideToUtf8(login.ErrorShown()), "Cannot reach " + closed + ": connection refused.");
  EXPECT_EQ(wizard.CurrentPage(), TFormSetupWizard::kPageLogin);

  // The line's link changes it to the running service; the sign-up then goes through.
  bwtest::WhenModalShown([&](QWidget* modal) {
    auto* service = static_cast<TFormServiceAddress*>(modal);
    service->EditAddress->setText(QString::fromStdString(this->service.BaseUrl()));
    service->ButtonOK->click();
  });
  EXPECT_TRUE(login.ServiceLine->AskAddress());
  EXPECT_NE(login.ServiceLine->text().indexOf(QString::fromStdString(this->service.BaseUrl())), -1);
  main.StartInitialScan();
  login.MainButtonClicked();
  EXPECT_EQ(wizard.CurrentPage(), TFormSetupWizard::kPageSummary) << platform::WideToUtf8(login.ErrorShown());
}

TEST_F(SetupWindows, TheSummaryOpensTheSelectionDialogAndStartsNothingWhileNothingIsChosen) {
  ASSERT_TRUE(service.CreateAccount("choose@example.test", "pass word"));
  std::ofstream(files + "/recipe.txt") << "crumble";
  TDesktopDialogs dialogs;
  TFormMain main{std::string(), &dialogs};
  dialogs.SetMainWindow(&main);
  main.StartInitialScan();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return main.ScanDone(); }, 30s));
  TGlobalMutex lock(kMutexApp);
  ASSERT_TRUE(lock.Wait(0));
  TFormSetupWizard wizard(lock, ParseCommandLine({}), main);
  wizard.show();
  TFormLogin& login = wizard.Login();
  login.ShowPage(TFormLogin::kPageLogin);
  login.SetCredentials(u"choose@example.test", u"pass word");
  login.MainButtonClicked();
  ASSERT_EQ(wizard.CurrentPage(), TFormSetupWizard::kPageSummary) << platform::WideToUtf8(login.ErrorShown());

  // The user's folders hold nothing yet: no backup of nothing is offered.
  TFormSetupBackup& summary = wizard.Summary();
  EXPECT_EQ(main.Libraries().SelectedCount(), 0);
  EXPECT_FALSE(summary.ButtonNext->isEnabled());
  EXPECT_TRUE(summary.LabelNothing->isVisible());
  EXPECT_FALSE(summary.LabelImportant->isVisible());
  wizard.StartBackupClicked();
  EXPECT_EQ(wizard.CurrentPage(), TFormSetupWizard::kPageSummary);
  EXPECT_TRUE(lock.Owned());  // nothing was handed over

  // "Change Backup Files" opens the selection dialog, where a folder is added and kept.
  bool chosen = false;
  bwtest::WhenModalShown([&](QWidget* modal) {
    auto* select = dynamic_cast<TFormSelectBackup*>(modal);
    ASSERT_NE(select, nullptr) << modal->objectName().toStdString();
    select->AddCustomPaths({platform::Utf8ToWide(files)}, true);
    chosen = true;
    select->ButtonOK()->click();
  }, 30s);
  QTest::mouseClick(summary.ButtonChange, Qt::LeftButton);
  ASSERT_TRUE(chosen);
  // The summary shows what was chosen, in its label and its tree, and offers the start.
  EXPECT_EQ(summary.LabelFiles->text().toStdString(), "1 file (" + platform::WideToUtf8(FormatSize(7)) + ")");
  QTreeWidgetItem* custom = LibraryRow(*summary.LibraryTree, kLibraryCustom);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->checkState(0), Qt::Checked);
  EXPECT_EQ(custom->text(1).toStdString(), "1/1");
  EXPECT_TRUE(summary.ButtonNext->isEnabled());
  EXPECT_TRUE(summary.LabelImportant->isVisible());
  EXPECT_TRUE(main.Libraries().Wizard);  // back in the summary's own mode
  wizard.reject();
  // Kept: the saved selection holds the folder.
  TLibraries saved(false);
  saved.LoadDefinitions();
  saved.LoadSelection();
  EXPECT_EQ(saved.FindById(kLibraryCustom)->State, TSelectionState::All);
}

}  // namespace
