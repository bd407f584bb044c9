// The restore's dialogs offscreen: the conflict and missing-drive questions answering a real
// restore against the reference service (the desktop dialogs behind the restore job's host),
// the conflict dialog's hover highlight, the missing drive's OK rule and list toggle, and the
// restore options' folder checks.

#include "ui/restore_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/dispatcher.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "mainwin/dialog_rules.h"
#include "restore/restore_options.h"
#include "restore/restore_thread.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/upload_thread.h"
#include "support/md5.h"
#include "support/stream_writer.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/logged_in_session.h"
#include "tests/fakes/qt_test_env.h"
#include "tests/fakes/service_fixture.h"
#include "ui/folder_browser.h"
#include "ui/main_dialogs.h"
#include "ui/qt_dispatcher.h"
#include "ui/qt_text.h"

namespace fs = std::filesystem;

namespace {

// The account that SetUp creates on the test service and logs the session into.
constexpr const char* kLogin = "dialogs@example.test";
constexpr const char16_t* kPassword = u"pass word";

// Parent folders are created first, and the file is truncated, so rewriting a file replaces its
// whole content.
void WriteAll(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Returns the bytes unchanged; a file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The restore job's host as the main window is one: its questions go to the desktop dialogs.
struct TDialogHost : TJobHost {
  // Stands in for the main window as the job's host: both questions go straight to the desktop
  // dialogs, and each dialog's int answer goes back to the restore job unchanged.
  explicit TDialogHost(TMainDialogs& d) : dialogs(d) {}
  int AskConflict(const TRestoreConflict& question) override { return dialogs.AskRestoreConflict(question); }
  int AskMissingDrive(WideString& path, const std::vector<WideString>& files, int64_t size) override {
    return dialogs.AskMissingDrive(path, files, size);
  }
  TMainDialogs& dialogs;
};

// Installs the server libraries in its constructor. As the fixture's first member it runs before
// the dispatcher, service and session are built, because members are initialized in declaration
// order.
struct TInstallContents {
  TInstallContents() { InstallServerLibraries(); }
};

class RestoreDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables are removed from the environment so that no proxy setting sits between the
    // session and the local service.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    bwtest::QtApp();
    // The API address must point at the service before the account is created and the session logs
    // in.
    WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    ASSERT_TRUE(service.CreateAccount(kLogin, platform::WideToUtf8(kPassword)));
    ASSERT_NO_FATAL_FAILURE(bwtest::LogInWithSet(session, kLogin, kPassword));
    // Each test restores into its own fresh temporary folder.
    source = bwtest::MakeTempDir("orig");
  }
  void TearDown() override { bwtest::CancelModalAnswers(); }

  // Asserts that the call exists, pumps the event loop for up to 60 s until it finishes, and
  // requires the status "OK". An ASSERT here returns only from this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  template <class T>
  void Wait(T& call) {
    ASSERT_TRUE(call);
    ASSERT_TRUE(bwtest::QtWaitUntil([&] { return call->IsFinished(); }, std::chrono::seconds(60)));
    ASSERT_EQ(platform::WideToUtf8(call->Status()), "OK");
  }

