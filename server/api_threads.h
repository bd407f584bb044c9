#pragma once
// One call to the backup service per thread. The thread runs the request, asks the user for
// proxy credentials when a proxy wants them (407), renews the session once when the service
// says it has expired, and has the session read the answer on the window thread. The caller
// polls IsFinished (every 50 ms, pumping the dispatcher when it is the window thread), then
// reads Status() and ErrorText() and frees the thread.
//
// Create through the session's request builders, which construct the thread whole and start
// it (MakeThread): a thread never starts from inside its own constructor.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/threads.h"
#include "platform/text.h"

class TBWServer;
class THTTPSettings;

// The proxy the calls to `url` go through (http_proxy / https_proxy, then all_proxy, either
// letter case); empty for none.
std::string SystemProxyFor(const std::string& url);
// The same without the user name and password an address may carry ("http://u:p@host:3128"
// gives "http://host:3128"): what may be shown or logged.
std::string SystemProxyShownFor(const std::string& url);

class TBWServerAPIThread : public TBWThread {
 public:
  TBWServerAPIThread(TBWServer& session, bool lowPriority, bool keepHeaders,
                     std::string urlTemplate);

  // Results, valid after IsFinished.
  int32_t HttpStatus() const { return http_status_; }
  std::string Answer() const;
  WideString Status() const;

  const std::string& UrlTemplate() const { return url_template_; }
  bool KeepHeaders() const { return keep_headers_; }
  TBWServer& Session() const { return session_; }

  // Window-thread steps, reached through RunOnMainThread.
  // Asks the session for proxy credentials; on confirmation the status word becomes "Proxy".
  virtual void AskProxyCredentials();
  // Has the session read the answer. The login call's answer is read by the login worker, so
  // the base does nothing.
  virtual void ReadAnswer() {}

  // How many times the request went out (diagnostics and tests).
  int Attempts() const { return attempts_; }

 protected:
  void Run() override;

  void SetStatus(const WideString& status);
  void SetHttpStatus(int32_t status) { http_status_ = status; }
  void SetAnswer(const std::string& answer);
  // Stores a reader's outcome: the status word always, the message when `withMessage`.
  void StoreAnswer(const WideString& status, const WideString& message, bool withMessage);

  // The proxy of the system's configuration (the *_proxy environment variables of the URL's
  // scheme) with the session's proxy credentials; nothing when no proxy is configured.
  void ApplySystemProxy(const std::string& url, THTTPSettings& settings) const;
  // One attempt: prepares the URL with the current token, sends the request, stores the status
  // code and the answer. An exception during the request leaves the status code as it was.
  virtual void PerformRequest();
  // Runs the silent re-login with the saved credentials, polling it every 50 ms until it ends
  // or this thread is told to stop. True when it logged in.
  bool Relogin();

 private:
  TBWServer& session_;
  const bool keep_headers_;
  const std::string url_template_;
  std::atomic<int32_t> http_status_{0};
  std::atomic<int> attempts_{0};
  mutable std::mutex result_lock_;
  std::string answer_;
  WideString status_;
};

class TBWServerGetBackupSetThread : public TBWServerAPIThread {
 public:
  using TBWServerAPIThread::TBWServerAPIThread;
  void ReadAnswer() override;
};

class TBWServerBeginBackupJobThread : public TBWServerAPIThread {
 public:
  using TBWServerAPIThread::TBWServerAPIThread;
  void ReadAnswer() override;
};

class TBWServerEndBackupJobThread : public TBWServerAPIThread {
 public:
  using TBWServerAPIThread::TBWServerAPIThread;
  void ReadAnswer() override;
};

class TBWServerUpdateFileThread : public TBWServerAPIThread {
 public:
  using TBWServerAPIThread::TBWServerAPIThread;
  void ReadAnswer() override;
};

class TBWServerUpdateDirThread : public TBWServerAPIThread {
 public:
  using TBWServerAPIThread::TBWServerAPIThread;
  void ReadAnswer() override;
};

class TBWServerUploadDirThread : public TBWServerAPIThread {
 public:
  using TBWServerAPIThread::TBWServerAPIThread;
  void ReadAnswer() override;
};

class TBWServerGetBackupContentThread : public TBWServerAPIThread {
 public:
  // Always asks for the raw response headers ahead of the body.
  TBWServerGetBackupContentThread(TBWServer& session, bool lowPriority, std::string urlTemplate,
                                  WideString root, bool listingFlag);
  void ReadAnswer() override;

  const WideString& Root() const { return root_; }
  bool ListingFlag() const { return listing_flag_; }
  // The answer's lines (headers, empty line, body), filled by ReadAnswer.
  std::vector<std::string> Lines() const;

 private:
  const WideString root_;
  const bool listing_flag_;
  mutable std::mutex lines_lock_;
  std::vector<std::string> lines_;
};

// Waits for a call until it has finished or `stop` says so, pumping the dispatcher when called
// on the window thread (so the call can read its answer there); `stop` is asked every 50 ms
// and the wait ends as soon as the call does.
// True when the call finished.
bool WaitForCall(TBWServerAPIThread& call, const std::function<bool()>& stop = nullptr);
