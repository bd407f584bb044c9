// The main window against the reference service, offscreen: the logged-in start (set,
// contents, scan), a list forwarded by a second instance, a backup started by "BWBackup" with
// pause, resume and cancel, closing during a backup, a backup to its end, and the restore
// through the paths of its confirmation.

#include "ui/form_mainwin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backup/backup_thread.h"
#include "core/folders.h"
#include "core/format.h"
#include "core/ipc_names.h"
#include "core/message_box.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "mainwin/list_file.h"
#include "platform/process.h"
#include "restore/restore_thread.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"
#include "startup/command_line.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/qt_test_env.h"
#include "tests/fakes/service_fixture.h"
#include "ui/form_mainwin_desktop.h"
#include "ui/form_tabs.h"
#include "ui/qt_dispatcher.h"
#include "ui/qt_text.h"

namespace {

constexpr const char* kLogin = "window@example.test";
constexpr THive kCU = THive::CurrentUser;

void WriteFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Opens the rows of `tree` from the top until a row named `name` shows; null when none does.
QTreeWidgetItem* OpenTo(QTreeWidget& tree, const QString& name) {
  for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
    if ((*it)->text(0) == name) return *it;
    (*it)->setExpanded(true);  // the rows below appear as it opens, and the walk goes into them
  }
  return nullptr;
}

// The row named `name` as the tree shows it now, without opening anything.
QTreeWidgetItem* Shown(QTreeWidget& tree, const QString& name) {
  for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
    if ((*it)->text(0) == name) {
      for (QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent()) {
        if (!up->isExpanded()) return nullptr;
      }
      return *it;
    }
  }
  return nullptr;
}

