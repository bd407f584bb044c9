/*
 * Runs a login or sign-up on a worker thread, plus the silent re-login built on it. Run stamps the
 * attempt and picks typed or stored credentials. It then loops: RequestAuth starts the call, the
 * worker waits for it, ReadAuthAnswer reads the answer, the status word is kept under
 * status_lock_, and TPassingFailureRetry decides whether to try again. After the loop it may
 * remember the login and always reports the account state. For a failed normal-priority login it
 * may hand over to the front end's prompt on the main thread. That prompt is a process-wide
 * function, set under a lock and copied out before use.
 */
#include "server/login_threads.h"

#include <chrono>
#include <utility>

#include "core/date_time.h"
#include "core/dispatcher.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/passing_failures.h"
#include "server/session_util.h"

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(50);

std::mutex g_prompt_lock;
TLoginFailurePrompt g_failure_prompt;

TLoginFailurePrompt FailurePrompt() {
  std::lock_guard<std::mutex> hold(g_prompt_lock);
  // Returned by copy, so the prompt later runs without this lock held.
  return g_failure_prompt;
}

}  // namespace

void SetLoginFailurePrompt(TLoginFailurePrompt prompt) {
  std::lock_guard<std::mutex> hold(g_prompt_lock);
  g_failure_prompt = std::move(prompt);
}

TLoginThread::TLoginThread(TBWServer& session, bool remember, bool lowPriority, bool newsletter,
                           bool signUp, WideString password, WideString login, TOnDone onDone)
    : TBWThread(lowPriority, std::move(onDone)),
      session_(session),
      remember_(remember),
      newsletter_(newsletter),
      sign_up_(signUp),
      password_(std::move(password)),
      login_(std::move(login)) {}

std::string TLoginThread::Status() const {
  std::lock_guard<std::mutex> hold(status_lock_);
  return status_;
}

void TLoginThread::Run() {
  // Every attempt is stamped, so the tray's periodic re-login knows when the last one was.
  WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastSuccessLogin, Now());

  const bool typed = !login_.empty() && !password_.empty();
  const bool stored = !session_.Login().empty() && !session_.Password().empty();
  // When neither pair is complete, no request is made: success_ stays false and Status() stays
  // "ERROR".
  if (typed || stored) {
    // An empty login and password make RequestAuth fall back to the session's stored pair.
    const std::string login = typed ? platform::WideToUtf8(login_) : std::string();
    // A run with nobody to ask rides out a service that fails for a moment. A sign-up is never
    // repeated: the account may have been made before the answer was lost.
    TPassingFailureRetry retry(sign_up_ ? TRetryPolicy() : UnattendedRetryPolicy());
    for (;;) {
      int32_t httpStatus = 0;
      try {
        auto call = session_.RequestAuth(login, typed ? password_ : WideString(), newsletter_,
                                         sign_up_, LowPriority());
        if (!call) {
          SetErrorText(ServerText(srvtext::kAuthCommon));
          // A call that could not be started is never tried again.
          break;
        }
        WaitForCall(*call, [this] { return Terminated(); });
        httpStatus = call->HttpStatus();
        const TServerAnswer answer =
            session_.ReadAuthAnswer(httpStatus, call->Answer(), sign_up_, login,
                                    typed ? password_ : WideString());
        {
          std::lock_guard<std::mutex> hold(status_lock_);
          status_ = platform::WideToUtf8(answer.Status);
        }
        success_ = srvutil::EqualsNoCase(answer.Status, bwwire::kOK);
        SetErrorText(answer.Message);
      } catch (...) {
        BW_LOG_CAUGHT();
        // An earlier message is kept. If the throw came before an answer was read, httpStatus is
        // still 0, and with the status "ERROR" that counts as a passing failure, so the try can be
        // repeated.
        if (ErrorText().empty()) SetErrorText(ServerText(srvtext::kAuthCommon));
      }
      if (success_ || Terminated()) break;
      if (!retry.WaitForNextTry("login", platform::Utf8ToWide(Status()), httpStatus,
                                [this] { return Terminated(); })) {
        break;
      }
    }
  }

  if (success_ && remember_) WriteText(THive::CurrentUser, kAppKey, regname::kUserLogged, "1");

  SyncReportAccountState();

  if (!success_ && !LowPriority() && OffersFailurePrompt()) {
    if (TLoginFailurePrompt prompt = FailurePrompt()) {
      try {
        RunOnMainThread([&] {
          // A true from the prompt turns the outcome into success even though this worker's own
          // login failed.
          if (prompt(*this)) success_ = true;
        });
      } catch (...) {
        BW_LOG_CAUGHT();
      }
    }
  }
}

bool RunSilentRelogin(TBWServer& session, const std::function<bool()>& stop) {
  try {
    // No credentials and low priority: the stored pair is used and no failure prompt can show.
    auto worker = MakeThread<TLoginThread>(session, false, true, false, false, WideString(),
                                           WideString(), nullptr);
    while (!worker->IsFinished()) {
      // A stop returns false at once, without waiting for the worker to end.
      if (stop && stop()) return false;
      worker->WaitFinished(kPollStep);
    }
    return worker->Success();
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}
