#pragma once
// One HTTP or HTTPS request from start to end on the calling thread (libcurl easy interface, one
// handle per request), writing what it receives into a stream writer. Every exchange with the
// backup service except the chunked upload goes through here, as do the photo plug-in's Graph
// requests, so the behaviour below is the contract those callers rely on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TStreamWriter;

// Configuration value (ConfigLookup) naming a PEM file of certificates to trust for a
// self-hosted service; the system store is used when it is empty. Verification is never off.
inline constexpr const char* kConfigCaFile = "CA_FILE";

// Account, proxy and transfer options of a request.
class THTTPSettings {
 public:
  std::string UserName;  // HTTP authentication against the server; empty for none
  std::string Password;
  uint8_t Resume = 0;  // continue into an output that already holds data ("Range: bytes=N-")
  std::string ProxyHost;  // when set, this proxy replaces the system's (environment) proxy
  std::string ProxyPort;  // appended after a colon when set
  std::string ProxyUserName;  // used when both ProxyHost and ProxyUserName are set
  std::string ProxyPassword;
  uint8_t AcceptAnyStatus = 0;  // read the body whatever the status code
  int32_t ReadBlockSize = 0;    // 1..65536 used as is; anything else means 65537
  uint8_t NoCookies = 0;        // never send or store cookies

  // A dead peer must not hang a job forever, so every request has a connect limit and a stall
  // limit. 0 (what Clear sets) or a negative value means the default below.
  int32_t ConnectTimeoutSec = 0;  // default kDefaultConnectTimeoutSec
  int32_t StallTimeoutSec = 0;    // no byte for this long ends the transfer; default kDefaultStallTimeoutSec

  static constexpr int32_t kDefaultConnectTimeoutSec = 30;
  static constexpr int32_t kDefaultStallTimeoutSec = 60;

  // Every string empty, every number and flag 0.
  void Clear();
  // Copies every field; null clears.
  void Assign(const THTTPSettings* other);
};

// Connections kept open between requests: a request takes a libcurl handle from here, and the
// handle keeps its connection (TCP, and TLS on top) open for the next request to the same
// server, instead of a new connection and a new handle for each. Thread-safe; each handle
// serves one request at a time, and a handle is reset (options, cookies) before each use, so
// nothing of one request reaches the next but the open connection. A kept connection the
// server has closed meanwhile is noticed by libcurl, which opens a new one. A request that
// went out on a kept connection and got no answer at all is never sent again on its own
// (libcurl would): the server may have acted on it, so it fails as a lost connection does.
class THTTPConnections {
 public:
  THTTPConnections();
  ~THTTPConnections();
  THTTPConnections(const THTTPConnections&) = delete;
  THTTPConnections& operator=(const THTTPConnections&) = delete;

  // A handle (CURL*) reset to its defaults, a kept one when there is one; null when libcurl
  // cannot make one. Give it back with Give when the request is over.
  void* Take();
  // Keeps `handle` (and its open connection) for the next request; a handle of a request that
  // failed is kept too, libcurl drops a connection it cannot use again.
  void Give(void* handle);
  // Closes every kept connection.
  void Clear();

  // Handles kept at most; one more in use is freed when given back.
  static constexpr size_t kMaxKept = 4;

 private:
  std::mutex lock_;
  std::vector<void*> idle_;
};

// The libcurl handle (CURL*) of one request: from `connections` and given back there at the
// end, or, without them, a new one freed at the end.
class THTTPRequestHandle {
 public:
  explicit THTTPRequestHandle(THTTPConnections* connections);
  ~THTTPRequestHandle();
  THTTPRequestHandle(const THTTPRequestHandle&) = delete;
  THTTPRequestHandle& operator=(const THTTPRequestHandle&) = delete;
  void* get() const { return handle_; }

 private:
  THTTPConnections* connections_;
  void* handle_;
};

class THTTPGet {
 public:
  // The modes of a request.
  static constexpr uint8_t kModeBody = 0;              // read the body
  static constexpr uint8_t kModeHead = 1;              // HEAD: status and header values only
  static constexpr uint8_t kModeHeadRaw = 2;           // HEAD, raw response headers to the output
  static constexpr uint8_t kModeHeadersThenBody = 3;   // raw response headers, then the body

