#pragma once
// The first-run set-up (setup wizard, "FormSetupWizard"): the login form, the summary page
// TFormSetupBackup and the finish page TFormSetupFinish in one window. The summary page binds
// the main window's library set to its own tree in the wizard mode: checks there change the
// selection and the totals but are saved only by "Start Backup >"; whatever the wizard ends
// with, the main window's set reads its selection back from the settings files. While the
// main window's first scan still runs, a small wait window (TSmallWaitForm) stands in front;
// that wait ends when the scan has finished or the program ends.

#include <QDialog>

#include <memory>

#include "startup/command_line.h"
#include "ui/form_login.h"
#include "ui/form_setup.h"

class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TFormMain;
class TLibraries;
class TMutex;

// Binds a library set to a tree the set-up windows show: rows, texts and check boxes from the
// set's display options; a check change goes to the set (TLibraries::LibraryChecked) and the
// tree is drawn again afterwards.
class TSetupLibraryTree {
 public:
  explicit TSetupLibraryTree(QTreeWidget& tree);
  void Bind(TLibraries& libraries);
  void Unbind() { set_ = nullptr; }
  void Fill();

 private:
  void ItemChanged(QTreeWidgetItem* item);
  QTreeWidget& tree_;
  TLibraries* set_ = nullptr;
  bool filling_ = false;
};

// The summary page.
class TFormSetupBackup : public TFormSetup {
 public:
  explicit TFormSetupBackup(QWidget* parent = nullptr, bool bundle = false);
  QLabel* LabelFiles = nullptr;
  // Opens the selection dialog over the main window's set.
  QPushButton* ButtonChange = nullptr;
  QTreeWidget* LibraryTree = nullptr;
  QLabel* LabelImportant = nullptr;
  QLabel* LabelNothing = nullptr;  // instead of the note while nothing is chosen
  std::unique_ptr<TSetupLibraryTree> Binding;
};

// The finish page.
class TFormSetupFinish : public TFormSetup {
 public:
  explicit TFormSetupFinish(QWidget* parent = nullptr, bool bundle = false);
  // On a desktop without a system tray: the text points at the main window, not at an icon.
  void ShowWithoutTray();
  QLabel* LabelText = nullptr;
  QLabel* ImageTray = nullptr;
  QLabel* LabelTrayCaption = nullptr;
};

// "Please Wait..." while the main window's first scan runs.
class TSmallWaitForm : public QDialog {
 public:
  explicit TSmallWaitForm(QWidget* owner);
};

// Text of the selected totals: "N files (size)".
WideString SelectedTotalsText(TLibraries& libraries);

// Gives the main window's set back to its own tree: reads the saved selection, recounts,
// leaves the wizard and show-selected modes and draws the main window's totals.
void ReleaseMainSelection(TFormMain& main);

class TFormSetupWizard : public QDialog, public TLoginWizardHost {
 public:
  TFormSetupWizard(TMutex& instanceLock, const TCommandLine& line, TFormMain& main, QWidget* parent = nullptr);
  ~TFormSetupWizard() override;

  enum TPage { kPageLogin = 0, kPageSummary = 1, kPageFinish = 2 };
  int CurrentPage() const { return page_; }

  void ShowSummaryPage();
  void RefreshSummary();
  // "Start Backup >" (only with something to back up), "Skip Now" and "Change Backup Files"
  // (public so tests need no click).
  void StartBackupClicked();
  void SkipNowClicked();
  void ChangeSelectionClicked();

  TFormLogin& Login() { return *login_; }
  TFormSetupBackup& Summary() { return *summary_; }
  TFormSetupFinish& Finish() { return *finish_; }
  QWidget* WaitWindow() const { return wait_; }

  // TLoginWizardHost
  void LoginDone() override { ShowSummaryPage(); }
  void SetAlreadyHoldsFiles() override;
  void CancelWizard() override { reject(); }
  bool Terminating() override;

 protected:
  void done(int result) override;
  void showEvent(QShowEvent* event) override;

 private:
  class TFinishSteps;
  void BindSummary();
  void ReleaseSummary();
  void ShowOnly(int page);

  TMutex& lock_;
  TCommandLine line_;
  TFormMain& main_;
  std::unique_ptr<TFormLogin> login_;
  std::unique_ptr<TFormSetupBackup> summary_;
  std::unique_ptr<TFormSetupFinish> finish_;
  int page_ = kPageLogin;
  bool bound_ = false;
  bool service_asked_ = false;
  QWidget* wait_ = nullptr;
  QTimer* watch_ = nullptr;
};
