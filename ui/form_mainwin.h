#pragma once
// The main window: a logo, the BACKUP and RESTORE tabs, a help button, and the client panel on
// which the tabs window (form_tabs.h) shows its pages; a wait panel covers the pages until the
// start-up chain and the first scan have delivered. It owns the backup selection, runs the
// start-up chain (mainwin/startup_chain.h), answers the named events on a 200 ms timer in the
// fixed order of mainwin/main_rules.h, and runs the backup and restore jobs through the job
// contract (core/job_contract.h).
//
// The jobs never wait inside a window handler: a pause holds the job on its own thread, and
// the end of a job only stores its outcome; the question about it is asked from a queued call
// once the window is visible and not minimised. Every wait ends when the program terminates.
// Closing the window while a job runs only hides it; when the program ends, running jobs are
// abandoned and stopped without running Qt's event loop.

#include <QPixmap>
#include <QWidget>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/job_contract.h"
#include "core/threads.h"
#include "mainwin/job_end.h"
#include "mainwin/main_rules.h"
#include "mainwin/startup_chain.h"
#include "server/backup_set_thread.h"

class QLabel;
class QPushButton;
class TBWBackupThread;
class TBWRestoreThread;
class TEvent;
class TFormTabs;
class TLibraries;
class TScanLibsThr;
class TServerLibraries;

// The dialogs the main window and its pages open; the dialogs come with their own windows,
// and tests answer them. Each default says "not confirmed".
class TMainDialogs {
 public:
  virtual ~TMainDialogs() = default;
  virtual bool Login() { return false; }
  virtual int ChooseBackupSet(TBWServer& /*session*/, int /*mode*/) { return kSetSelectionFailed; }
  virtual void EditSchedule() {}
  virtual bool SelectBackupFiles(TLibraries& /*libraries*/) { return false; }
  virtual bool SelectRestoreFiles() { return false; }
  virtual void EditRestoreOptions() {}
  // The restore job's questions (restore_answer values); -1: no dialog here, the job's
  // default answer applies.
  virtual int AskRestoreConflict(const TRestoreConflict& /*question*/) { return -1; }
  virtual int AskMissingDrive(WideString& /*path*/, const std::vector<WideString>& /*files*/,
                              int64_t /*totalSize*/) {
    return -1;
  }
  // A set-up dialog (wizard, sign-up) is open over the program.
  virtual bool SetupDialogOpen() { return false; }
  virtual void BringSetupDialogForward() {}
  // A desktop notification (what the tray's balloon would say).
  virtual void Notify(const WideString& /*heading*/, const WideString& /*text*/, bool /*warning*/) {}
};