// Answers message boxes from a script and remembers what was asked.
class TScriptedBoxes : public TMessageBoxPresenter {
 public:
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override {
    asked.push_back(request.text);
    TMessageBoxAnswer answer;
    answer.result = answers.empty() ? 2 : answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
  std::deque<int> answers;
  std::vector<WideString> asked;
};

class TRecordingDialogs : public TMainDialogs {
 public:
  void EditRestoreOptions() override { ++restoreOptions; }
  void Notify(const WideString& heading, const WideString& text, bool warning) override {
    notes.push_back(platform::WideToUtf8(heading) + ": " + platform::WideToUtf8(text) + (warning ? " (warning)" : ""));
  }
  int restoreOptions = 0;
  std::vector<std::string> notes;
};

// The session of this process needs its restore side before it exists.
struct TInstallContents {
  TInstallContents() { InstallServerLibraries(); }
};

// Empties this process's data folder (computed once): the stored listing, selection, backup log
// and list-file spool of a case are not the next one's.
void EmptyDataFolder() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

// Takes the process's one session back to a program's first start: no login token, set, job,
// listing or interrupted upload of an earlier case's service; then it reads the (fresh) store.
void ResetSession(TBWServer& session) {
  session.SetToken(std::string());
  session.SetApiBase(std::string());
  session.SetJobId(std::string());
  session.ClearBackupSets();
  session.SetBackupSet(std::string());
  session.SetUploadRecord(TUploadRecord());
  session.SetCurrentSetFileCount(0);
  session.SetCurrentSetSize(0);
  session.SetStorageLimit(0);
  session.SetStorageUsed(0);
  session.LoadCachedContents(false);
  session.LoadState();
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    bwtest::QtApp();
    EmptyDataFolder();
    ResetSession(BWServer());
    ASSERT_TRUE(service.CreateAccount(kLogin, "pass word"));
    WriteText(kCU, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    LoadSettings();
    BWServer().SetCredentials(kLogin, u"pass word");
    BWServer().SaveState();
    SetMessageBoxPresenter(&boxes);
    SetRunSwitch(std::string());
    files = bwtest::MakeTempDir("files");
    ASSERT_TRUE(EnsureListFileSpool());
  }
  void TearDown() override {
    window.reset();
    SetMessageBoxPresenter(nullptr);
  }

  // The logged-in start of an interactive first instance, up to the moment the pages show.
  void Start(const std::string& argument = std::string()) {
    window = std::make_unique<TFormMain>(argument, &dialogs);
    window->show();
    window->StartInitialScan();
    window->LoggedInStart(false, false, 0);
    ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !window->WaitPanelVisible(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(window->SetKnown());
    ASSERT_TRUE(window->ContentsLoaded());
  }

  // A list file of the spool, as the file manager's menu writes it.
  std::string ListFile(const std::string& name, const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& p : paths) text += p + "\n";
    const std::string path = ListFileSpoolFolder() + name;
    WriteFile(path, text);
    return path;
  }

  // Each case on hives of its own: the set, job and choices an earlier case stored are gone.
  bwtest::ScopedFreshHives hives;
  TInstallContents install;
  TScopedQtDispatcher dispatcher;
  bwtest::TServiceFixture service;
  TScriptedBoxes boxes;
  TRecordingDialogs dialogs;
  std::string files;
  std::unique_ptr<TFormMain> window;
};

TEST_F(MainWindow, ForwardedAddThenBackupByEventWithPauseResumeCancelAndAFullRun) {
  WriteFile(files + "/a.txt", "alpha");
  WriteFile(files + "/b.txt", "beta");
  WriteFile(files + "/big.bin", std::string(1500000, 'x'));
  ASSERT_TRUE(service.SetSpeedLimit(kLogin, 300));  // keeps the big file travelling a while
  Start();
  EXPECT_EQ(window->View(), kViewBackup);
  EXPECT_EQ(window->Libraries().SelectedCount(), 0);

  // A second instance forwards "/ADD": FILE_LIST names the list, "BWBackupAdd" is set.
  const std::string list = ListFile("add.txt", {files});
  WriteText(kCU, kAppKey, regname::kFileList, list);
  TGlobalEvent(kEventBackupAdd).Set();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->Libraries().SelectedCount() == 3; }));
  EXPECT_FALSE(Exists(list));
  EXPECT_TRUE(window->Tabs().ButtonBackup->isEnabled());

  // "BWBackup" from another process starts the backup on the next tick.
  TGlobalEvent(kEventBackup).Set();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackupRunning; }));
  ASSERT_NE(window->BackupJob(), nullptr);
  EXPECT_FALSE(window->BackupRequested());
  EXPECT_TRUE(window->Tabs().AnimationRunning());

  window->Tabs().ButtonBackupPause->click();
  EXPECT_TRUE(window->BackupJob()->Paused());
  EXPECT_EQ(window->Tabs().ButtonBackupPause->text(), QStringLiteral("Resume Backup"));
  EXPECT_FALSE(window->Tabs().AnimationRunning());
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->LastProgress().Paused; }));
  // The window stays responsive while the job holds: closing only hides it.
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->View(), kViewBackupRunning);
  TGlobalEvent(kEventShowMain).Set();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->isVisible(); }));

  window->Tabs().ButtonBackupPause->click();
  EXPECT_FALSE(window->BackupJob()->Paused());
  EXPECT_EQ(window->Tabs().ButtonBackupPause->text(), QStringLiteral("Pause Backup"));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !window->LastProgress().Paused; }));

  window->Tabs().ButtonBackupCancel->click();
  EXPECT_EQ(window->View(), kViewBackup);
  EXPECT_EQ(window->BackupJob(), nullptr);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !window->WaitPanelVisible(); }, std::chrono::seconds(30)));

  // Without the big file the next backup runs to its end and the page says when it was.
  ASSERT_EQ(::unlink((files + "/big.bin").c_str()), 0);
  window->StartInitialScan();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->ScanDone(); }));
  window->Tabs().ButtonBackup->click();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackupRunning; }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackup; }, std::chrono::seconds(60)));
  // No question, only the done message with the figures.
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].rfind(FormatFileCount(2) + u" (", 0), 0u) << platform::WideToUtf8(boxes.asked[0]);
  EXPECT_NE(boxes.asked[0].find(u") backed up: "), WideString::npos) << platform::WideToUtf8(boxes.asked[0]);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !window->WaitPanelVisible(); }, std::chrono::seconds(30)));
  EXPECT_EQ(window->Tabs().LabelLastBackup->text(), QStringLiteral("1 minute ago"));
}