  // Error codes: which step of the exchange failed.
  static constexpr int32_t kErrorNone = 0;
  static constexpr int32_t kErrorSession = 1;     // the transfer could not be set up
  static constexpr int32_t kErrorConnect = 2;     // no connection (resolve, connect, proxy, TLS)
  static constexpr int32_t kErrorOpenRequest = 3; // the request could not be formed from the URL
  static constexpr int32_t kErrorSend = 4;        // the request went out but no answer came back

  using TProgressEvent = std::function<void(THTTPGet& sender, int64_t done, int64_t total)>;
  using TCompleteEvent = std::function<void(THTTPGet& sender)>;

  THTTPGet();
  ~THTTPGet();
  THTTPGet(const THTTPGet&) = delete;
  THTTPGet& operator=(const THTTPGet&) = delete;

  THTTPSettings& Settings() { return *Settings_; }
  const THTTPSettings& Settings() const { return *Settings_; }
  void AssignSettings(const THTTPSettings* settings) { Settings_->Assign(settings); }

  void SetURL(const std::string& url);  // stores the URL with blanks trimmed
  const std::string& URL() const { return URL_; }

  // Request fields.
  std::string RequestBody;      // not empty: the request is a POST with this body
  std::string ContentType;      // a whole header line, e.g. "Content-Type: text/xml"
  std::string ExtraHeaders;     // header lines separated by CR LF
  std::string AcceptTypes = "*/*";
  std::string UserAgent = "Tessaloryn HTTPGet";
  std::string Referrer;
  uint8_t Mode = kModeBody;
  uint8_t UseCache = 0;         // clear: ask every cache on the way for a fresh answer
  TStreamWriter* Output = nullptr;  // not owned
  THTTPConnections* Connections = nullptr;  // not owned; null: a connection of its own
  TProgressEvent OnProgress;
  TCompleteEvent OnComplete;

  // Runs the request on the calling thread; callbacks run on this same thread. True when the
  // transfer is complete.
  bool Execute();
  // Asks a running Execute to stop before its next read; safe from any thread and from the
  // callbacks. Returns whether the request has finished.
  bool Cancel();

  bool Cancelled() const { return Cancel_.load(); }
  bool Done() const { return Done_.load(); }

  // Results of the last Execute.
  int32_t ErrorCode = kErrorNone;
  // With an error code: why, in a few plain words for a user ("connection refused", "host not
  // found", "no answer in time"); empty otherwise.
  std::string ErrorReason;
  int32_t StatusCode = 0;      // 0 when no answer was read
  std::string ResponseContentType;
  int64_t ContentLength = 0;   // from the response header; 0 when absent

 private:
  struct TRun;
  friend struct TRun;

  std::string URL_;
  std::unique_ptr<THTTPSettings> Settings_;
  std::atomic<bool> Cancel_{false};
  std::atomic<bool> Done_{false};
};

// Result of the text helpers below.
struct THTTPTextResult {
  std::string Body;
  int32_t ErrorCode = 0;
  int32_t StatusCode = 0;
  bool Ok = false;  // Execute's result
};

// A GET (mode 0) into memory; returns everything received.
THTTPTextResult HttpGetText(const std::string& url, const THTTPSettings* settings);
// A POST of the part after the first '?' as form data to the part before it; a URL without '?'
// is sent as a GET.
THTTPTextResult HttpPostText(const std::string& url, const THTTPSettings* settings);

// Whether the machine can reach the backup service: true when the configured service host is a
// loopback address, otherwise when a non-loopback interface is up and a default route exists.
bool IsConnected();
// Test hook: 1 forces connected, 0 forces offline, -1 (the default) asks the system. The
// environment variable named by kConnectedOverrideEnv ("0" or "1") does the same for child
// processes; the setter wins over the variable.
void SetConnectedOverride(int forced);
inline constexpr const char* kConnectedOverrideEnv = "BRIMSTOW_FORCE_CONNECTED";
