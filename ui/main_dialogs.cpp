/*
 * Implements TDesktopDialogs by opening each dialog modally on the stack, owned by the main window
 * (or by none while it is unset), and turning its exec result into the answer TMainDialogs
 * expects. The callbacks handed to the dialogs capture the dialog or the window directly. A
 * request to change the backup set is queued on the main window rather than run inside the restore
 * selection.
 */
#include "ui/main_dialogs.h"

#include "mainwin/dialog_rules.h"
#include "selection/libraries.h"
#include "ui/form_backup_set.h"
#include "ui/restore_dialogs.h"
#include "ui/schedule_dialog.h"
#include "ui/selection_dialogs.h"
#include "ui/select_folder_dialog.h"
#include "ui/select_files_dialog.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"

#include <QMetaObject>
#include <QPushButton>

namespace {

// The photo plug-in's library; its restore choices appear only while it is loaded.
constexpr const char* kPhotoPluginId = "FCB";

// Counts as loaded exactly when Totals reports the plug-in's id. The count and size are thrown
// away, and any exception means not loaded, so the restore options still open.
bool PhotoPluginLoaded() {
  int32_t count = 0;
  int64_t size = 0;
  try {
    return InstalledPlugins().Totals(kPhotoPluginId, count, size);
  } catch (...) {
    return false;
  }
}

}  // namespace

// Without an installed handler the base class answers.
bool TDesktopDialogs::Login() { return login_ ? login_() : TMainDialogs::Login(); }

std::function<bool()> TDesktopDialogs::StopWhenTerminating() const {
  TFormMain* main = main_;
  // Without a main window the dialog gets no stop check at all.
  if (!main) return nullptr;
  return [main] { return main->Terminating(); };
}

int TDesktopDialogs::ChooseBackupSet(TBWServer& session, int mode) {
  TFormBackupSet dialog(main_, session, mode, StopWhenTerminating());
  return SetSelectionFromModalResult(dialog.exec());
}

void TDesktopDialogs::EditSchedule() {
  TFormBackupDialog dialog(main_);
  dialog.exec();
}

bool TDesktopDialogs::SelectBackupFiles(TLibraries& libraries) {
  TFormSelectBackup dialog(main_, libraries, main_ ? main_->RestoreSide() : nullptr);
  // Both pickers capture the stack dialog by reference, so they are only valid during its exec. An
  // empty folder from an OK counts as no choice.
  dialog.AskFolder = [&dialog](WideString& folder) {
    TFormSelectFolder select(&dialog);
    if (select.exec() != kModalOk) return false;
    folder = select.Folder();
    return !folder.empty();
  };
  dialog.AskFiles = [&dialog](std::vector<WideString>& paths) {
    TFormSelectFiles select(&dialog);
    if (select.exec() != kModalOk) return false;
    paths = select.ChosenPaths();
    // An OK with no chosen paths still counts as a choice.
    return true;
  };
  dialog.ButtonAddFolder()->setVisible(true);
  dialog.ButtonAddFiles()->setVisible(true);
  return dialog.exec() == kModalOk;
}

bool TDesktopDialogs::SelectRestoreFiles() {
  TServerLibraries* contents = ServerLibrariesOf(BWServer());
  if (!contents) return false;
  WideString info;
  if (const TBWBackupSet* set = BWServer().FindBackupSet(BWServer().CurrentSetId())) info = BWServer().BackupSetInfoText(*set);
  bool confirmed = false;
  bool changeSet = false;
  {
    TFormSelectRestore dialog(main_, *contents, info);
    confirmed = dialog.exec() == kModalOk;
    changeSet = dialog.ChangeSetAsked();
  }
  if (changeSet && main_) {
    // Another set: the logged-in start again, with the list of sets shown.
    TFormMain* main = main_;
    // Queued, so LoggedInStart runs later from the event loop, after this method has returned its
    // answer, not nested inside the caller.
    QMetaObject::invokeMethod(main, [main] { main->LoggedInStart(false, true, kSetDialogChoose); }, Qt::QueuedConnection);
  }
  return confirmed;
}

void TDesktopDialogs::EditRestoreOptions() {
  TFormRestoreDialog dialog(main_, PhotoPluginLoaded());
  dialog.exec();
}

int TDesktopDialogs::AskRestoreConflict(const TRestoreConflict& question) {
  TFormRestoreAsk dialog(main_, question);
  return dialog.exec();
}

int TDesktopDialogs::AskMissingDrive(WideString& path, const std::vector<WideString>& files,
                                     int64_t totalSize) {
  TRemovableDeviceDlg dialog(main_, path, files, totalSize);
  // Cancel or closing the window means skip, and `path` is written only after OK.
  if (dialog.exec() != kModalOk) return restore_answer::kDriveSkip;
  path = dialog.ChosenPath();
  return restore_answer::kDriveOk;
}
