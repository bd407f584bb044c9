#include "support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/registry.h"
#include "core/strings.h"
#include "platform/process.h"
#include "support/stream_writer.h"

namespace {

// Upper bound of one response's header block we keep; libcurl enforces its own limits below it.
constexpr size_t kMaxHeaderBlock = 1024 * 1024;
constexpr int32_t kLargestBlock = 65536;
constexpr int32_t kDefaultBlock = 65537;
constexpr long kMaxRedirects = 10;
// What libcurl takes from the socket at once. The read block size still bounds each step
// (write, progress, cancel test); a large socket read is what keeps a loopback or LAN download
// from being limited by system calls (about four times the throughput of 64 KB reads).
constexpr long kReceiveBuffer = 256 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Blanks and 8-bit bytes are escaped so that libcurl's parser accepts what WinINet-era callers
// pass; everything else is left as the caller encoded it.
std::string EscapeUrl(const std::string& url) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c == ' ' || c >= 0x80) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Splits caller-supplied header text into lines; CR LF or a lone LF both end a line, so no line
// can smuggle a line break into the request.
std::vector<std::string> HeaderLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!Trim(cur).empty()) lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!Trim(cur).empty()) lines.push_back(cur);
  return lines;
}

struct TSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Value of a header in a raw header block ("Name: value" lines), or empty.
bool FindHeader(const std::string& block, const char* name, std::string& value) {
  const std::string want = LowerAscii(name) + ":";
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(pos, end - pos);
    if (LowerAscii(line.substr(0, std::min(line.size(), want.size()))) == want) {
      value = Trim(line.substr(want.size()));
      return true;
    }
    pos = end + 1;
  }
  return false;
}

bool ParseInt64(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  int64_t r = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (r > (INT64_MAX - 9) / 10) return false;
    r = r * 10 + (c - '0');
  }
  v = r;
  return true;
}

// The helper's view of its output writer: writes go through the writer (which answers false
// instead of raising), sizing and positioning act on the writer's target stream.
class THttpOutput {
 public:
  explicit THttpOutput(TStreamWriter* writer) : FWriter(writer) {}

  int64_t Size() const {
    TStream* s = FWriter ? FWriter->Stream() : nullptr;
    if (!s) return 0;
    try {
      return s->Size();
    } catch (const std::exception&) {
      return 0;
    }
  }
  bool Clear() {
    TStream* s = FWriter ? FWriter->Stream() : nullptr;
    if (!s) return true;  // nothing held; a body write will still fail
    try {
      s->SetSize(0);
      s->SetPosition(0);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  bool SeekEnd() {
    TStream* s = FWriter ? FWriter->Stream() : nullptr;
    if (!s) return false;
    try {
      s->Seek(0, TSeekOrigin::End);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  bool WriteText(const std::string& text) { return FWriter && FWriter->WriteText(text); }
  bool WriteBuffer(const void* data, size_t n) { return FWriter && FWriter->WriteBuffer(data, n); }

 private:
  TStreamWriter* FWriter;
};

}  // namespace

namespace {

// A kept connection must not be inherited by a program this process starts: the server would
// not see it closed until that program ends.
int CloseOnExec(void*, curl_socket_t socket, curlsocktype) {
  platform::KeepFromStartedPrograms(static_cast<int>(socket));
  return CURL_SOCKOPT_OK;
}

}  // namespace

namespace {

// Resets a kept handle to libcurl's defaults. The cookie engine is switched off first: a reset
// forgets the list of cookie files a request named without freeing it (libcurl 7.88), and it
// keeps the cookies themselves, which must not reach the next request.
void ResetKeepingConnection(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
  curl_easy_reset(handle);
}

}  // namespace

// libcurl (and the TLS library below it) is set up before the owner is complete, so that at
// the exit of the process the kept connections are closed before the TLS library is torn down.
THTTPConnections::THTTPConnections() { GlobalInit(); }

THTTPConnections::~THTTPConnections() { Clear(); }

void* THTTPConnections::Take() {
  CURL* handle = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!idle_.empty()) {
      handle = static_cast<CURL*>(idle_.back());
      idle_.pop_back();
    }
  }
  if (!handle) {
    GlobalInit();
    handle = curl_easy_init();
    if (!handle) return nullptr;
  }
  // Back to the defaults: the open connection stays, the last request's options and cookies go.
  ResetKeepingConnection(handle);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, CloseOnExec);
  return handle;
}

