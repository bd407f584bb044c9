/*
 * Registers named sample dialogs for the screen-picture script. Each entry is a factory that
 * builds a dialog without a parent, fills it with fixed sample data and sets it to a chosen state
 * before returning it. Shared samples come from function-local statics filled on first use, so
 * every screen that asks for the backup sets or the library set gets the same objects. The folder
 * and file trees read on a worker, so their screens pump events with a time limit until the lists
 * are read.
 */
#include "ui/dialog_screens.h"

#include <QDir>
#include <QPushButton>
#include <QRadioButton>

#include "core/date_time.h"
#include "selection/libraries.h"
#include "selection/server_libraries.h"
#include "server/backup_set_thread.h"
#include "server/bw_server.h"
#include "ui/form_backup_set.h"
#include "ui/restore_dialogs.h"
#include "ui/schedule_dialog.h"
#include "ui/screens.h"
#include "ui/selection_dialogs.h"
#include "ui/select_folder_dialog.h"
#include "ui/select_files_dialog.h"
#include "ui/file_list.h"
#include "ui/file_tree.h"
#include "shelltree/file_node.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

namespace {

// Seconds and milliseconds are zero; the success flag of TryEncodeDateTime is not checked, and
// value starts at 0.
TDateTime At(int year, int month, int day, int hour, int minute) {
  TDateTime value = 0;
  TryEncodeDateTime(year, month, day, hour, minute, 0, 0, value);
  return value;
}

// A session with three sets, as an account used from two computers lists them.
TBWServer& SessionWithSets() {
  // The flag below adds the three sets only once per process, however many screens call this.
  static TBWServer session;
  static bool filled = false;
  if (!filled) {
    filled = true;
    TBWBackupSet office;
    office.Id = "101";
    office.Host = u"ANN-OFFICE";
    office.User = u"ann";
    office.Size = 7'340'032'000;
    office.NFiles = 18'204;
    office.LastBackup = At(2026, 12, 11, 18, 30);
    session.AddBackupSet(office);
    TBWBackupSet laptop;
    laptop.Id = "102";
    laptop.Host = u"ann-laptop";
    laptop.User = u"ann";
    laptop.Size = 1'288'490'189;
    laptop.NFiles = 3'512;
    laptop.LastBackup = At(2026, 11, 2, 9, 5);
    session.AddBackupSet(laptop);
    TBWBackupSet old;
    old.Id = "103";
    old.Host = u"FAMILY-PC";
    old.User = u"kids";
    // The third set has size zero and no file count or last backup, so the samples include an
    // empty set beside two filled ones.
    old.Size = 0;
    session.AddBackupSet(old);
  }
  return session;
}

TLibraries& ScreenLibraries() {
  // Loaded only on the first call, then shared by every screen that needs a library set.
  static TLibraries set(false);
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    set.LoadDefinitions();
    set.LoadSelection();
  }
  return set;
}

}  // namespace

