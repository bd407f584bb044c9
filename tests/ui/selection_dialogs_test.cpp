// The selection dialogs and the backup-set dialog offscreen: cancelling "Files to be backed up"
// after adding a folder leaves the saved selection as it was, "OK" keeps it; the backup-set
// dialog in choose mode and in its two-choice mode against the reference service.

#include "ui/selection_dialogs.h"

#include <QTreeView>
#include <cstdlib>

#include "platform/text.h"
#include "shelltree/file_node.h"
#include "ui/file_tree.h"
#include "ui/select_folder_dialog.h"
#include "ui/select_files_dialog.h"
#include "ui/file_list.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>

#include "core/dispatcher.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "mainwin/dialog_rules.h"
#include "selection/libraries.h"
#include "selection/server_libraries.h"
#include "server/api_threads.h"
#include "server/backup_set_thread.h"
#include "server/bw_server.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/logged_in_session.h"
#include "tests/fakes/qt_test_env.h"
#include "tests/fakes/service_fixture.h"
#include "ui/form_backup_set.h"
#include "ui/main_dialogs.h"
#include "ui/qt_dispatcher.h"

namespace {

// True only when the set has a custom library and the path is one of its items or one of its
// custom folders; false when there is no custom library.
bool CustomHolds(TLibraries& set, const WideString& path) {
  TLibrary* custom = set.FindById(kLibraryCustom);
  return custom && (custom->Items.Find(path) != nullptr || custom->CustomFolders.count(path) > 0);
}

TEST(SelectionDialogs, CancelForgetsAnAddedFolderAndOkKeepsIt) {
  bwtest::QtApp();
  TScopedQtDispatcher dispatcher;
  // Default library settings give LoadDefinitions and LoadSelection a saved state to start from
  // and to return to on cancel.
  ASSERT_TRUE(TLibraries::WriteDefaultSettings());
  const std::string folder = bwtest::MakeTempDir("pick");
  // Two files, which is why SelectedCount is expected to be 2 once the folder is added.
  std::ofstream(folder + "/one.txt") << "one";
  std::ofstream(folder + "/two.txt") << "two";
  const WideString wide = platform::Utf8ToWide(folder);

  TLibraries set(false);
  set.LoadDefinitions();
  set.LoadSelection();
  {
    TFormSelectBackup dialog(nullptr, set, nullptr);
    // The dialog asks this lambda for the folder, so "Add folder" receives the temp folder and a
    // true answer without user input.
    dialog.AskFolder = [&](WideString& chosen) {
      chosen = wide;
      return true;
    };
    dialog.ButtonAddFolder()->click();
    // The set passed to the dialog changes at once, before either OK or Cancel.
    EXPECT_TRUE(CustomHolds(set, wide));
    // The custom library is shown with the folder checked.
    TLibrary* current = dialog.Lists().CurrentLibrary();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->Id, kLibraryCustom);
    // The item list fills asynchronously, so the test waits for the single added folder to appear
    // before reading its check state.
    ASSERT_TRUE(bwtest::QtWaitUntil([&] { return dialog.Lists().ItemList()->topLevelItemCount() == 1; }));
    EXPECT_EQ(dialog.Lists().ItemList()->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(set.SelectedCount(), 2);
    dialog.ButtonCancel()->click();
  }
  // Cancelled: the set is the saved one again, and so is a fresh read of the files.
  EXPECT_FALSE(CustomHolds(set, wide));
  // A separate set read from disk shows that nothing was written while the dialog was open.
  TLibraries fresh(false);
  fresh.LoadDefinitions();
  fresh.LoadSelection();
  EXPECT_FALSE(CustomHolds(fresh, wide));

  {
    TFormSelectBackup dialog(nullptr, set, nullptr);
    // The folder is added directly, without going through AskFolder.
    dialog.AddCustomPaths({wide}, true);
    dialog.ButtonOK()->click();
    EXPECT_EQ(dialog.result(), kModalOk);
  }
  EXPECT_TRUE(CustomHolds(set, wide));
  TLibraries saved(false);
  saved.LoadDefinitions();
  saved.LoadSelection();
  // The fresh read proves that OK saved the folder, and State All marks the custom library as
  // fully selected.
  EXPECT_TRUE(saved.FindById(kLibraryCustom)->CustomFolders.count(wide) > 0);
  EXPECT_EQ(saved.FindById(kLibraryCustom)->State, TSelectionState::All);
}

TEST(SelectionDialogs, AFolderToBackUpMustNotBeADrivesTop) {
  bwtest::QtApp();
  const std::string home = std::getenv("HOME");
  TFormSelectFolder dialog(nullptr);
  TFileTree& tree = *dialog.Tree();
  // The tree loads its nodes asynchronously, so both the root and home must exist before they can
  // be selected.
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return tree.FindNode("/") && tree.FindNode(home); }));
  EXPECT_FALSE(dialog.ButtonOK()->isEnabled());  // nothing chosen yet
  // Selecting the top of the drive leaves OK disabled.
  tree.View()->setCurrentIndex(tree.RowOf(tree.FindNode("/")));
  EXPECT_FALSE(dialog.ButtonOK()->isEnabled());
  tree.View()->setCurrentIndex(tree.RowOf(tree.FindNode(home)));
  EXPECT_TRUE(dialog.ButtonOK()->isEnabled());
  dialog.ButtonOK()->click();
  EXPECT_EQ(dialog.result(), kModalOk);
  EXPECT_EQ(dialog.Folder(), platform::Utf8ToWide(home));
  // After OK the tree reports itself cancelled.
  EXPECT_TRUE(tree.Cancelled());
}