  // Stores `content` under `serverPath` (its folders first), then reloads the listing with
  // everything selected for restore.
  void Store(const std::vector<std::pair<WideString, std::string>>& files) {
    // All the files go up within one backup job: begin, folder records, uploads, then end.
    auto begin = session.RequestBeginBackupJob("", false);
    ASSERT_NO_FATAL_FAILURE(Wait(begin));
    for (const auto& [serverPath, content] : files) {
      // Example: for "CUSTOM[E]:\\x\\y.txt" the chain is "CUSTOM[E]:" and then "CUSTOM[E]:\\x";
      // only backslashes before the name add a folder, so the file itself is never a member of the
      // chain.
      const size_t rootEnd = serverPath.find(u":\\");
      std::vector<WideString> chain{serverPath.substr(0, rootEnd + 1)};
      for (size_t i = rootEnd + 2; i < serverPath.size(); ++i)
        if (serverPath[i] == u'\\') chain.push_back(serverPath.substr(0, i));
      for (const WideString& folder : chain) {
        // The set persists across calls within one test, so each folder record is sent only once.
        if (!folders.insert(folder).second) continue;
        auto dir = session.RequestDirRecord("", true, 0x80010, 45000.0, folder, false);
        ASSERT_NO_FATAL_FAILURE(Wait(dir));
      }
      // Each file is staged in a fresh temporary folder, and its MD5 and size are taken from the
      // content string.
      const std::string staged = bwtest::MakeTempDir("stage") + "/f";
      WriteAll(staged, content);
      TFileStream stream(staged, TFileStream::TMode::Read);
      auto upload = RequestUpload(session, "", stream, false, nullptr, 0x20, 45000.5, 45000.5, MD5Text(content),
                                  static_cast<int64_t>(content.size()), serverPath);
      ASSERT_NO_FATAL_FAILURE(Wait(upload));
    }
    auto end = session.RequestEndBackupJob("", 0, false);
    ASSERT_NO_FATAL_FAILURE(Wait(end));
    // The contents are marked as not loaded so that the listing is fetched again, this time with
    // the new uploads.
    session.SetContentsLoaded(false);
    auto listing = session.RequestBackupContents("", u"", false, false);
    ASSERT_NO_FATAL_FAILURE(Wait(listing));
    TServerLibraries& set = *ServerLibrariesOf(session);
    // Every library is set to All and then recounted, so the restore takes every stored file.
    for (int i = 0; i < set.Count(); ++i) set.Item(i).State = TSelectionState::All;
    set.RecountAll();
  }

  // Maps a name under the source folder to the "CUSTOM" server path, so Store places the file
  // where the restore's original destination puts it back.
  WideString LocalPath(const std::string& name) { return ToServerPath("CUSTOM", platform::Utf8ToWide(source + "/" + name)); }

  // One whole restore job with the conflict rule "ask", the files to their original places.
  TThreadPtr<TBWRestoreThread> Restore() {
    // Set by the job's finish callback; the wait allows 90 s, and the job is returned so the test
    // holds on to the thread object.
    bool done = false;
    TRestoreOptions options;
    options.Host = &host;
    // The "ask" rule with the original destination means every local file that already exists
    // raises the conflict dialog.
    options.Overrides.Conflict = restore_rule::kAsk;
    options.Overrides.Dest = restore_dest::kOriginal;
    auto job = MakeThread<TBWRestoreThread>(session, *ServerLibrariesOf(session), [&](TBWThread&) { done = true; },
                                            options);
    EXPECT_TRUE(bwtest::QtWaitUntil([&] { return done; }, std::chrono::seconds(90)));
    return job;
  }

  // The member order sets the construction order: libraries, dispatcher, service, session, then
  // the dialogs and the host that uses them.
  TInstallContents install;
  TScopedQtDispatcher dispatcher;
  bwtest::TServiceFixture service{{"--quiet"}};
  TBWServer session;
  TDesktopDialogs dialogs;
  TDialogHost host{dialogs};
  std::set<WideString> folders;
  std::string source;
};