class TFormMain : public QWidget,
                  public TMainEventHost,
                  public TStartupHost,
                  public TJobObserver,
                  public TJobHost,
                  public TBackupSetChooser {
 public:
  // `firstArgument`: the program's first command-line argument (the start action).
  explicit TFormMain(std::string firstArgument, TMainDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TFormMain() override;

  // ---- operations -------------------------------------------------------------------------
  void StartInitialScan();
  void LoginStart(bool forceLogin, bool refetchSet, int setDialogMode);
  void LoggedInStart(bool forceLogin, bool refetchSet, int setDialogMode);
  // "/ADD" and "/REMOVE": waits for the first scan (or the end of the program), then applies
  // a list file of the spool folder.
  void ProcessListFile(const std::string& path, bool add);
  void RequestBackup() override;
  bool StartRestore();
  void CancelBackup() override;
  void CancelRestore();
  void TogglePauseBackup();
  void TogglePauseRestore();
  void ShowMain() override;
  void RefreshSettings() override;
  void RefreshAccount() override;
  void SwitchView(int view);
  void UpdateWaitPanel();
  bool CanStartBackup();
  bool CanStartRestore();
  bool TryStartBackup() override;
  // Ends the program: no event is looked at any more, every wait ends, jobs are stopped.
  void Terminate() override;

  // ---- state --------------------------------------------------------------------------------
  int View() const { return view_; }
  bool ScanDone() const { return scan_done_; }
  bool SetKnown() override;
  bool WaitPanelVisible() const;
  bool BackupRequested() override { return backup_requested_; }
  void SetBackupRequested(bool value) override { backup_requested_ = value; }
  bool Terminating() override;
  bool StartActionsDone() const { return start_actions_done_; }
  bool Busy() const { return busy_; }
  void SetBusy(bool busy) { busy_ = busy; }
  TLibraries& Libraries() { return *libraries_; }
  TServerLibraries* RestoreSide();
  TFormTabs& Tabs() { return *tabs_; }
  QWidget* ClientPanel() { return client_panel_; }
  QWidget* BottomPanel() { return bottom_panel_; }
  TMainDialogs& Dialogs() { return *dialogs_; }
  TBWBackupThread* BackupJob() { return backup_.get(); }
  TBWRestoreThread* RestoreJob() { return restore_.get(); }
  const TJobProgress& LastProgress() const { return progress_; }
  const TJobOutcome& Outcome() const { return outcome_; }
  // Restore totals as the pages show them; redraws only on change.
  void SetRestoreTotals(int64_t files, int64_t size);
  void RedrawSelectedTotals();

  // The library icons: the built-in libraries' pictures, then each loaded plug-in's own. A
  // library's ImageIndex points into this list (null pixmap when out of range).
  QPixmap LibraryIcon(int index) const;
  // Gives the libraries of `set` their icon indexes (the restore side's set too).
  void ApplyLibraryIcons(TLibraries& set) const;
  // On top of other windows: from its creation until it is first shown.
  bool KeptOnTop() const;

  // The pictures of the pages (scripts/screens): a view with a progress snapshot drawn by the
  // same code a running job's snapshots go through, without starting a job.
  void ShowForScreens(int view, const TJobProgress& progress, bool ready);

  // One round of the event timer (public so tests need not wait for it).
  void PollEvents();

  // ---- TMainEventHost / TStartupHost / TJobObserver / TJobHost / TBackupSetChooser --------
  void HideAndTerminate() override;
  bool SetupDialogOpen() override;
  void BringSetupDialogForward() override;
  void ProcessForwardedList(bool add) override;
  void RedrawLastBackup() override;
  bool ShowLoginDialog() override;
  void StartLogin(std::function<void()> done) override;
  bool HasSession() override;
  bool IsReady() override;
  bool ContentsLoaded() override;
  void QueryPlugins() override;
  void StartBackupSetWorker(int dialogMode, std::function<void()> done) override;
  void StartContentsWorker(std::function<void()> done) override;
  bool RenewThrottleStarted() override;
  void StartRenewBackup() override;
  void JobProgress(const TJobProgress& progress) override;
  bool MainWindowHiddenOrMinimised() override { return hidden_or_minimised_; }
  bool MainWindowHidden() override { return hidden_; }
  bool CancelJob(TJobKind kind) override;
  void EndProgram() override;
  bool AskRetry(const WideString& text) override;
  int AskConflict(const TRestoreConflict& question) override;
  int AskMissingDrive(WideString& path, const std::vector<WideString>& files, int64_t totalSize) override;
  void* MainWindowHandle() override;
  void RefreshLibraryView() override;
  void JobNotice(const std::string& trayMessage) override;
  int ChooseSet(TBWServer& session, int mode) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The logo and the strip above the pages move the window.
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Build();
  void BuildLibraryIcons();
  void ScanFinished();
  void ShowViewControls();
  void DrawAccountLabels();
  void StartBackupJob();
  void StartRestoreJob();
  void BackupFinished();
  void RestoreFinished();
  // What a job's end leaves: the outcome for the question or the done message, and the
  // notification (from the event loop) when the user may not be looking.
  void TakeOutcome(TJobOutcome outcome);
  void NotifyJobEnd();
  // The deferred half of a job's end: the question (or the done message) once the window can
  // show it, then the next view.
  void SettleOutcome();
  // Stops a job for good (the program ends): no question is asked any more.
  void StopJobsForExit();
  void DrawBackupProgress();
  void DrawRestoreProgress();
  void TakeStartActions();
  void UpdateWindowFlags();
  void Retire(TThreadPtr<TPlatformThread> job);
  void ReapRetired();
  // Runs `step` later on the window thread unless the window is gone by then.
  std::function<void()> Guarded(std::function<void()> step);

  const std::string first_argument_;
  std::unique_ptr<TMainDialogs> own_dialogs_;
  TMainDialogs* dialogs_;
  std::unique_ptr<TLibraries> libraries_;
  std::vector<std::unique_ptr<TEvent>> events_;
  std::unique_ptr<TStartupChain> chain_;
  TFormTabs* tabs_ = nullptr;
  QWidget* client_panel_ = nullptr;
  QWidget* bottom_panel_ = nullptr;
  QWidget* wait_panel_ = nullptr;
  QPushButton* tab_backup_ = nullptr;
  QPushButton* tab_restore_ = nullptr;
  QPushButton* help_button_ = nullptr;
  QTimer timer_;
  std::vector<QPixmap> library_icons_;
  std::vector<std::pair<std::string, int>> icon_of_library_;  // library id -> index

  TThreadPtr<TScanLibsThr> scan_;
  TThreadPtr<TBWBackupThread> backup_;
  TThreadPtr<TBWRestoreThread> restore_;
  // Jobs let go of (cancelled or finished) whose threads are still ending.
  std::vector<TThreadPtr<TPlatformThread>> retired_;
  TJobProgress progress_;
  TTrayProgressNotice tray_progress_;
  TJobOutcome outcome_;

  int view_ = kViewNone;
  bool scan_done_ = false;
  bool contents_known_ = false;
  bool set_known_ = false;
  bool start_actions_done_ = false;
  bool busy_ = false;
  bool backup_requested_ = false;
  bool terminating_ = false;
  // The tray listened when the running job told it of its end (it then notifies the user).
  bool tray_told_end_ = false;
  bool phase_shown_ = false;
  bool paused_shown_ = false;
  bool first_draw_ = true;
  int64_t selected_files_ = -1;
  int64_t selected_size_ = -1;
  int64_t server_files_ = -1;
  int64_t server_size_ = -1;
  std::atomic<bool> hidden_{true};
  std::atomic<bool> hidden_or_minimised_{true};
  // The window has been on screen at least once: the run is no longer one nobody has seen.
  bool ever_shown_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The interactive first instance with this main window: creates it (shown, or hidden for a
// scheduled or tray-started run), starts the first scan and the start-up chain (the logged-in
// start, or the login dialog when no user is logged in) and runs Qt's event loop until the
// program ends. A QApplication and the dispatcher must exist.
int RunMainWindow(const std::string& firstArgument, bool showAtStart, bool userLogged,
                  TMainDialogs* dialogs = nullptr);