TEST_F(MainWindow, RestoreOfChosenFilesAndThroughTheWarningPaths) {
  WriteText(kCU, kAppKey, regname::kJobDoneMessage, "1");  // the done messages are a case of their own
  WriteFile(files + "/keep.txt", "kept content");
  WriteFile(files + "/other.txt", "other content");
  Start();
  const std::string list = ListFile("first.txt", {files});
  window->ProcessListFile(list, true);
  EXPECT_FALSE(Exists(list));
  window->Tabs().ButtonBackup->click();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackupRunning; }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackup; }, std::chrono::seconds(60)));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !window->WaitPanelVisible(); }, std::chrono::seconds(30)));

  const std::string target = bwtest::MakeTempDir("restored");
  WriteNumber(kCU, kAppKey, regname::kRestoreDest, 1);
  WriteText(kCU, kAppKey, regname::kRestoreDestPath, target);
  WriteNumber(kCU, kAppKey, regname::kRestoreConflict, 0);

  window->SwitchView(kViewRestore);
  EXPECT_FALSE(window->Tabs().ButtonRestoreFiles->isEnabled());  // nothing chosen yet
  QTreeWidget& tree = *window->Tabs().LibraryRestore;
  ASSERT_GT(tree.topLevelItemCount(), 0);

  // The stored files show below their library once it is opened; choosing one file chooses
  // just that file, the library is then partly chosen, and the rows stay open.
  TLibraries& restoreSet = *window->RestoreSide();
  QTreeWidgetItem* keep = OpenTo(tree, QStringLiteral("keep.txt"));
  ASSERT_NE(keep, nullptr);
  ASSERT_NE(Shown(tree, QStringLiteral("other.txt")), nullptr);
  EXPECT_EQ(keep->text(2), ToQString(FormatSize(12)));
  keep->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return restoreSet.SelectedCount() == 1; }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->Tabs().ButtonRestoreFiles->isEnabled(); }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] {
    QTreeWidgetItem* again = Shown(tree, QStringLiteral("keep.txt"));
    QTreeWidgetItem* other = Shown(tree, QStringLiteral("other.txt"));
    return again && other && again->checkState(0) == Qt::Checked && other->checkState(0) == Qt::Unchecked;
  }));
  EXPECT_EQ(Shown(tree, QStringLiteral("Custom Files"))->checkState(0), Qt::PartiallyChecked);

  tree.topLevelItem(0)->setCheckState(0, Qt::Checked);  // "All"
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return restoreSet.SelectedCount() == 2; }));

  // The link in the box opens the restore options; nothing is restored.
  boxes.answers = {100};
  window->Tabs().ButtonRestoreFiles->click();
  EXPECT_EQ(dialogs.restoreOptions, 1);
  EXPECT_EQ(window->View(), kViewRestore);
  ASSERT_EQ(boxes.asked.size(), 1u) << platform::WideToUtf8(boxes.asked.front());
  // Cancel: nothing either.
  boxes.answers = {2};
  window->Tabs().ButtonRestoreFiles->click();
  EXPECT_EQ(window->View(), kViewRestore);

  // With the box switched off the restore starts at once.
  WriteText(kCU, kAppKey, regname::kRestoreWarning, "1");
  window->Tabs().ButtonRestoreFiles->click();
  EXPECT_EQ(boxes.asked.size(), 2u);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewRestoreRunning || window->View() == kViewRestore; }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewRestore && !window->RestoreJob(); },
                                  std::chrono::seconds(60)));
  EXPECT_EQ(ReadFile(target + files + "/keep.txt"), "kept content");
  EXPECT_EQ(ReadFile(target + files + "/other.txt"), "other content");
  EXPECT_EQ(boxes.asked.size(), 2u);
}

TEST_F(MainWindow, AFailedRestoreOfAHiddenWindowAsksOnlyOnceTheWindowIsShown) {
  WriteText(kCU, kAppKey, regname::kJobDoneMessage, "1");  // the backup before it ends without a word
  WriteFile(files + "/spoilt.txt", "no place to go back to");
  Start();
  const std::string list = ListFile("hidden.txt", {files});
  window->ProcessListFile(list, true);
  window->Tabs().ButtonBackup->click();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackupRunning; }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackup; }, std::chrono::seconds(60)));
  // The destination folder is a plain file: no folder can be made below it, the file fails.
  const std::string target = bwtest::MakeTempDir("restored") + "/not-a-folder";
  WriteFile(target, "");
  WriteNumber(kCU, kAppKey, regname::kRestoreDest, 1);
  WriteText(kCU, kAppKey, regname::kRestoreDestPath, target);
  window->SwitchView(kViewRestore);
  window->Tabs().LibraryRestore->topLevelItem(0)->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->CanStartRestore(); }));

  window->hide();
  ASSERT_TRUE(window->StartRestore());
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !window->RestoreJob() && window->Outcome().Pending; },
                                  std::chrono::seconds(90)));
  // Nobody can see a question now: it waits, and so does the page.
  for (int i = 0; i < 3; ++i) window->PollEvents();
  EXPECT_TRUE(boxes.asked.empty());
  EXPECT_EQ(window->View(), kViewRestoreRunning);
  boxes.answers = {2};
  TGlobalEvent(kEventShowMain).Set();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewRestore; }));
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_NE(boxes.asked[0].find(u"1 file was unable to be restored"), WideString::npos);
  EXPECT_FALSE(window->Outcome().Pending);
}

