/*
 * Runs service calls on worker threads. Run performs an HTTP GET built from the session's URL
 * template, with the system proxy applied, and then has the call kind's ReadAnswer turn the
 * response into a status and message on the main thread. It asks for proxy credentials and repeats
 * the request after an HTTP 407, and renews the session once when the answer says it expired or
 * went to the wrong server. The answer and status are shared with other threads under
 * result_lock_, and WaitForCall lets an owner poll a call until it finishes or the owner gives up.
 */
#include "server/api_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "core/dispatcher.h"
#include "core/log.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "server/session_util.h"
#include "support/http.h"
#include "support/stream_writer.h"

using namespace srvutil;

namespace {

// The interval at which the request watcher checks Terminated and WaitForCall checks its stop
// test, so a cancel or stop is noticed at most about 50 ms late.
constexpr auto kPollStep = std::chrono::milliseconds(50);

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string SystemProxyFor(const std::string& url) {
  // The desktop's proxy configuration reaches programs through these variables.
  const bool https = StartsWithNoCase(url, "https:");
  std::string proxy = EnvValue(https ? "https_proxy" : "http_proxy");
  if (proxy.empty()) proxy = EnvValue(https ? "HTTPS_PROXY" : "HTTP_PROXY");
  if (proxy.empty()) proxy = EnvValue("all_proxy");
  if (proxy.empty()) proxy = EnvValue("ALL_PROXY");
  return proxy;
}

std::string SystemProxyShownFor(const std::string& url) {
  std::string proxy = SystemProxyFor(url);
  const size_t scheme = proxy.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = proxy.find('@', start);
  if (at != std::string::npos) proxy.erase(start, at + 1 - start);
  return proxy;
}

TBWServerAPIThread::TBWServerAPIThread(TBWServer& session, bool lowPriority, bool keepHeaders,
                                       std::string urlTemplate)
    : TBWThread(lowPriority, nullptr),
      session_(session),
      keep_headers_(keepHeaders),
      url_template_(std::move(urlTemplate)) {}

std::string TBWServerAPIThread::Answer() const {
  std::lock_guard<std::mutex> hold(result_lock_);
  return answer_;
}

WideString TBWServerAPIThread::Status() const {
  std::lock_guard<std::mutex> hold(result_lock_);
  return status_;
}

void TBWServerAPIThread::SetStatus(const WideString& status) {
  std::lock_guard<std::mutex> hold(result_lock_);
  status_ = status;
}

void TBWServerAPIThread::SetAnswer(const std::string& answer) {
  std::lock_guard<std::mutex> hold(result_lock_);
  answer_ = answer;
}

// The status is always replaced, while the error text changes only when withMessage is set.
void TBWServerAPIThread::StoreAnswer(const WideString& status, const WideString& message,
                                     bool withMessage) {
  SetStatus(status);
  if (withMessage) SetErrorText(message);
}

// Called through RunOnMainThread from Run. Only a successful prompt sets kProxy, which makes Run
// send the request again; otherwise the kError that Run set stays.
void TBWServerAPIThread::AskProxyCredentials() {
  try {
    if (session_.ProxyPrompt()) SetStatus(bwwire::kProxy);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

// The session's proxy credentials are used only together with a proxy taken from the environment;
// without one the settings stay untouched.
void TBWServerAPIThread::ApplySystemProxy(const std::string& url, THTTPSettings& settings) const {
  const std::string proxy = SystemProxyFor(url);
  if (proxy.empty()) return;
  settings.ProxyHost = proxy;
  settings.ProxyUserName = session_.ProxyUser();
  settings.ProxyPassword = session_.ProxyPassword();
}

void TBWServerAPIThread::PerformRequest() {
  // Counts every request, including repeats after a proxy prompt or a relogin.
  ++attempts_;
  THTTPGet get;
  const std::string url = session_.PrepareUrl(url_template_);
  get.SetURL(url);
  ApplySystemProxy(url, get.Settings());
  get.Mode = keep_headers_ ? THTTPGet::kModeHeadersThenBody : THTTPGet::kModeBody;
  TMemoryStreamWriter output;
  get.Output = &output;
  get.Connections = &session_.Connections();
  // An owner that stops waiting frees the call, which first waits for this request: a watcher
  // cancels it then, so a silent peer does not hold the owner until the stall limit.
  std::mutex watchLock;
  std::condition_variable watchWake;
  bool requestDone = false;
  // The lambda captures get and the locals by reference, so the thread must be joined before this
  // function returns.
  std::thread watcher([&] {
    std::unique_lock<std::mutex> hold(watchLock);
    while (!requestDone) {
      if (Terminated()) {
        get.Cancel();
        return;
      }
      watchWake.wait_for(hold, kPollStep);
    }
  });
  try {
    get.Execute();
  } catch (...) {
    BW_LOG_CAUGHT();
    // The status code keeps what the request had reached.
  }
  {
    // Setting the flag under the lock means the watcher cannot miss it between its check and its
    // wait.
    std::lock_guard<std::mutex> hold(watchLock);
    requestDone = true;
  }
  watchWake.notify_all();
  watcher.join();
  // The status code and body are stored even after an exception or a cancel, so ReadAnswer sees
  // whatever the request reached.
  SetHttpStatus(get.StatusCode);
  SetAnswer(output.DataString());
}

bool TBWServerAPIThread::Relogin() {
  return RunSilentRelogin(session_, [this] { return Terminated(); });
}

void TBWServerAPIThread::Run() {
  try {
    int relogins = 0;
    for (;;) {
      if (Terminated()) break;
      PerformRequest();
      if (HttpStatus() == 407) {
        // The call's own message would only say that it failed: the proxy is the cause.
        const std::string proxy = SystemProxyShownFor(url_template_);
        LogWarning((proxy.empty() ? std::string("the proxy") : "the proxy " + proxy) +
                   " asks for authentication (HTTP 407)" +
                   (session_.ProxyUser().empty() ? std::string()
                                                 : " and refused the stored credentials of " +
                                                       session_.ProxyUser()));
        SetStatus(bwwire::kError);
        RunOnMainThread([this] { AskProxyCredentials(); });
        // Only when the user supplied credentials is the request repeated; otherwise the 407
        // response goes on to ReadAnswer.
        if (Status() == bwwire::kProxy) continue;
      }
      // ReadAnswer runs on the main thread and sets the status that the next line reads.
      RunOnMainThread([this] { ReadAnswer(); });
      const WideString status = Status();
      if (EqualsNoCase(status, bwwire::kExpired) || EqualsNoCase(status, bwwire::kWrongServer)) {
        // The session is renewed once per call; a second refusal ends the call.
        if (relogins > 0) break;
        ++relogins;
        if (Relogin() && !Terminated()) continue;
      }
      break;
    }
  } catch (...) {
    // Any exception in the loop leaves the call with the general failure status and text.
    BW_LOG_CAUGHT();
    SetStatus(bwwire::kError);
    SetErrorText(ServerText(srvtext::kBackupSetCommon));
  }
}

// ---- the call kinds ----------------------------------------------------------------------------

namespace {

// Runs a reader, turning an exception into the general failure.
template <class F>
void ReadGuarded(F read, const std::function<void(const WideString&, const WideString&)>& store) {
  // Whatever read throws, store still receives a status, so a call never ends without one.
  try {
    const TServerAnswer answer = read();
    store(answer.Status, answer.Message);
  } catch (...) {
    BW_LOG_CAUGHT();
    store(bwwire::kError, ServerText(srvtext::kBackupSetCommon));
  }
}

}  // namespace

// withMessage decides whether a reader's message becomes the error text. The backup set, job and
// content calls pass true, while the file and folder updates pass false.
#define STORE(withMessage) \
  [this](const WideString& s, const WideString& m) { StoreAnswer(s, m, withMessage); }

void TBWServerGetBackupSetThread::ReadAnswer() {
  ReadGuarded([this] { return Session().ReadBackupSetAnswer(HttpStatus(), Answer()); },
              STORE(true));
}

void TBWServerBeginBackupJobThread::ReadAnswer() {
  ReadGuarded([this] { return Session().ReadBeginJobAnswer(HttpStatus(), Answer()); },
              STORE(true));
}

void TBWServerEndBackupJobThread::ReadAnswer() {
  ReadGuarded([this] { return Session().ReadEndJobAnswer(HttpStatus(), Answer()); },
              STORE(true));
}

void TBWServerUpdateFileThread::ReadAnswer() {
  ReadGuarded([this] { return Session().ReadFileAnswer(HttpStatus(), Answer()); },
              STORE(false));
}

void TBWServerUpdateDirThread::ReadAnswer() {
  ReadGuarded(
              [this] {
                return Session().ReadDirAnswer(HttpStatus(), Answer(), bwwire::kUpdateDirResult);
              },
              STORE(false));
}

void TBWServerUploadDirThread::ReadAnswer() {
  ReadGuarded(
              [this] {
                return Session().ReadDirAnswer(HttpStatus(), Answer(), bwwire::kUploadDirResult);
              },
              STORE(false));
}

TBWServerGetBackupContentThread::TBWServerGetBackupContentThread(TBWServer& session,
                                                                 bool lowPriority,
                                                                 std::string urlTemplate,
                                                                 WideString root, bool listingFlag)
    : TBWServerAPIThread(session, lowPriority, true, std::move(urlTemplate)),
      root_(std::move(root)),
      listing_flag_(listingFlag) {}

std::vector<std::string> TBWServerGetBackupContentThread::Lines() const {
  // Returns a copy, so the caller can keep the lines while the thread still runs.
  std::lock_guard<std::mutex> hold(lines_lock_);
  return lines_;
}

void TBWServerGetBackupContentThread::ReadAnswer() {
  ReadGuarded(
              [this] {
                std::vector<std::string> lines;
                // The lines are filled outside the lock and only the move into lines_ holds it.
                TServerAnswer answer = Session().ReadBackupContentsAnswer(
                    HttpStatus(), Answer(), root_, listing_flag_, lines);
                std::lock_guard<std::mutex> hold(lines_lock_);
                lines_ = std::move(lines);
                return answer;
              },
              STORE(true));
}

#undef STORE

// Returns false as soon as stop says so, and the call may then still be running. Returns true once
// the call has finished. With an empty stop it waits until the call finishes.
bool WaitForCall(TBWServerAPIThread& call, const std::function<bool()>& stop) {
  while (!call.IsFinished()) {
    if (stop && stop()) return false;
    call.WaitFinished(kPollStep);
  }
  return true;
}