TEST(SelectionDialogs, AFolderChosenAsTheDialogOpensLeavesHomeInSight) {
  bwtest::QtApp();
  // More folders in home than the tree has rows for; the chosen one among the first of them.
  const std::string home = std::getenv("HOME");
  // Forty folders, folder10 to folder49, make the home listing longer than the view; folder14
  // sorts fifth, after folder10 to folder13.
  for (int i = 10; i < 50; ++i) std::filesystem::create_directories(home + "/folder" + std::to_string(i));
  TFormSelectFiles dialog(nullptr);
  TFileTree& tree = *dialog.Tree();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return tree.FindNode(home) != nullptr; }));
  // The path is selected before show(), so the scrolling has to be settled as the dialog first
  // appears.
  tree.SelectPath(platform::Utf8ToWide(home + "/folder14"));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return tree.CurrentNode() && tree.CurrentNode()->Path() == home + "/folder14"; }));
  dialog.show();
  QTreeView* view = tree.View();
  const QModelIndex homeRow = tree.RowOf(tree.FindNode(home));
  const QModelIndex chosen = tree.RowOf(tree.CurrentNode());
  // Both rows' rectangles must lie inside the viewport; on failure the message gives their y
  // positions.
  EXPECT_TRUE(bwtest::QtWaitUntil([&] {
    return view->viewport()->rect().contains(view->visualRect(homeRow)) &&
           view->viewport()->rect().contains(view->visualRect(chosen));
  })) << "Home at " << view->visualRect(homeRow).y() << ", the chosen folder at " << view->visualRect(chosen).y();
  dialog.done(kModalCancel);
}

TEST(SelectionDialogs, CustomFilesKeepTheChosenPathsSortedAndCheckWholeFolders) {
  bwtest::QtApp();
  const std::string home = std::getenv("HOME");
  const std::string shown = home + "/club";
  const std::string other = home + "/choir";
  std::filesystem::create_directories(shown);
  std::filesystem::create_directories(other);
  // The files are written b first, then a, so the sorted list expected below shows that
  // ChosenPaths sorts rather than keeping creation order.
  for (const char* name : {"b.txt", "a.txt"}) std::ofstream(shown + "/" + name) << name;
  std::ofstream(other + "/song.txt") << "la";

  TFormSelectFiles dialog(nullptr);
  TFileTree& tree = *dialog.Tree();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return tree.FindNode(home) != nullptr; }));
  // Expanding home loads its children asynchronously, hence the wait for both folders.
  tree.Expand(tree.FindNode(home));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return tree.FindNode(shown) && tree.FindNode(other); }));
  tree.View()->setCurrentIndex(tree.RowOf(tree.FindNode(shown)));
  // Selecting club lists its two files; the wait also requires the list to stop being busy before
  // boxes are checked.
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return dialog.List()->Count() == 2 && !dialog.List()->Busy(); }));

  // The shown folder's box: every listed file.
  TFileNode* club = tree.FindNode(shown);
  // The node's state is set and FolderChecked is called, as a click on the folder's box would do.
  club->CheckState = TCheckState::Checked;
  dialog.FolderChecked(club);
  const auto W = [](const std::string& s) { return platform::Utf8ToWide(s); };
  EXPECT_EQ(dialog.ChosenPaths(), (std::vector<WideString>{W(shown + "/a.txt"), W(shown + "/b.txt")}));
  // Every listed file is checked, so the list's summary is Checked.
  EXPECT_EQ(dialog.List()->CheckSummary(), TCheckState::Checked);
  // Another folder's box: its files are listed without being shown.
  TFileNode* choir = tree.FindNode(other);
  choir->CheckState = TCheckState::Checked;
  dialog.FolderChecked(choir);
  // choir adds its one song.txt: 2 + 1 = 3 chosen paths.
  EXPECT_EQ(dialog.ChosenPaths().size(), 3u);
  choir->CheckState = TCheckState::Unchecked;
  dialog.FolderChecked(choir);
  // Unchecking choir removes its file again, back to 2.
  EXPECT_EQ(dialog.ChosenPaths().size(), 2u);

  dialog.ButtonOK()->click();
  EXPECT_EQ(dialog.result(), kModalOk);
  EXPECT_TRUE(dialog.List()->Cancelled());
}

