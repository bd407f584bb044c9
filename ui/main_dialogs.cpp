#include "ui/main_dialogs.h"

#include "mainwin/dialog_rules.h"
#include "selection/libraries.h"
#include "ui/form_backup_set.h"
#include "ui/restore_dialogs.h"
#include "ui/schedule_dialog.h"

namespace {

// The photo plug-in's library; its restore choices appear only while it is loaded.
constexpr const char* kPhotoPluginId = "FCB";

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

bool TDesktopDialogs::Login() { return login_ ? login_() : TMainDialogs::Login(); }

std::function<bool()> TDesktopDialogs::StopWhenTerminating() const {
  TFormMain* main = main_;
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
  return TMainDialogs::SelectBackupFiles(libraries);
}

bool TDesktopDialogs::SelectRestoreFiles() { return TMainDialogs::SelectRestoreFiles(); }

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
  if (dialog.exec() != kModalOk) return restore_answer::kDriveSkip;
  path = dialog.ChosenPath();
  return restore_answer::kDriveOk;
}