void AddDialogScreens(TScreenList& screens) {
  screens.Add("TFormRestoreAsk", [] {
    TRestoreConflict q;
    q.RestoredPath = u"/home/ann/Documents/Taxes 2025/return-final.pdf";
    // The existing file sits at the same path as the restored one, which makes this a conflict;
    // its size and date differ from the restored file's, so each column shows two distinct values.
    q.ExistingPath = q.RestoredPath;
    q.NewName = u"return-final (2).pdf";
    q.RestoredSize = 482'311;
    q.RestoredDate = At(2026, 4, 14, 22, 41);
    q.ExistingSize = 501'877;
    q.ExistingDate = At(2026, 5, 2, 8, 3);
    auto dialog = std::make_unique<TFormRestoreAsk>(nullptr, q);
    dialog->AreaSkip()->SetHighlighted(true);  // the area under the mouse
    return dialog;
  });
  // Captured by value in both removable-device factories, so the vector is still there when a
  // factory runs after this function has returned.
  const std::vector<WideString> files = {u"/E/Photos/2019/beach-001.jpg", u"/E/Photos/2019/beach-002.jpg",
                                         u"/E/Photos/2019/beach-003.jpg", u"/E/Work/plan.odt",
                                         u"/E/Work/budget.ods"};
  screens.Add("TRemovableDeviceDlg", [files] {
    return std::make_unique<TRemovableDeviceDlg>(nullptr, u"/E", files, 23'456'789);
  });
  screens.Add("TRemovableDeviceDlg-list", [files] {
    auto dialog = std::make_unique<TRemovableDeviceDlg>(nullptr, u"/E", files, 23'456'789);
    // A real click runs the button's handler, so the dialog is in the state the user reaches by
    // pressing it.
    dialog->ButtonViewList()->click();
    return dialog;
  });
  screens.Add("TFormRestoreDialog", [] { return std::make_unique<TFormRestoreDialog>(nullptr, false); });
  screens.Add("TFormRestoreDialog-plugin", [] {
    auto dialog = std::make_unique<TFormRestoreDialog>(nullptr, true);
    dialog->DestinationButton(1)->setChecked(true);
    return dialog;
  });
  screens.Add("TFormBackupDialog", [] {
    auto dialog = std::make_unique<TFormBackupDialog>(nullptr);
    dialog->TypeButton(1)->setChecked(true);
    return dialog;
  });
  screens.Add("TFormBackupSet", [] {
    auto dialog = std::make_unique<TFormBackupSet>(nullptr, SessionWithSets(), kSetDialogAuto);
    dialog->SelectChoice(false);
    return dialog;
  });
  screens.Add("TFormBackupSet-choose", [] {
    return std::make_unique<TFormBackupSet>(nullptr, SessionWithSets(), kSetDialogChoose);
  });
  screens.Add("TFormSelectBackup", [] {
    auto dialog = std::make_unique<TFormSelectBackup>(nullptr, ScreenLibraries(), nullptr);
    // A folder of the screens' sample home, as "Add Folder" puts it in the custom files.
    const QString folder = QDir::homePath() + QStringLiteral("/Volunteering/Garden club");
    // Added only when the sample folder exists in the current home; otherwise the dialog keeps its
    // default custom files.
    if (QDir(folder).exists()) dialog->AddCustomPaths({folder.toStdU16String()}, true);
    dialog->ButtonAddFiles()->setVisible(true);
    dialog->ButtonAddFolder()->setVisible(true);
    return dialog;
  });
  screens.Add("TFormSelectFolder", [] {
    auto dialog = std::make_unique<TFormSelectFolder>(nullptr);
    // The tree reads its roots on a worker: wait for them (a second at most), then pick the
    // sample folder of the screens' home.
    TFileTree& tree = *dialog->Tree();
    const std::string home = QDir::homePath().toStdString();
    QElapsedTimer clock;
    clock.start();
    while (!tree.FindNode(home) && clock.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Selecting a path can start more reading, so a second wait runs while the tree is busy.
    tree.SelectPath(QDir::homePath().toStdU16String() + u"/Volunteering");
    clock.restart();
    while (tree.Busy() && clock.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return dialog;
  });
  screens.Add("TFormSelectFiles", [] {
    auto dialog = std::make_unique<TFormSelectFiles>(nullptr);
    TFileTree& tree = *dialog->Tree();
    QElapsedTimer clock;
    clock.start();
    while (!tree.FindNode(QDir::homePath().toStdString()) && clock.elapsed() < 1000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    tree.SelectPath(QDir::homePath().toStdU16String() + u"/Volunteering/Garden club");
    clock.restart();
    // The file list also fills on a worker after the selection. This wait allows two seconds and
    // also holds until at least one row is present.
    while ((tree.Busy() || dialog->List()->Busy() || dialog->List()->Count() == 0) && clock.elapsed() < 2000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Two files chosen: the folder's box shows the mix.
    for (int i = 0; i < dialog->List()->Count() && i < 2; ++i) dialog->List()->SetChecked(dialog->List()->Item(i), true);
    // The current folder's box in the tree takes the list's summary: two of several files checked
    // gives Mixed.
    if (TFileNode* node = tree.CurrentNode()) tree.SetCheckState(node, dialog->List()->CheckSummary());
    return dialog;
  });
  screens.Add("TFormSelectRestore", [] {
    TBWServer& session = SessionWithSets();
    // The contents come from BWServer() rather than from the sample session; when there are none,
    // the factory returns a null widget pointer. The session holds three sets, so front() is the
    // first of them.
    TServerLibraries* contents = ServerLibrariesOf(BWServer());
    if (!contents) return std::unique_ptr<QWidget>();
    return std::unique_ptr<QWidget>(std::make_unique<TFormSelectRestore>(
        nullptr, *contents, session.BackupSetInfoText(session.BackupSets().front())));
  });
}
