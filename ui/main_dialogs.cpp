#include "ui/main_dialogs.h"

bool TDesktopDialogs::Login() { return login_ ? login_() : TMainDialogs::Login(); }

int TDesktopDialogs::ChooseBackupSet(TBWServer& session, int mode) {
  return TMainDialogs::ChooseBackupSet(session, mode);
}

void TDesktopDialogs::EditSchedule() {}

bool TDesktopDialogs::SelectBackupFiles(TLibraries& libraries) {
  return TMainDialogs::SelectBackupFiles(libraries);
}

bool TDesktopDialogs::SelectRestoreFiles() { return TMainDialogs::SelectRestoreFiles(); }

void TDesktopDialogs::EditRestoreOptions() {}

int TDesktopDialogs::AskRestoreConflict(const TRestoreConflict& question) {
  return TMainDialogs::AskRestoreConflict(question);
}

int TDesktopDialogs::AskMissingDrive(WideString& path, const std::vector<WideString>& files,
                                     int64_t totalSize) {
  return TMainDialogs::AskMissingDrive(path, files, totalSize);
}