void THTTPConnections::Give(void* handle) {
  if (!handle) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (idle_.size() < kMaxKept) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

void THTTPConnections::Clear() {
  std::vector<void*> handles;
  {
    std::lock_guard<std::mutex> hold(lock_);
    handles.swap(idle_);
  }
  for (void* handle : handles) curl_easy_cleanup(static_cast<CURL*>(handle));
}

THTTPRequestHandle::THTTPRequestHandle(THTTPConnections* connections)
    : connections_(connections), handle_(nullptr) {
  if (connections_) {
    handle_ = connections_->Take();
  } else {
    GlobalInit();
    handle_ = curl_easy_init();
  }
}

THTTPRequestHandle::~THTTPRequestHandle() {
  if (!handle_) return;
  if (connections_) {
    // Callbacks and buffers of the ended request must not stay reachable from a kept handle.
    ResetKeepingConnection(static_cast<CURL*>(handle_));
    connections_->Give(handle_);
  } else {
    curl_easy_cleanup(static_cast<CURL*>(handle_));
  }
}

void THTTPSettings::Clear() { *this = THTTPSettings(); }

void THTTPSettings::Assign(const THTTPSettings* other) {
  if (other == this) return;
  if (other)
    *this = *other;
  else
    Clear();
}

THTTPGet::THTTPGet() : Settings_(std::make_unique<THTTPSettings>()) {}
THTTPGet::~THTTPGet() = default;

void THTTPGet::SetURL(const std::string& url) { URL_ = Trim(url); }

bool THTTPGet::Cancel() {
  Cancel_.store(true);
  return Done_.load();
}

// The state of one Execute; libcurl's callbacks reach it through their user pointer.
struct THTTPGet::TRun {
  THTTPGet& Get;
  THttpOutput Out;
  int32_t Block = kDefaultBlock;

  // The response whose headers are being read; redirects, authentication rounds and interim
  // 1xx answers each start a new block, so the last complete one is the final answer.
  std::string Headers;
  int32_t Status = 0;
  bool HeadersComplete = false;

  bool RangeSent = false;
  int64_t RangeFrom = 0;

  bool BodyBegun = false;
  bool Reading = false;      // body bytes go to the output
  bool StoppedOnStatus = false;
  bool CancelSeen = false;
  bool WriteFailed = false;
  bool CallbackFailed = false;
  bool StallSeen = false;
  bool Result = false;
  int Requests = 0;          // sent within this Execute (redirects, authentication rounds)
  bool AnswerBegun = false;  // a byte of an answer came since the last one was sent
  int64_t StallLimitMs = 0;
  curl_off_t Uploaded = 0;
  std::chrono::steady_clock::time_point LastActivity = std::chrono::steady_clock::now();
  int64_t Count = 0;
  int64_t Total = 0;

  explicit TRun(THTTPGet& get) : Get(get), Out(get.Output) {
    const int32_t b = get.Settings().ReadBlockSize;
    Block = (b >= 1 && b <= kLargestBlock) ? b : kDefaultBlock;
  }

  void Progress() {
    if (Get.OnProgress) Get.OnProgress(Get, Count, Total);
  }

  // Runs once, when the final answer's headers are known: publishes status, type and length,
  // writes raw headers in modes 2 and 3 and decides whether the body is read.
  bool BeginBody() {
    BodyBegun = true;
    Get.StatusCode = Status;
    std::string v;
    if (FindHeader(Headers, "content-type", v)) Get.ResponseContentType = v;
    int64_t len = 0;
    if (FindHeader(Headers, "content-length", v) && ParseInt64(v, len)) Get.ContentLength = len;

    const uint8_t mode = Get.Mode;
    if (mode != kModeBody) Result = true;
    if (mode == kModeHeadRaw || mode == kModeHeadersThenBody) {
      std::string raw = Headers;
      Result = Out.WriteText(raw);
    }
    if (mode == kModeHead || mode == kModeHeadRaw) return false;

    const bool statusOk = (Status >= 200 && Status <= 300) || Get.Settings().AcceptAnyStatus;
    if (!statusOk) {
      StoppedOnStatus = true;
      return false;
    }

    // A resumed download only continues the held bytes when the server really answered with
    // the requested range; a full answer (200) replaces them, or the file would be corrupted.
    bool resumed = RangeSent && Status == 206;
    if (resumed && FindHeader(Headers, "content-range", v)) {
      // "bytes START-END/TOTAL": a range that does not start where our data ends cannot be
      // appended.
      int64_t start = -1;
      const std::string lv = LowerAscii(v);
      if (lv.rfind("bytes ", 0) == 0) {
        const size_t dash = lv.find('-', 6);
        if (dash != std::string::npos) ParseInt64(Trim(lv.substr(6, dash - 6)), start);
      }
      if (start != RangeFrom) {
        Result = false;
        StoppedOnStatus = true;
        return false;
      }
    }
    if (mode != kModeHeadersThenBody && !resumed) {
      if (!Out.Clear()) {
        WriteFailed = true;
        return false;
      }
    }
    if (resumed && !Out.SeekEnd()) {
      WriteFailed = true;
      return false;
    }
    Count = Out.Size();
    Total = Count + Get.ContentLength;
    Reading = true;
    Progress();
    return true;
  }

  void Activity() { LastActivity = std::chrono::steady_clock::now(); }

  size_t OnHeader(const char* data, size_t n) {
    Activity();
    AnswerBegun = true;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      Headers.clear();
      HeadersComplete = false;
      Status = 0;
      const size_t sp = line.find(' ');
      if (sp != std::string::npos) Status = std::atoi(line.c_str() + sp + 1);
    }
    if (Headers.size() + n > kMaxHeaderBlock) return 0;
    Headers += line;
    if (line == "\r\n" || line == "\n") HeadersComplete = Status >= 200;
    return n;
  }

  // libcurl hands the body over in pieces of at most 16 KB whatever its receive buffer: the
  // pieces of one socket read are gathered into steps of the read block size, so a fast
  // download into a file makes about a quarter of the write calls. The rest of a read is
  // written at libcurl's next progress report (XferCallback) or when the transfer ends.
  std::string Pending;

  bool FlushPending() {
    if (Pending.empty()) return true;
    if (!Out.WriteBuffer(Pending.data(), Pending.size())) {
      WriteFailed = true;
      return false;
    }
    Count += static_cast<int64_t>(Pending.size());
    Pending.clear();
    Progress();
    return true;
  }

  size_t OnBody(const char* data, size_t n) {
    Activity();
    if (!BodyBegun && !BeginBody()) return 0;
    if (!Reading) return 0;
    const size_t block = static_cast<size_t>(Block);
    size_t done = 0;
    while (done < n) {
      if (Get.Cancel_.load()) {
        CancelSeen = true;
        return 0;
      }
      const size_t piece = std::min(n - done, block - Pending.size());
      Pending.append(data + done, piece);
      done += piece;
      if (Pending.size() == block && !FlushPending()) return 0;
    }
    return n;
  }

  static size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* run = static_cast<TRun*>(user);
    try {
      return run->OnHeader(data, size * count);
    } catch (...) {
      BW_LOG_CAUGHT();
      run->CallbackFailed = true;
      return 0;
    }
  }

  static size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* run = static_cast<TRun*>(user);
    try {
      return run->OnBody(data, size * count);
    } catch (...) {
      BW_LOG_CAUGHT();
      run->CallbackFailed = true;
      return 0;
    }
  }

  // Runs before each request goes out. libcurl sends a request again by itself when a kept
  // connection ended without a byte of answer; a second request without an answer to the
  // first is that repeat, and is refused: the server may have acted on the first.
  static int PrereqCallback(void* user, char*, char*, int, int) {
    auto* run = static_cast<TRun*>(user);
    if (run->Requests++ > 0 && !run->AnswerBegun) return CURL_PREREQFUNC_ABORT;
    run->AnswerBegun = false;
    return CURL_PREREQFUNC_OK;
  }

  static int XferCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* run = static_cast<TRun*>(user);
    if (run->Get.Cancelled()) {
      run->CancelSeen = true;
      return 1;
    }
    // libcurl reports here after each read from the socket: what that read brought is written
    // now, or a slow or stalled download would show no progress until a whole block came.
    try {
      if (!run->FlushPending()) return 1;
    } catch (...) {
      BW_LOG_CAUGHT();
      run->CallbackFailed = true;
      return 1;
    }
    // libcurl's own low-speed check averages over several seconds; this one ends the transfer
    // once nothing at all has moved for the stall limit.
    if (ulnow != run->Uploaded) {
      run->Uploaded = ulnow;
      run->Activity();
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - run->LastActivity);
    if (idle.count() > run->StallLimitMs) {
      run->StallSeen = true;
      return 1;
    }
    return 0;
  }
};