TEST_F(RestoreDialogs, TheConflictDialogAnswersTheRestoreJob) {
  ASSERT_NO_FATAL_FAILURE(Store({{LocalPath("a.txt"), "stored a"}, {LocalPath("b.txt"), "stored b"}}));
  WriteAll(source + "/a.txt", "local a");
  WriteAll(source + "/b.txt", "local b");

  // "Don't restore" with the repeat box: asked once, both local files stay.
  int asked = 0;
  // A single queued answer: the "for all" tick makes the skip cover the second file too, so asked
  // stays at 1.
  bwtest::WhenModalShown([&](QWidget* modal) {
    ++asked;
    auto* ask = dynamic_cast<TFormRestoreAsk*>(modal);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->windowTitle(), QStringLiteral("Restore File"));
    ask->CheckForAll()->setChecked(true);
    QTest::mouseClick(ask->AreaSkip(), Qt::LeftButton);
  });
  auto skipped = Restore();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ReadAll(source + "/a.txt"), "local a");
  EXPECT_EQ(ReadAll(source + "/b.txt"), "local b");

  // "Restore and replace" for one file, "keep the actual file" for the other, one at a time.
  std::vector<QString> shownNames;
  // Builds one answer per dialog. Two are queued, and the file order is not fixed, so the names
  // shown are recorded and the first one counts as replaced.
  auto answer = [&](bool replace) {
    return [&, replace](QWidget* modal) {
      auto* ask = dynamic_cast<TFormRestoreAsk*>(modal);
      ASSERT_NE(ask, nullptr);
      shownNames.push_back(ask->findChild<QLabel*>(QStringLiteral("LabelRestoredName"))->text());
      QTest::mouseClick(replace ? ask->AreaReplace() : ask->AreaKeepBoth(), Qt::LeftButton);
    };
  };
  bwtest::WhenModalShown(answer(true));
  bwtest::WhenModalShown(answer(false));
  auto mixed = Restore();
  ASSERT_EQ(shownNames.size(), 2u);
  // Example: if the first dialog named b.txt, then replaced is b.txt and kept is a.txt, so b.txt
  // holds "stored b" and a.txt holds "local a".
  const std::string replaced = shownNames[0] == QStringLiteral("a.txt") ? "a.txt" : "b.txt";
  const std::string kept = replaced == "a.txt" ? "b.txt" : "a.txt";
  EXPECT_EQ(ReadAll(source + "/" + replaced), "stored " + replaced.substr(0, 1));
  EXPECT_EQ(ReadAll(source + "/" + kept), "local " + kept.substr(0, 1));
  EXPECT_EQ(fs::directory_iterator(source) == fs::directory_iterator(), false);
  // Keep-both writes the stored copy under a new name, so exactly one file in the folder holds the
  // kept file's stored content.
  int restoredCopies = 0;
  for (const auto& entry : fs::directory_iterator(source))
    if (ReadAll(entry.path().string()) == "stored " + kept.substr(0, 1)) ++restoredCopies;
  EXPECT_EQ(restoredCopies, 1);  // the renamed copy beside the kept file

  // Cancel stops the whole restore: nothing more is asked or written.
  WriteAll(source + "/" + replaced, "changed again");
  asked = 0;
  bwtest::WhenModalShown([&](QWidget* modal) {
    ++asked;
    static_cast<TFormRestoreAsk*>(modal)->ButtonCancel()->click();
  });
  auto cancelled = Restore();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ReadAll(source + "/" + replaced), "changed again");
}

