#pragma once
// The desktop's dialogs behind the main window (TMainDialogs of form_mainwin.h): the backup-set
// choice, the schedule, the backup and restore selections, the restore options, and the
// restore job's two questions (a file already there, a drive that is missing), all as modal
// windows of their own. Login belongs to the login windows, which install their entry here.

#include <functional>

#include "ui/form_mainwin.h"

class QWidget;

class TDesktopDialogs : public TMainDialogs {
 public:
  TDesktopDialogs() = default;

  // The window the dialogs are centred on and that owns them (may stay null: the screen).
  void SetMainWindow(TFormMain* main) { main_ = main; }
  TFormMain* MainWindow() const { return main_; }

  // The login windows' entry point (true once a user is logged in); unset, Login answers "not
  // confirmed".
  void SetLoginHandler(std::function<bool()> login) { login_ = std::move(login); }

  bool Login() override;
  int ChooseBackupSet(TBWServer& session, int mode) override;
  void EditSchedule() override;
  bool SelectBackupFiles(TLibraries& libraries) override;
  bool SelectRestoreFiles() override;
  void EditRestoreOptions() override;
  int AskRestoreConflict(const TRestoreConflict& question) override;
  int AskMissingDrive(WideString& path, const std::vector<WideString>& files,
                      int64_t totalSize) override;

 private:
  // Ends a dialog's wait for the service when the program ends.
  std::function<bool()> StopWhenTerminating() const;

  TFormMain* main_ = nullptr;
  std::function<bool()> login_;
};