namespace {

int32_t ErrorCodeFor(CURLcode rc, bool connected) {
  switch (rc) {
    case CURLE_OUT_OF_MEMORY:
      // Also libcurl's answer to a response header beyond its size limit.
      return connected ? THTTPGet::kErrorSend : THTTPGet::kErrorSession;
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
      return THTTPGet::kErrorSession;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return THTTPGet::kErrorOpenRequest;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return THTTPGet::kErrorConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? THTTPGet::kErrorSend : THTTPGet::kErrorConnect;
    default:
      return THTTPGet::kErrorSend;
  }
}

// Why a request got no answer, as a user reads it. The system's own words come first where a
// socket call failed ("Connection refused" becomes "connection refused").
std::string ErrorReasonFor(CURLcode rc, long osError, bool stalled) {
  if (stalled || rc == CURLE_OPERATION_TIMEDOUT) return "no answer in time";
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host not found";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy not found";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate was not accepted";
    case CURLE_SSL_CONNECT_ERROR:
      return "no secure connection could be made";
    case CURLE_GOT_NOTHING:
      return "the connection closed without an answer";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "the address cannot be used";
    default:
      break;
  }
  std::string reason;
  if (osError != 0) {
    reason = std::generic_category().message(static_cast<int>(osError));
  } else {
    const char* text = curl_easy_strerror(rc);
    reason = text ? text : "";
  }
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      (reason.size() < 2 || !(reason[1] >= 'A' && reason[1] <= 'Z'))) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');  // not an abbreviation such as "SSL"
  }
  return reason.empty() ? "no connection" : reason;
}

}  // namespace

