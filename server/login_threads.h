#pragma once
// The login workers: log in (or sign up) with typed or stored credentials on a worker thread,
// let the session read the answer, stamp the attempt and report the account's state. The
// windows that start them, and the prompt shown after a failed login of the main window, come
// with the front end; the prompt is reached through SetLoginFailurePrompt.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "core/threads.h"
#include "platform/text.h"

class TBWServer;

class TLoginThread : public TBWThread {
 public:
  // Empty `login` or `password`: the session's stored credentials. Start it with MakeThread,
  // or StartFreeOnTerminate for a worker that frees itself. A login (never a sign-up) that
  // fails for a reason that may pass is tried again as the process's unattended retry policy
  // says (server/passing_failures.h) before the worker ends.
  TLoginThread(TBWServer& session, bool remember, bool lowPriority, bool newsletter, bool signUp,
               WideString password, WideString login, TOnDone onDone);

  bool Success() const { return success_; }
  // "ERROR" until an answer was read, then the answer's status word.
  std::string Status() const;
  const WideString& LoginName() const { return login_; }
  const WideString& PasswordText() const { return password_; }
  bool SignUp() const { return sign_up_; }

 protected:
  void Run() override;
  // Whether a failed login of a normal-priority worker shows the failure prompt.
  virtual bool OffersFailurePrompt() const { return true; }

 private:
  TBWServer& session_;
  const bool remember_;
  const bool newsletter_;
  const bool sign_up_;
  const WideString password_;
  const WideString login_;
  std::atomic<bool> success_{false};
  mutable std::mutex status_lock_;
  std::string status_ = "ERROR";
};

// The sign-up dialog's worker: the same call, never the failure prompt.
class TLoginThreadWiz : public TLoginThread {
 public:
  using TLoginThread::TLoginThread;

 protected:
  bool OffersFailurePrompt() const override { return false; }
};

// The front end's prompt after the main window's own login failed (runs on the window thread);
// true when the user then logged in. Without one nothing is shown.
using TLoginFailurePrompt = std::function<bool(TLoginThread& worker)>;
void SetLoginFailurePrompt(TLoginFailurePrompt prompt);

// Logs in again with the saved credentials, at low priority and without any prompt, polling
// the worker every 50 ms until it ends or `stop` says so. True when it logged in.
bool RunSilentRelogin(TBWServer& session, const std::function<bool()>& stop = nullptr);
