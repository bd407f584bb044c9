#include "cmd/cmd_runtime.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "core/dispatcher.h"
#include "core/message_box.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/threads.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "platform/terminal.h"
#include "pluginhost/plugin_system.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "cmd/password.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/passing_failures.h"
#include "startup/process_setup.h"

namespace {

// A proxy asked for credentials (HTTP 407) and got none: the run ends with a message naming
// the proxy instead of the service's general failure.
std::atomic<bool> g_proxyRefused{false};
bool g_interactive = false;

// Asks for the proxy's credentials on the terminal; without one (or when nothing is typed) the
// call ends and the run reports which proxy wanted them.
class TCmdProxyPrompter : public TCredentialsPrompter {
 public:
  bool PromptCredentials(const WideString&, const WideString&, WideString& user,
                         WideString& password, bool& remember) override {
    if (g_interactive) {
      const std::string proxy = SystemProxyShownFor(TBWServer::ApiGlobalUrl());
      std::fprintf(stderr, "The proxy %s asks for a user name and password.\n", proxy.c_str());
      std::string name;
      if (ReadLineFromTerminal("Proxy user: ", name) && !name.empty()) {
        try {
          std::string secret = ReadPassword(ProcessPasswordSources(std::string()), "Proxy password: ", false);
          user = platform::Utf8ToWide(name);
          password = platform::Utf8ToWide(secret);
          secret.assign(secret.size(), '\0');
          remember = true;
          return true;
        } catch (const std::exception&) {
        }
      }
    }
    g_proxyRefused = true;
    return false;
  }
};

TCmdProxyPrompter g_proxyPrompter;

TCmdFailure InterruptedFailure() { return TCmdFailure("stopped", kExitInterrupted); }

}  // namespace

void StoreServiceAddress(const std::string& url) {
  std::string address = url;
  const bool http = address.compare(0, 7, "http://") == 0;
  const bool https = address.compare(0, 8, "https://") == 0;
  if (!http && !https) throw TUsageError("--service wants an http:// or https:// address, not '" + url + "'");
  const size_t hostStart = http ? 7 : 8;
  if (address.size() == hostStart || address[hostStart] == '/') {
    throw TUsageError("--service: the address '" + url + "' names no host");
  }
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F) throw TUsageError("--service: the address must not contain blanks or control characters");
  }
  if (address.back() != '/') address += '/';
  if (!WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, address)) {
    throw TCmdFailure("cannot store the service address in the user settings");
  }
}

TCmdRuntime::TCmdRuntime(const TCmdOptions& options) : options_(options) {
  platform::CatchStopSignals();
  std::setlocale(LC_ALL, "");
  stdout_terminal_ = platform::IsTerminal(stdout);

  // bwcmd is started by a user or a script, never as a hidden scheduled run: the silent-run
  // policy stays off and the presenter decides what can be asked.
  SetUpProcessBasics(std::string());
  if (!options_.Service.empty()) {
    StoreServiceAddress(options_.Service);
    LoadSettings();
  }

  dispatcher_ = std::make_unique<TScopedHeadlessDispatcher>();
  presenter_ = std::make_unique<TTerminalPresenter>(ProcessTerminal());
  SetMessageBoxPresenter(presenter_.get());
  g_interactive = Interactive();
  SetCredentialsPrompter(&g_proxyPrompter);
  TRetryPolicy retry;
  retry.Attempts = RetryAttempts();
  retry.FirstPauseMs = RetryPauseMs();
  SetUnattendedRetryPolicy(retry);
  engine_ = std::make_unique<TEngineSetup>();
}

TCmdRuntime::~TCmdRuntime() {
  SetUnattendedRetryPolicy(TRetryPolicy());
  SetCredentialsPrompter(nullptr);
  engine_.reset();
  SetMessageBoxPresenter(nullptr);
}

bool TCmdRuntime::Interrupted() { return platform::StopSignalArrived(); }

int TCmdRuntime::RetryAttempts() const {
  if (options_.Retries) return *options_.Retries;
  return Interactive() ? 0 : kUnattendedRetries;
}

int64_t TCmdRuntime::RetryPauseMs() const {
  return static_cast<int64_t>(options_.RetryPauseSeconds * 1000.0);
}

std::string ProxyRefusalMessage() {
  if (!g_proxyRefused) return std::string();
  const std::string proxy = SystemProxyShownFor(TBWServer::ApiGlobalUrl());
  const std::string user = BWServer().ProxyUser();
  const std::string named = proxy.empty() ? std::string("the proxy") : "the proxy " + proxy;
  if (user.empty()) {
    return named + " asks for a user name and password (HTTP 407); store them with 'bwcmd proxy --user NAME'";
  }
  return named + " refused the stored credentials of " + user +
         " (HTTP 407); store others with 'bwcmd proxy --user NAME'";
}

void TCmdRuntime::WaitFor(const std::function<bool()>& done, const std::function<void()>& onInterrupt,
                          std::chrono::milliseconds step, const std::function<void()>& onTick) {
  bool interruptHandled = false;
  while (!done()) {
    if (Interrupted() && !interruptHandled) {
      if (!onInterrupt) throw InterruptedFailure();
      interruptHandled = true;
      onInterrupt();
    }
    PumpOrSleep(step);
    if (onTick) onTick();
  }
}

void TCmdRuntime::WaitForCall(TBWServerAPIThread& call) {
  if (!::WaitForCall(call, [] { return Interrupted(); })) throw InterruptedFailure();
}

void TCmdRuntime::WaitForWorker(TBWThread& worker, const std::function<void()>& onInterrupt) {
  // WaitFinished wakes the moment the worker ends. Pumping in steps would sleep out the rest of
  // a step after a worker that has nothing to run on this thread (the login, the contents, the
  // scan and the job at every run: about 50 ms each).
  bool interruptHandled = false;
  while (!worker.WaitFinished(std::chrono::milliseconds(50))) {
    if (Interrupted() && !interruptHandled) {
      if (!onInterrupt) throw InterruptedFailure();
      interruptHandled = true;
      onInterrupt();
    }
  }
}