// The stored set id of an earlier run names a set this service does not have (deleted on the
// account, or hives that came from another service): the start-up still finds this computer's
// set and loads its contents, and a backup stores the file in that set.
TEST_F(MainWindow, AStoredSetTheServiceDoesNotHaveGivesWayToThisComputersSet) {
  const std::string stale = "00aa00aa00aa00aa";
  WriteText(kCU, kAppKey, regname::kBackupSetId, stale);
  BWServer().LoadState();
  ASSERT_EQ(BWServer().CurrentSetId(), stale);
  WriteFile(files + "/a.txt", "alpha");
  Start();
  const std::string current = BWServer().CurrentSetId();
  EXPECT_FALSE(current.empty());
  EXPECT_NE(current, stale);
  std::string stored;
  ASSERT_TRUE(ReadText(kCU, kAppKey, regname::kBackupSetId, stored));
  EXPECT_EQ(stored, current);

  const std::string list = ListFile("add.txt", {files});
  WriteText(kCU, kAppKey, regname::kFileList, list);
  TGlobalEvent(kEventBackupAdd).Set();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->Libraries().SelectedCount() == 1; }));
  window->Tabs().ButtonBackup->click();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackupRunning; }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackup; }, std::chrono::seconds(60)));
  std::string sets;
  ASSERT_TRUE(service.Admin("list-sets", {{"login", kLogin}}, &sets));
  EXPECT_NE(sets.find(current + "\t"), std::string::npos) << sets;
  EXPECT_NE(sets.find("\t1 files\t"), std::string::npos) << sets;
}

// A backup that ends with the window on screen says so over its progress page, with its
// figures; a restore that ends while the window is hidden (and no tray listens) says so by a
// desktop notification before the program ends.
TEST_F(MainWindow, TheEndOfAJobIsToldInTheWindowOrByANotification) {
  WriteFile(files + "/crumble.txt", "apple crumble");
  Start();
  window->ProcessListFile(ListFile("done.txt", {files}), true);
  window->Tabs().ButtonBackup->click();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackupRunning; }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackup; }, std::chrono::seconds(60)));
  const WideString backedUp = FormatFileCount(1) + u" (" + FormatSize(13) + u") backed up: 1 uploaded.";
  ASSERT_EQ(boxes.asked.size(), 1u) << platform::WideToUtf8(boxes.asked.front()) << " | " << platform::WideToUtf8(boxes.asked.back());
  EXPECT_EQ(boxes.asked[0], backedUp);
  // Ticked "Do not show this message again" (stored by the box): the next end is silent.
  WriteText(kCU, kAppKey, regname::kJobDoneMessage, "1");
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !window->WaitPanelVisible(); }, std::chrono::seconds(30)));
  window->Tabs().ButtonBackup->click();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackupRunning; }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->View() == kViewBackup; }, std::chrono::seconds(60)));
  EXPECT_EQ(boxes.asked.size(), 1u);

  const std::string target = bwtest::MakeTempDir("restored");
  WriteNumber(kCU, kAppKey, regname::kRestoreDest, 1);
  WriteText(kCU, kAppKey, regname::kRestoreDestPath, target);
  WriteNumber(kCU, kAppKey, regname::kRestoreConflict, 0);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !window->WaitPanelVisible(); }, std::chrono::seconds(30)));
  window->SwitchView(kViewRestore);
  window->Tabs().LibraryRestore->topLevelItem(0)->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->CanStartRestore(); }));
  dialogs.notes.clear();
  window->hide();
  ASSERT_TRUE(window->StartRestore());
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return !dialogs.notes.empty(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(window->Terminating());  // a clean job of a hidden window ends the program, after telling
  EXPECT_EQ(dialogs.notes, (std::vector<std::string>{"Restore has been completed: " +
                                                      platform::WideToUtf8(FormatFileCount(1)) + " (" +
                                                      platform::WideToUtf8(FormatSize(13)) + ") restored."}));
  EXPECT_EQ(boxes.asked.size(), 1u);  // nobody would have seen a box
  EXPECT_EQ(ReadFile(target + files + "/crumble.txt"), "apple crumble");
}

