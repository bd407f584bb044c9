#pragma once
// What every bwcmd command runs in: the start-up that the desktop program makes too (locale,
// settings, interface language, plug-ins, the server-side contents model), a headless
// dispatcher whose queue the main thread drains while it waits for workers, the terminal
// presenter for questions, and Ctrl-C turned into a clean stop of the running work.

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "cmd/options.h"
#include "cmd/terminal_presenter.h"

class TEngineSetup;
class TScopedHeadlessDispatcher;
class TBWServerAPIThread;
class TBWThread;

// A command that could not do its work: a one-line message for the user and the exit code.
class TCmdFailure : public std::runtime_error {
 public:
  explicit TCmdFailure(const std::string& message, int exitCode = kExitFailed)
      : std::runtime_error(message), exit_code_(exitCode) {}
  int ExitCode() const { return exit_code_; }

 private:
  int exit_code_;
};

class TCmdRuntime {
 public:
  // Runs the start-up for `options` (which may name another service address).
  explicit TCmdRuntime(const TCmdOptions& options);
  ~TCmdRuntime();
  TCmdRuntime(const TCmdRuntime&) = delete;
  TCmdRuntime& operator=(const TCmdRuntime&) = delete;

  const TCmdOptions& Options() const { return options_; }
  TTerminalPresenter& Presenter() { return *presenter_; }
  bool Interactive() const { return presenter_->Io().Interactive; }
  // How often a call to the service that failed for a reason that may pass is tried again,
  // and the first pause before that (see TCmdOptions::Retries); the runtime makes them the
  // process's unattended retry policy (server/passing_failures.h).
  int RetryAttempts() const;
  int64_t RetryPauseMs() const;

  // Whether stdout is a terminal (the progress line is drawn in place only there).
  bool StdoutIsTerminal() const { return stdout_terminal_; }

  // Drains the dispatcher's queue until `done` holds (checked every `step`). When Ctrl-C
  // arrives, `onInterrupt` runs once (typically asking the work to stop) and the wait goes on
  // until `done`; without `onInterrupt` the wait ends at once with TCmdFailure.
  void WaitFor(const std::function<bool()>& done, const std::function<void()>& onInterrupt = nullptr,
               std::chrono::milliseconds step = std::chrono::milliseconds(50),
               const std::function<void()>& onTick = nullptr);
  // Waits for a service call; Ctrl-C ends the wait with TCmdFailure.
  void WaitForCall(TBWServerAPIThread& call);
  // Waits for a worker to finish, draining the dispatcher's queue meanwhile. When Ctrl-C
  // arrives, `onInterrupt` runs once and the wait goes on; without it the wait ends at once
  // with TCmdFailure.
  void WaitForWorker(TBWThread& worker, const std::function<void()>& onInterrupt = nullptr);

  // True once Ctrl-C (SIGINT) or SIGTERM arrived.
  static bool Interrupted();

 private:
  TCmdOptions options_;
  std::unique_ptr<TScopedHeadlessDispatcher> dispatcher_;
  std::unique_ptr<TTerminalPresenter> presenter_;
  std::unique_ptr<TEngineSetup> engine_;
  bool stdout_terminal_ = false;
};

// When a proxy asked for credentials (HTTP 407) in this run and got none, the message for the
// user naming that proxy (never its password); empty otherwise.
std::string ProxyRefusalMessage();

// Writes the service address as the per-user API_GLOBAL_URL value (what a user of the desktop
// program would change), after checking that it is an http(s) address; a missing trailing '/'
// is added. Throws TUsageError for anything else.
void StoreServiceAddress(const std::string& url);