TEST_F(RestoreDialogs, TheMissingDriveDialogRemapsOrSkipsTheDrive) {
  // Files backed up from drive E: of another computer: "/E" does not exist here.
  ASSERT_NO_FATAL_FAILURE(Store({{u"CUSTOM[E]:\\x\\y.txt", "from E"}, {u"CUSTOM[E]:\\z.txt", "also E"}}));
  // The stored paths use drive E, so the root dialog path is "/E", which must not exist on this
  // machine.
  ASSERT_FALSE(fs::exists("/E"));
  const std::string elsewhere = bwtest::MakeTempDir("drive");

  int shown = 0;
  // One answer remaps the whole drive: the dialog starts on "/E" with OK disabled, names "E:", and
  // counts and lists both files; once the edit names an existing folder, OK is enabled.
  bwtest::WhenModalShown([&](QWidget* modal) {
    ++shown;
    auto* dlg = dynamic_cast<TRemovableDeviceDlg*>(modal);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->EditPath()->text(), QStringLiteral("/E"));
    EXPECT_FALSE(dlg->ButtonOK()->isEnabled());  // "/E" is not a folder here
    EXPECT_NE(dlg->findChild<QLabel*>(QStringLiteral("LabelMessage"))->text().indexOf(QStringLiteral("\"E:\"")), -1);
    EXPECT_EQ(dlg->findChild<QLabel*>(QStringLiteral("LabelCountValue"))->text(), QStringLiteral("2"));
    EXPECT_EQ(dlg->ListFiles()->toPlainText().split(QLatin1Char('\n')).size(), 2);
    dlg->EditPath()->setText(QString::fromStdString(elsewhere));
    ASSERT_TRUE(dlg->ButtonOK()->isEnabled());
    dlg->ButtonOK()->click();
  });
  auto remapped = Restore();
  EXPECT_EQ(shown, 1);
  // Both files land under the new folder with their subfolders, so y.txt is under x.
  EXPECT_EQ(ReadAll(elsewhere + "/x/y.txt"), "from E");
  EXPECT_EQ(ReadAll(elsewhere + "/z.txt"), "also E");

  // "Skip" leaves out the file asked about; the next file on that drive asks again. Nothing is
  // made at the top of the tree.
  shown = 0;
  // Two skip answers are queued, one per file, because a skip covers only the file asked about.
  for (int i = 0; i < 2; ++i) {
    bwtest::WhenModalShown([&](QWidget* modal) {
      ++shown;
      static_cast<TRemovableDeviceDlg*>(modal)->ButtonSkip()->click();
    });
  }
  auto skipped = Restore();
  EXPECT_EQ(shown, 2);
  EXPECT_FALSE(fs::exists("/E"));
  bwtest::CancelModalAnswers();
}

TEST(RestoreDialogsAlone, TheMissingDriveOkRuleAndTheListToggle) {
  bwtest::QtApp();
  const std::string dir = bwtest::MakeTempDir("dev");
  WriteAll(dir + "/plain.txt", "x");
  // A device dialog for root /media/usb with one file and a size of 2048; it opens at the height
  // without the list.
  TRemovableDeviceDlg dlg(nullptr, u"/media/usb", {u"/media/usb/a.txt"}, 2048);
  EXPECT_EQ(dlg.height(), TRemovableDeviceDlg::kHeight);
  struct Case { std::string text; bool ok; };
  // OK is enabled only for an existing folder, with or without a trailing slash; a plain file, a
  // missing path or an empty edit is refused.
  for (const Case& c : {Case{dir, true}, Case{dir + "/", true}, Case{dir + "/plain.txt", false},
                        Case{dir + "/missing", false}, Case{"", false}}) {
    dlg.EditPath()->setText(QString::fromStdString(c.text));
    EXPECT_EQ(dlg.ButtonOK()->isEnabled(), c.ok) << c.text;
  }
  dlg.EditPath()->setText(QString::fromStdString(dir + "//"));
  // A doubled trailing slash collapses to a single one in ChosenPath.
  EXPECT_EQ(dlg.ChosenPath(), platform::Utf8ToWide(dir + "/"));

  EXPECT_FALSE(dlg.ListShown());
  // The toggle switches both the height, between the two constants, and the button caption.
  dlg.ButtonViewList()->click();
  EXPECT_TRUE(dlg.ListShown());
  EXPECT_EQ(dlg.height(), TRemovableDeviceDlg::kHeightWithList);
  EXPECT_EQ(dlg.ButtonViewList()->text(), QStringLiteral("Hide list of files"));
  dlg.ButtonViewList()->click();
  EXPECT_FALSE(dlg.ListShown());
  EXPECT_EQ(dlg.height(), TRemovableDeviceDlg::kHeight);
  EXPECT_EQ(dlg.ButtonViewList()->text(), QStringLiteral("View list of files"));
}