// The hidden run that takes over after the set-up ("/INITIAL_BACKUP"): with a tray it backs
// up unseen and ends; on a desktop without one it shows its window with the backup's progress,
// says when it is done and stays.
TEST_F(MainWindow, WithoutATrayTheRunAfterTheSetUpShowsItsBackupAndStays) {
  // The desktop's own dialogs are used here: their notifications go to no bus at all.
  const std::string noBus = "unix:path=" + bwtest::TempRoot() + "/no-session-bus";
  bwtest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", noBus.c_str());
  WriteFile(files + "/first.txt", "first backup");
  {
    TLibraries set(false);
    set.LoadDefinitions();
    set.LoadSelection();
    ASSERT_TRUE(set.FindById(kLibraryCustom)->AddFolderItem(platform::Utf8ToWide(files), kScanSizes, true));
    ASSERT_TRUE(set.SaveSelection());
  }
  WriteText(kCU, kAppKey, regname::kUserLogged, "1");
  struct TCase {
    const char* tray;
    bool shown;
  } cases[] = {{"0", true}, {"1", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.tray);
    bwtest::ScopedEnv tray(kSystemTrayOverrideEnv, c.tray);
    boxes.asked.clear();
    const TCommandLine line = ParseCommandLine({"/INITIAL_BACKUP", "/WAIT"});
    auto main = MakeFormMainWindow(line, line.ShowsMainWindow());
    TFormMain& form = *main->FormMain();
    main->StartInitialScan();
    main->Start(true);
    EXPECT_EQ(form.isVisible(), c.shown);
    ASSERT_TRUE(bwtest::QtWaitUntil([&] { return form.View() == kViewBackupRunning; }, std::chrono::seconds(60)));
    ASSERT_TRUE(bwtest::QtWaitUntil([&] { return form.View() == kViewBackup || form.Terminating(); },
                                    std::chrono::seconds(60)));
    if (c.shown) {
      EXPECT_FALSE(form.Terminating());
      EXPECT_TRUE(form.isVisible());
      ASSERT_EQ(boxes.asked.size(), 1u);
      EXPECT_NE(boxes.asked[0].find(u") backed up: "), WideString::npos) << platform::WideToUtf8(boxes.asked[0]);
    } else {
      EXPECT_TRUE(form.Terminating());  // a clean hidden backup ends the program
      EXPECT_TRUE(boxes.asked.empty());
    }
  }
}

TEST_F(MainWindow, TheProgramEndsWhenTheStartUpCannotLogIn) {
  // No user logged in and nobody to confirm the login dialog: the chain ends the program, and
  // the event loop returns.
  EXPECT_EQ(RunMainWindow(std::string(), false, false, &dialogs), 0);
  // Stored credentials the service refuses: the login worker fails, the program ends.
  BWServer().SetCredentials(kLogin, u"wrong password");
  EXPECT_EQ(RunMainWindow(std::string(), false, true, &dialogs), 0);
}

