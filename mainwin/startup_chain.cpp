/*
 * Runs the start-up steps as a chain of callbacks: LoginStart or LoggedInStart store the flags and
 * lead to AfterLogin, then AfterBackupSet, then AfterContents, each reached directly or through a
 * host worker's completion. The flags live in the chain object, so a worker's callback reads what
 * the start call stored.
 */
#include "mainwin/startup_chain.h"

#include <utility>

#include "core/strings.h"

TStartupChain::TStartupChain(TStartupHost& host, std::string firstArgument)
    : host_(host), first_argument_(std::move(firstArgument)) {}

void TStartupChain::LoginStart(bool forceLogin, bool refetchSet, int setDialogMode) {
  force_login_ = forceLogin;
  refetch_set_ = refetchSet;
  set_dialog_mode_ = setDialogMode;
  // A refused dialog ends the program without reaching the session check.
  if (!host_.ShowLoginDialog()) {
    host_.Terminate();
    return;
  }
  AfterLogin();
}

void TStartupChain::LoggedInStart(bool forceLogin, bool refetchSet, int setDialogMode) {
  force_login_ = forceLogin;
  refetch_set_ = refetchSet;
  set_dialog_mode_ = setDialogMode;
  // A forced login goes through the worker even when a session exists.
  if (!host_.HasSession() || force_login_) {
    host_.StartLogin([this] { AfterLogin(); });
  } else {
    AfterLogin();
  }
}

void TStartupChain::AfterLogin() {
  if (!host_.HasSession()) {
    host_.Terminate();
    return;
  }
  if (!plugins_queried_) {
    // Once per process: a plug-in's login state does not change by logging in to the service
    // again, and the query may take the plug-in a while.
    plugins_queried_ = true;
    host_.QueryPlugins();
  }
  host_.RefreshAccount();
  // The set worker runs when no set is known, a refetch was asked for or a dialog mode is given.
  if (!host_.SetKnown() || refetch_set_ || set_dialog_mode_ != 0) {
    host_.StartBackupSetWorker(set_dialog_mode_, [this] { AfterBackupSet(); });
  } else {
    AfterBackupSet();
  }
}

void TStartupChain::AfterBackupSet() {
  // Cleared so a later pass through AfterLogin reuses the known set unless asked again.
  refetch_set_ = false;
  set_dialog_mode_ = 0;
  if (!host_.IsReady()) {
    host_.Terminate();
    return;
  }
  host_.RefreshAccount();
  if (host_.ContentsLoaded()) {
    AfterContents();
  } else {
    host_.StartContentsWorker([this] { AfterContents(); });
  }
}

void TStartupChain::AfterContents() {
  // A /CHECK_RENEW run ends here whatever it finds, starting the renew run first only when the
  // throttle began.
  if (EqualsNoCase(first_argument_, "/CHECK_RENEW")) {
    if (host_.RenewThrottleStarted()) host_.StartRenewBackup();
    host_.Terminate();
    return;
  }
  if (host_.ContentsLoaded()) {
    host_.RefreshAccount();
  } else {
    host_.Terminate();
  }
}