TEST(RestoreDialogsAlone, TheMissingPlaceIsNamedAsTheUserKnowsIt) {
  bwtest::QtApp();
  struct Case { WideString root; QString named; };
  // A root of one letter came from a drive of a Windows computer; any other is a folder.
  for (const Case& c : {Case{u"/E", QStringLiteral("\"E:\"")}, Case{u"/d", QStringLiteral("\"D:\"")},
                        Case{u"/media", QStringLiteral("\"/media\"")}, Case{u"//nas/photos", QStringLiteral("\"//nas/photos\"")}}) {
    TRemovableDeviceDlg dlg(nullptr, c.root, {c.root + u"/a.txt"}, 1);
    const QString text = dlg.findChild<QLabel*>(QStringLiteral("LabelMessage"))->text();
    EXPECT_TRUE(text.contains(QStringLiteral("location of some files, ") + c.named + QStringLiteral(", is not on this computer")))
        << text.toStdString();
  }
}

TEST(RestoreDialogsAlone, TheAreaUnderTheMouseIsHighlightedWhileTheDialogIsActive) {
  bwtest::QtApp();
  TRestoreConflict question;
  question.RestoredPath = u"/home/u/a.txt";
  question.ExistingPath = u"/home/u/a.txt";
  question.NewName = u"a (2).txt";
  TFormRestoreAsk ask(nullptr, question);
  ask.show();
  const QPoint overSkip = ask.AreaSkip()->mapToGlobal(ask.AreaSkip()->rect().center());
  // Update takes a global point and whether the dialog is active: only the area under the point is
  // highlighted, and none is while the dialog is inactive.
  ask.Highlighter()->Update(overSkip, true);
  EXPECT_TRUE(ask.AreaSkip()->Highlighted());
  EXPECT_FALSE(ask.AreaReplace()->Highlighted());
  ask.Highlighter()->Update(ask.AreaKeepBoth()->mapToGlobal(QPoint(2, 2)), true);
  EXPECT_FALSE(ask.AreaSkip()->Highlighted());
  EXPECT_TRUE(ask.AreaKeepBoth()->Highlighted());
  ask.Highlighter()->Update(overSkip, false);  // another window is active
  EXPECT_FALSE(ask.AreaSkip()->Highlighted());
  EXPECT_FALSE(ask.AreaKeepBoth()->Highlighted());
  // Escape is the cancel result, which stops the restore.
  QTest::keyClick(&ask, Qt::Key_Escape);
  EXPECT_EQ(ask.result(), kModalCancel);
}

// A browser that answers from a script.
struct TScriptedBrowser : TFolderBrowser {
  // Records every title it is asked with; an empty answer acts as a cancelled browse, returning
  // false and leaving the path untouched.
  bool Browse(const WideString& title, WideString& path, QWidget*) override {
    titles.push_back(title);
    if (answer.empty()) return false;
    path = answer;
    return true;
  }
  WideString answer;
  std::vector<WideString> titles;
};

TEST(RestoreDialogsAlone, ThePhotoChoiceNeverMadeIsTheAccount) {
  bwtest::QtApp();
  // With the stored choice deleted, the dialog defaults to restoring the plug-in's files to the
  // account.
  DeleteValue(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreToFbAccount);
  TFormRestoreDialog dlg(nullptr, true);
  EXPECT_TRUE(dlg.PluginToAccount()->isChecked());
}