// Fixture: an account with two backup sets on the reference service, and the session's list of
// sets loaded.
class BackupSetDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables are removed so requests go directly to the local service.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    bwtest::QtApp();
    // The global API address points at the fixture's service.
    WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    ASSERT_TRUE(service.CreateAccount("sets@example.test", "pass word"));
    ASSERT_NO_FATAL_FAILURE(bwtest::LogInWithSet(session, "sets@example.test", u"pass word"));
    first = session.CurrentSetId();
    // A second set, as another computer would have made it.
    ASSERT_EQ(RunBackupSetSelection(session, false, true), kSetSelectionEmpty);
    second = session.CurrentSetId();
    ASSERT_NE(first, second);
    Reload();
  }
  // Pending modal answers are cancelled so a handler from one test cannot act in the next.
  void TearDown() override { bwtest::CancelModalAnswers(); }
  void Reload() {
    // The list is cleared before the request, and the request finishes asynchronously, so the test
    // waits on IsFinished before counting the sets.
    session.ClearBackupSets();
    auto call = session.RequestBackupSets("", false, false, true, false);
    ASSERT_TRUE(bwtest::QtWaitUntil([&] { return call->IsFinished(); }));
    ASSERT_GE(session.BackupSets().size(), 2u);
  }

  TScopedQtDispatcher dispatcher;
  bwtest::TServiceFixture service{{"--quiet"}};
  TBWServer session;
  std::string first;
  std::string second;
};

TEST_F(BackupSetDialog, ChooseModeMakesTheListedSetCurrent) {
  TFormBackupSet dialog(nullptr, session, kSetDialogChoose);
  EXPECT_EQ(dialog.LabelTitle()->text(), QStringLiteral("Select backup set:"));
  // Choose mode has no panel with the two choices.
  EXPECT_EQ(dialog.PanelChoice(), nullptr);
  ASSERT_EQ(dialog.ComboSets()->count(), static_cast<int>(session.BackupSets().size()));
  // The combo holds one entry per set and starts on the first.
  EXPECT_EQ(dialog.ComboSets()->currentIndex(), 0);
  EXPECT_FALSE(dialog.LabelComputer()->text().isEmpty());
  // Neither set has been backed up, so the last backup reads "None".
  EXPECT_EQ(dialog.LabelLastBackup()->text(), QStringLiteral("None"));
  // Pick the set that is not current.
  const std::string other = session.CurrentSetId() == first ? second : first;
  // The combo is stepped until the chosen id is the other set; if none matches, the assertion
  // below fails.
  for (int i = 0; i < dialog.ComboSets()->count(); ++i) {
    dialog.ComboSets()->setCurrentIndex(i);
    if (dialog.ChosenSetId() == other) break;
  }
  ASSERT_EQ(dialog.ChosenSetId(), other);
  dialog.ButtonContinue()->click();
  EXPECT_EQ(dialog.result(), kModalYes);
  // A "yes" result maps to a set that holds files.
  EXPECT_EQ(SetSelectionFromModalResult(dialog.result()), kSetSelectionHoldsFiles);
  EXPECT_EQ(session.CurrentSetId(), other);
}

TEST_F(BackupSetDialog, TheTwoChoicesSettleWithTheService) {
  {
    // An existing set: the dialog makes it current and asks the service to continue it.
    TFormBackupSet dialog(nullptr, session, kSetDialogAuto);
    ASSERT_NE(dialog.PanelChoice(), nullptr);
    // Auto mode starts with a new set chosen.
    EXPECT_TRUE(dialog.NewSetChosen());
    // A click at (5, 5) inside the existing-set area switches the choice to the existing set.
    QTest::mouseClick(dialog.AreaExisting(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(dialog.NewSetChosen());
    const std::string chosen = dialog.ChosenSetId();
    dialog.ButtonContinue()->click();
    EXPECT_EQ(dialog.result(), kModalOk);  // the set is empty: an initial backup is due
    EXPECT_EQ(session.CurrentSetId(), chosen);
  }
  {
    // A new set: the service makes one for this computer.
    ASSERT_NO_FATAL_FAILURE(Reload());
    // The count before lets the check below require exactly one more set.
    const size_t before = session.BackupSets().size();
    TFormBackupSet dialog(nullptr, session, kSetDialogAuto);
    QTest::mouseClick(dialog.AreaNew(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(dialog.NewSetChosen());
    dialog.ButtonContinue()->click();
    EXPECT_EQ(dialog.result(), kModalOk);
    // The new current set differs from both sets made in SetUp.
    EXPECT_NE(session.CurrentSetId(), first);
    EXPECT_NE(session.CurrentSetId(), second);
    ASSERT_NO_FATAL_FAILURE(Reload());
    EXPECT_EQ(session.BackupSets().size(), before + 1);
  }
  // Through the desktop dialogs: closing the window is "cancelled" (0).
  TDesktopDialogs dialogs;
  // The modal is closed as soon as it is shown, so ChooseBackupSet returns kSetSelectionFailed.
  bwtest::WhenModalShown([](QWidget* modal) { modal->close(); });
  EXPECT_EQ(dialogs.ChooseBackupSet(session, kSetDialogChoose), kSetSelectionFailed);
}

}  // namespace
