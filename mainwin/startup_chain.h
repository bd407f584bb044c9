#pragma once
// The main window's start-up chain: log in, settle the backup set, load the set's contents,
// then take the command line's actions. Each step either calls the next directly or starts a
// worker whose completion calls it; a step that finds the session unusable ends the program.
// The window (or a test) supplies the host.

#include <functional>
#include <string>

class TStartupHost {
 public:
  virtual ~TStartupHost() = default;
  // The login dialog, modal, prefilled with the stored credentials; true when confirmed.
  virtual bool ShowLoginDialog() = 0;
  // Starts the login worker with the stored credentials; `done` runs on the window thread.
  virtual void StartLogin(std::function<void()> done) = 0;
  virtual bool HasSession() = 0;
  // A current backup set is known (and listed) / its contents listing is loaded.
  virtual bool SetKnown() = 0;
  virtual bool IsReady() = 0;
  virtual bool ContentsLoaded() = 0;
  // The plug-ins' start-up query (their totals; a plug-in that is not ready loses its library).
  virtual void QueryPlugins() = 0;
  virtual void RefreshAccount() = 0;
  virtual void StartBackupSetWorker(int dialogMode, std::function<void()> done) = 0;
  virtual void StartContentsWorker(std::function<void()> done) = 0;
  // The session's re-upload throttle began (much of the stored backup was found gone).
  virtual bool RenewThrottleStarted() = 0;
  // Starts the program again with "/SCHEDULED_BACKUP /RENEW /WAIT".
  virtual void StartRenewBackup() = 0;
  virtual void Terminate() = 0;
};

class TStartupChain {
 public:
  TStartupChain(TStartupHost& host, std::string firstArgument);

  void LoginStart(bool forceLogin, bool refetchSet, int setDialogMode);
  void LoggedInStart(bool forceLogin, bool refetchSet, int setDialogMode);

  // The steps, also reached as completion callbacks.
  void AfterLogin();
  void AfterBackupSet();
  void AfterContents();

  bool PluginsQueried() const { return plugins_queried_; }
  bool RefetchSet() const { return refetch_set_; }
  int SetDialogMode() const { return set_dialog_mode_; }

 private:
  TStartupHost& host_;
  const std::string first_argument_;
  bool force_login_ = false;
  bool refetch_set_ = false;
  int set_dialog_mode_ = 0;
  bool plugins_queried_ = false;
};