TEST(RestoreDialogsAlone, RestoreOptionsCheckOnlyTheFoldersInUseAndStoreTheChoice) {
  bwtest::QtApp();
  const std::string dir = bwtest::MakeTempDir("to");
  // The stored choices: destination 0, conflict rule 3, folders for both destinations that do not
  // exist, and the plug-in set to a folder (0).
  WriteNumber(THive::CurrentUser, kAppKey, regname::kRestoreDest, 0);
  WriteNumber(THive::CurrentUser, kAppKey, regname::kRestoreConflict, 3);
  WriteText(THive::CurrentUser, kAppKey, regname::kRestoreDestPath, dir + "/gone");
  WriteText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, dir + "/gone too");
  WriteNumber(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreToFbAccount, 0);
  TScriptedBrowser browser;
  SetFolderBrowser(&browser);

  {
    // The original folders: the disabled edit may name anything.
    TFormRestoreDialog dlg(nullptr, false);
    EXPECT_FALSE(dlg.PluginPanel()->isVisibleTo(&dlg));
    // Without the plug-in, its panel stays hidden and the dialog uses the shorter height.
    EXPECT_EQ(dlg.height(), TFormRestoreDialog::kHeightWithoutPlugin);
    EXPECT_TRUE(dlg.ConflictButton(3)->isChecked());
    EXPECT_FALSE(dlg.EditDestination()->isEnabled());
    EXPECT_FALSE(dlg.ButtonBrowse()->isEnabled());
    dlg.ConflictButton(0)->setChecked(true);
    dlg.ButtonOK()->click();
    EXPECT_EQ(dlg.result(), kModalOk);
    // Starts at 9 so that a read that fails cannot pass as the stored 0.
    uint32_t conflict = 9;
    ReadNumber(THive::CurrentUser, kAppKey, regname::kRestoreConflict, conflict);
    EXPECT_EQ(conflict, 0u);
  }
  {
    // A selected folder that is missing is refused; the plug-in's missing folder wins the focus.
    TFormRestoreDialog dlg(nullptr, true);
    EXPECT_TRUE(dlg.PluginPanel()->isVisibleTo(&dlg));
    EXPECT_TRUE(dlg.PluginToFolder()->isChecked());
    // Destination 1 enables the edit, whose stored folder does not exist, just like the plug-in's
    // folder.
    dlg.DestinationButton(1)->setChecked(true);
    EXPECT_TRUE(dlg.EditDestination()->isEnabled());
    dlg.show();
    int boxes = 0;
    bwtest::WhenModalShown([&](QWidget* modal) {
      ++boxes;
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), QStringLiteral("The selected folder does not exist. Please select an existing destination folder!"));
      EXPECT_EQ(box->icon(), QMessageBox::Critical);
      box->accept();
    });
    dlg.ButtonOK()->click();
    // Both folders are missing, yet only one error box appears, and the dialog stays open.
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.focusWidget(), dlg.EditPluginFolder());

    // "Browse..." fills the edits from the browser, titled for each.
    browser.answer = platform::Utf8ToWide(dir);
    dlg.ButtonBrowse()->click();
    dlg.ButtonPluginBrowse()->click();
    // The words under the folder follow the rule and the folder.
    EXPECT_EQ(dlg.LabelWhere()->text(),
              QString::fromStdString("Files go below " + dir + ", each with its whole original path."));
    dlg.DestinationButton(2)->setChecked(true);
    EXPECT_EQ(dlg.LabelWhere()->text(),
              QString::fromStdString("Files go straight into " + dir + ", without their folders."));
    dlg.DestinationButton(1)->setChecked(true);
    ASSERT_EQ(browser.titles.size(), 2u);
    EXPECT_EQ(browser.titles[0], u"Select destination folder for restoration.");
    EXPECT_EQ(browser.titles[1], u"Select destination folder for Facebook restoration.");
    // With both folders existing, OK is accepted; after the reload, the settings show destination
    // 1 and the folder, and the plug-in folder is stored under its own key.
    dlg.ButtonOK()->click();
    EXPECT_EQ(dlg.result(), kModalOk);
    LoadSettings();
    EXPECT_EQ(Settings().RestoreDest, 1);
    EXPECT_EQ(Settings().RestoreDestPath, platform::Utf8ToWide(dir));
    std::string pluginDir;
    ReadText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, pluginDir);
    EXPECT_EQ(pluginDir, dir);
  }
  // The browser is a local object, so it is unregistered before it goes out of scope.
  SetFolderBrowser(nullptr);
}

}  // namespace