bool THTTPGet::Execute() {
  Done_.store(false);
  ErrorCode = kErrorNone;
  ErrorReason.clear();
  StatusCode = 0;
  ContentLength = 0;
  ResponseContentType.clear();

  TRun run(*this);
  try {
    const std::string lower = LowerAscii(URL_);
    if (!StartsWithNoCase(lower, "http://") && !StartsWithNoCase(lower, "https://")) {
      ErrorCode = kErrorOpenRequest;
      ErrorReason = "the address cannot be used";
    } else {
      THTTPRequestHandle handle(Connections);
      std::unique_ptr<curl_slist, TSlistDeleter> headers;
      auto addHeader = [&headers](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return false;
        headers.release();
        headers.reset(next);
        return true;
      };
      if (!handle.get()) {
        ErrorCode = kErrorSession;
        ErrorReason = "the request could not be set up";
      } else {
        CURL* h = static_cast<CURL*>(handle.get());
        const THTTPSettings& s = Settings();
        const bool secure = StartsWithNoCase(lower, "https://");
        const std::string url = EscapeUrl(URL_);
        const std::string caFile = ConfigLookup(kConfigCaFile, "");
        const int32_t connectSec =
            s.ConnectTimeoutSec > 0 ? s.ConnectTimeoutSec : THTTPSettings::kDefaultConnectTimeoutSec;
        const int32_t stallSec =
            s.StallTimeoutSec > 0 ? s.StallTimeoutSec : THTTPSettings::kDefaultStallTimeoutSec;
        std::string proxy;
        if (!s.ProxyHost.empty()) {
          proxy = s.ProxyHost.find("://") == std::string::npos ? "http://" + s.ProxyHost : s.ProxyHost;
          if (!s.ProxyPort.empty()) proxy += ":" + s.ProxyPort;
        }

        bool ok = true;
        auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
        set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
        set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
        // Callers that read raw headers (modes 2 and 3) expect an HTTP/1.1 status line and
        // header block, so HTTP/2 is not negotiated.
        set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
        // Never let an https request be redirected onto plain http.
        set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https"));
        set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
        set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects));
        set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
        set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
        set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
        if (!caFile.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str()));
        set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectSec)));
        run.StallLimitMs = static_cast<int64_t>(stallSec) * 1000;
        set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
        set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallSec)));
        set(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
        set(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer));
        set(curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent.c_str()));
        if (!Referrer.empty()) set(curl_easy_setopt(h, CURLOPT_REFERER, Referrer.c_str()));
        set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, TRun::HeaderCallback));
        set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &run));
        set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, TRun::WriteCallback));
        set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &run));
        set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, TRun::XferCallback));
        set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &run));
        set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
        set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, TRun::PrereqCallback));
        set(curl_easy_setopt(h, CURLOPT_PREREQDATA, &run));
        if (!s.UserName.empty()) {
          set(curl_easy_setopt(h, CURLOPT_USERNAME, s.UserName.c_str()));
          set(curl_easy_setopt(h, CURLOPT_PASSWORD, s.Password.c_str()));
          set(curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY));
        }
        if (!proxy.empty()) {
          set(curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()));
          if (!caFile.empty()) set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, caFile.c_str()));
          if (!s.ProxyUserName.empty()) {
            set(curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, s.ProxyUserName.c_str()));
            set(curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, s.ProxyPassword.c_str()));
            set(curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY));
          }
        }
        // Cookies live only inside this one request (its redirects), never in a shared jar.
        if (!s.NoCookies) set(curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""));

        if (Mode == kModeHead || Mode == kModeHeadRaw) {
          set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
        } else if (!RequestBody.empty()) {
          set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(RequestBody.size())));
          set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, RequestBody.data()));
        } else {
          set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
        }

        ok = ok && addHeader("Accept: " + (AcceptTypes.empty() ? std::string("*/*") : AcceptTypes));
        if (!UseCache) {
          ok = ok && addHeader("Cache-Control: no-cache") && addHeader("Pragma: no-cache");
        }
        // The body goes out at once; a server that does not know "Expect: 100-continue" must
        // not stall the request for a second.
        ok = ok && addHeader("Expect:");
        if (!RequestBody.empty() || !ExtraHeaders.empty() || !ContentType.empty()) {
          const std::string ct =
              ContentType.empty() ? "Content-Type: application/x-www-form-urlencoded" : ContentType;
          for (const std::string& line : HeaderLines(ct)) ok = ok && addHeader(line);
          for (const std::string& line : HeaderLines(ExtraHeaders)) ok = ok && addHeader(line);
        }
        if (Settings().Resume && Mode != kModeHead && Mode != kModeHeadRaw) {
          const int64_t held = run.Out.Size();
          if (held > 0 && run.Out.SeekEnd()) {
            run.RangeFrom = held;
            run.RangeSent = addHeader("Range: bytes=" + std::to_string(held) + "-");
            ok = ok && run.RangeSent;
          }
        }
        set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));

        if (!ok) {
          ErrorCode = kErrorSession;
          ErrorReason = "the request could not be set up";
        ErrorReason = "the request could not be set up";
        } else {
          run.Activity();
          const CURLcode rc = curl_easy_perform(h);
          long status = 0;
          curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
          // The log hides the token and the packed parameters that travel in the address.
          LogDebug((RequestBody.empty() ? "GET " : "POST ") + url + " -> " +
                   (rc == CURLE_OK ? "HTTP " + std::to_string(status) : std::string(curl_easy_strerror(rc))));
          curl_off_t connectMicros = 0;
          curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectMicros);
          const bool connected = connectMicros > 0;
          // Whatever came before the end (a cut connection or a stop included) is kept, as it
          // was when each piece was written at once: a resumed download continues after it.
          if (!run.WriteFailed && !run.CallbackFailed) run.FlushPending();
          if (run.HeadersComplete && !run.BodyBegun && !run.CallbackFailed) {
            // No body bytes came (HEAD, an empty answer, or the connection ended first).
            run.BeginBody();
          }
          if (run.CancelSeen || Cancelled()) {
            run.Result = false;
          } else if (run.WriteFailed || run.CallbackFailed) {
            run.Result = false;
          } else if (!run.BodyBegun) {
            if (run.StallSeen)
              ErrorCode = connected ? kErrorSend : kErrorConnect;
            else
              ErrorCode = rc == CURLE_OK ? kErrorSend : ErrorCodeFor(rc, connected);
            long osError = 0;
            curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osError);
            ErrorReason = ErrorReasonFor(rc, osError, run.StallSeen);
            run.Result = false;
          } else if (run.StoppedOnStatus) {
            if (Mode == kModeBody) run.Result = false;
          } else if (run.Reading) {
            // A transfer that libcurl saw fail (connection lost, a chunked body cut short, a
            // stalled peer) is never complete, even when no length was announced.
            run.Result = rc == CURLE_OK && (ContentLength == 0 || run.Count == run.Total);
          }
        }
      }
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    run.Result = false;
  }

  try {
    if (run.Result) run.Progress();
  } catch (...) {
    BW_LOG_CAUGHT();
    run.Result = false;
  }
  try {
    if (OnComplete) OnComplete(*this);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  Done_.store(true);
  return run.Result;
}

namespace {

THTTPTextResult RunText(const std::string& url, const std::string& body,
                        const THTTPSettings* settings) {
  THTTPTextResult r;
  TMemoryStreamWriter memory;
  THTTPGet get;
  get.AssignSettings(settings);
  get.SetURL(url);
  get.RequestBody = body;
  get.Output = &memory;
  r.Ok = get.Execute();
  r.ErrorCode = get.ErrorCode;
  r.StatusCode = get.StatusCode;
  r.Body = memory.DataString();
  return r;
}

}  // namespace

THTTPTextResult HttpGetText(const std::string& url, const THTTPSettings* settings) {
  return RunText(url, "", settings);
}

THTTPTextResult HttpPostText(const std::string& url, const THTTPSettings* settings) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return RunText(url, "", settings);
  return RunText(url.substr(0, q), url.substr(q + 1), settings);
}