// A run nobody sees (a scheduled backup whose window is never shown) ends once its work is done,
// whatever the outcome: it must not hold the program, and with it every later duty of the tray,
// for a question nobody could answer, nor sit idle when it may not back anything up.
TEST_F(MainWindow, ARunNobodySeesEndsWhenItsWorkIsDone) {
  WriteFile(files + "/crumble.txt", "apple crumble");
  {
    TLibraries set(false);
    set.LoadDefinitions();
    set.LoadSelection();
    ASSERT_TRUE(set.FindById(kLibraryCustom)->AddFolderItem(platform::Utf8ToWide(files), kScanSizes, true));
    ASSERT_TRUE(set.SaveSelection());
  }
  SetRunSwitch("/SCHEDULED_BACKUP");
  // The start-up of a window that is never shown (a scheduled run unless `argument` says
  // otherwise); `beforeScan` runs once the set and its contents are known, so it comes before
  // the backup the scan's end lets start.
  auto runHidden = [&](const std::function<void()>& beforeScan,
                       const std::string& argument = "/SCHEDULED_BACKUP") {
    window = std::make_unique<TFormMain>(argument, &dialogs);
    window->LoggedInStart(false, false, 0);
    ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->SetKnown() && window->ContentsLoaded(); },
                                    std::chrono::seconds(30)));
    beforeScan();
    window->StartInitialScan();
  };
  // The service refuses to begin the job (a proxy wants credentials, which no retry mends): the
  // backup ends with an error, which a window on screen would ask about.
  WriteText(kCU, kAppKey, regname::kScheduleEnabled, "1");
  LoadSettings();
  runHidden([&] { ASSERT_TRUE(service.SetFault("fail-status", 407)); });
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->Terminating() || window->Outcome().Pending; },
                                  std::chrono::seconds(60)));
  EXPECT_FALSE(window->Outcome().ErrorText.empty());
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->Terminating(); }));
  EXPECT_TRUE(boxes.asked.empty());
  EXPECT_FALSE(window->isVisible());
  // Backups switched off since the run was started: nothing to do, so it ends at once.
  WriteText(kCU, kAppKey, regname::kScheduleEnabled, "0");
  LoadSettings();
  runHidden([] {});
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->Terminating(); }));
  EXPECT_FALSE(window->isVisible());
  // A run a person started, whose window is not on screen yet (the setup wizard is in front of
  // it), is theirs: it stays.
  SetRunSwitch(std::string());
  runHidden([] {}, std::string());
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return window->StartActionsDone(); }));
  for (int i = 0; i < 3; ++i) window->PollEvents();
  EXPECT_FALSE(window->Terminating());
}

TEST(MainWindowPages, TheBandPlaysOnceThenLoopsAndTheCurrentPageIsNotShownAgain) {
  const std::pair<int, int> frames[] = {{0, 0}, {49, 49}, {97, 97}, {98, 49}, {146, 97}, {147, 49}, {195, 97}};
  for (const auto& [counter, frame] : frames) EXPECT_EQ(TFormTabs::FrameIndex(counter), frame) << counter;

  bwtest::QtApp();
  TScopedQtDispatcher dispatcher;
  TFormMain window("", nullptr);
  TFormTabs& tabs = window.Tabs();
  EXPECT_EQ(tabs.CurrentPage(), kViewBackup);
  // Every library row of the backup tree carries its library's icon.
  int libraryRows = 0;
  for (QTreeWidgetItemIterator it(tabs.LibraryTree); *it; ++it) {
    if (!(*it)->parent()) continue;  // "All"
    ++libraryRows;
    EXPECT_FALSE((*it)->icon(0).isNull()) << (*it)->text(0).toStdString();
  }
  EXPECT_GE(libraryRows, 7);
  // Kept on top of other windows until it is first shown, then an ordinary window.
  EXPECT_TRUE(window.KeptOnTop());
  window.show();
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return !window.KeptOnTop(); }));
  window.hide();
  tabs.ShowPage(kViewBackupRunning);
  EXPECT_TRUE(tabs.AnimationRunning());
  for (int i = 0; i < 5; ++i) tabs.AnimationTick();  // hidden window: nothing drawn, still counted
  EXPECT_EQ(tabs.FrameCounter(), 5);
  tabs.ShowPage(kViewBackupRunning);
  EXPECT_EQ(tabs.FrameCounter(), 5);
  tabs.ShowPage(kViewBackup);
  EXPECT_FALSE(tabs.AnimationRunning());
  EXPECT_EQ(tabs.FrameCounter(), 0);
}

TEST(MainWindowPages, HelpWithoutABrowserSaysWhichAddressToOpen) {
  bwtest::QtApp();
  TScopedQtDispatcher dispatcher;
  TScriptedBoxes boxes;
  SetMessageBoxPresenter(&boxes);
  const std::string dir = bwtest::MakeTempDir("opener");
  bwtest::ScopedEnv noOpener(platform::kOpenHookVariable, (dir + "/no-such-opener").c_str());
  TFormMain window("", nullptr);
  auto* help = window.findChild<QPushButton*>(QStringLiteral("ButtonHelp"));
  ASSERT_NE(help, nullptr);
  help->click();
  SetMessageBoxPresenter(nullptr);
  ASSERT_EQ(boxes.asked.size(), 1u);
  const std::string address = BWServer().ExpandUrlMacros(Settings().HelpUrl);
  EXPECT_NE(platform::WideToUtf8(boxes.asked[0]).find(platform::WideToUtf8(HtmlEscape(platform::Utf8ToWide(address)))),
            std::string::npos)
      << platform::WideToUtf8(boxes.asked[0]);
}

}  // namespace
