#include "server/upload_progress.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "core/log.h"
#include "core/strings.h"
#include "core/registry.h"
#include "server/upload_message.h"
#include "core/settings.h"
#include "support/http.h"

std::atomic<bool> UploadPaused{false};

namespace {

using Clock = std::chrono::steady_clock;

// An answer larger than this is no upload answer; the post is ended rather than filling memory.
constexpr size_t kMaxAnswer = 4 * 1024 * 1024;
constexpr int64_t kSliceMs = 20;

struct TSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

int64_t UsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
}

}  // namespace

// The libcurl side of one post; its callbacks are the transfer events.
struct THTTPProgress::TCurl {
  explicit TCurl(THTTPProgress& progress) : self(progress) {}
  THTTPProgress& self;
  CURL* handle = nullptr;
  size_t block = THTTPProgress::kThrottledBlock;
  std::string answer;
  bool answerTooLarge = false;
  int64_t position = 0;  // of the message, as libcurl has read it
  int requests = 0;

  // libcurl sends the message again by itself when a kept connection ended without a byte of
  // answer. The service may have taken the chunk before the connection ended, so the post
  // fails instead, as on a connection of its own: the upload's answer handling decides.
  static int Prereq(void* data, char*, char*, int, int) {
    auto* c = static_cast<TCurl*>(data);
    return ++c->requests > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
  }

  static size_t Read(char* buffer, size_t size, size_t nitems, void* data) {
    auto* c = static_cast<TCurl*>(data);
    try {
      curl_off_t sent = 0;
      curl_easy_getinfo(c->handle, CURLINFO_SIZE_UPLOAD_T, &sent);
      c->self.BeforeBlock(static_cast<int64_t>(sent));
      if (c->self.ShouldEnd()) return CURL_READFUNC_ABORT;
      const size_t want = std::min(size * nitems, c->block);
      const size_t got = c->self.message_.Read(buffer, want);
      c->self.last_activity_ = Clock::now();
      c->position += static_cast<int64_t>(got);
      // The message ended before its announced length: its file became shorter while it was
      // sent. The service would wait for the missing bytes until the connection stalls, so the
      // post ends now and the job tries the file again as it is.
      if (got == 0 && want > 0 && c->position < c->self.total_to_send_) return CURL_READFUNC_ABORT;
      return got;
    } catch (...) {
      BW_LOG_CAUGHT();
      return CURL_READFUNC_ABORT;
    }
  }

  static size_t Write(char* ptr, size_t size, size_t nmemb, void* data) {
    auto* c = static_cast<TCurl*>(data);
    const size_t n = size * nmemb;
    if (c->answer.size() + n > kMaxAnswer) {
      c->answerTooLarge = true;
      return 0;  // ends the transfer with a write error
    }
    c->answer.append(ptr, n);
    return n;
  }

  static int Seek(void* data, curl_off_t offset, int origin) {
    auto* c = static_cast<TCurl*>(data);
    try {
      const TSeekOrigin o = origin == SEEK_CUR ? TSeekOrigin::Current
                            : origin == SEEK_END ? TSeekOrigin::End
                                                 : TSeekOrigin::Beginning;
      c->position = c->self.message_.Seek(static_cast<int64_t>(offset), o);
      return CURL_SEEKFUNC_OK;
    } catch (...) {
      BW_LOG_CAUGHT();
      return CURL_SEEKFUNC_CANTSEEK;
    }
  }

  // Called by libcurl all along the exchange (also while connecting and while waiting for the
  // answer): the place to notice an abort or a peer that has gone silent.
  static int Progress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* c = static_cast<TCurl*>(data);
    THTTPProgress& p = c->self;
    if (!p.Tick() || p.ShouldEnd()) return 1;
    if (p.started_ && ulnow >= p.total_to_send_) p.bytes_sent_ = p.total_to_send_.load();  // transfer end
    const int64_t counted = static_cast<int64_t>(dlnow + ulnow);
    if (counted != p.last_counted_) {
      p.last_counted_ = counted;
      p.last_activity_ = Clock::now();
    } else if (MsSince(p.last_activity_) > int64_t{THTTPProgress::kStallSeconds} * 1000) {
      return 1;
    }
    return 0;
  }
};

THTTPProgress::THTTPProgress(std::string url, double speedLimit, std::string boundary,
                             TStream& message, bool lowPriority, THTTPConnections* connections)
    : TBWSilentThread(lowPriority),
      url_(std::move(url)),
      speed_limit_(speedLimit),
      boundary_(std::move(boundary)),
      message_(message),
      connections_(connections) {
  UploadPaused = false;
}

void THTTPProgress::RunHere(std::function<bool()> tick) {
  tick_ = std::move(tick);
  last_tick_ = Clock::now();
  if (tick_ && !tick_()) abort_ = true;
  Execute();
}

bool THTTPProgress::Tick() {
  if (!tick_ || abort_) return !abort_;
  if (MsSince(last_tick_) < kTickMs) return true;
  last_tick_ = Clock::now();
  if (tick_()) return true;
  abort_ = true;
  return false;
}

THTTPProgress::~THTTPProgress() = default;

std::string THTTPProgress::Answer() const {
  std::lock_guard<std::mutex> guard(answer_lock_);
  return answer_;
}

bool THTTPProgress::Limited() const {
  // The rule's "no limit" is a number too (2^31 bytes/s); it is not worth a wait.
  return speed_limit_ > 0 && speed_limit_ < static_cast<double>(kUnlimitedUploadSpeed);
}

bool THTTPProgress::SleepSliced(int64_t us) {
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(us);
  while (!ShouldEnd()) {
    const int64_t left =
        std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(left, kSliceMs * 1000)));
    Tick();
  }
  return false;
}

void THTTPProgress::BeforeBlock(int64_t sent) {
  if (!started_) {  // transfer begin
    started_ = true;
    start_ = Clock::now();
    total_to_send_ = message_.Size();
  }
  bytes_sent_ = sent;
  if (Limited() && sent > 0) {
    // Microseconds rather than milliseconds: at a few MB/s a millisecond lost to rounding is
    // already a block ahead of the limit.
    const int64_t elapsed = std::max<int64_t>(1, UsSince(start_));
    const double due = static_cast<double>(sent) / speed_limit_ * 1e6;
    // Above the limit: wait until the average since the start is back at it.
    if (due > static_cast<double>(elapsed)) SleepSliced(static_cast<int64_t>(due) - elapsed + 1);
  }
  while (UploadPaused && !ShouldEnd()) {
    ++paused_slices_;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    Tick();
  }
}

void THTTPProgress::Execute() {
  int32_t status = 400;
  std::string answer;
  try {
    THTTPRequestHandle handle(connections_);
    std::unique_ptr<curl_slist, TSlistDeleter> headers;
    auto addHeader = [&headers](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) throw std::bad_alloc();
      headers.release();
      headers.reset(next);
    };
    if (handle.get()) {
      CURL* h = static_cast<CURL*>(handle.get());
      TCurl c(*this);
      c.handle = h;
      c.block = Limited() ? kThrottledBlock : kUnthrottledBlock;
      message_.Seek(0, TSeekOrigin::Beginning);
      const int64_t size = message_.Size();
      addHeader("Content-Type: " + UploadContentType(boundary_));
      // The body goes out at once; waiting for "100 Continue" only delays a service that
      // never sends one.
      addHeader("Expect:");
      // Only a TLS connection checks certificates: a plain one need not look the file up.
      const std::string caFile =
          StartsWithNoCase(url_, "https:") ? ConfigLookup(kConfigCaFile, "") : std::string();

      bool ok = true;
      auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
      set(curl_easy_setopt(h, CURLOPT_URL, url_.c_str()));
      set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
      set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
      // The upload talks to the service directly, never through a proxy.
      set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
      set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
      set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
      set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
      if (!caFile.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str()));
      set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectSeconds)));
      set(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
      set(curl_easy_setopt(h, CURLOPT_POST, 1L));
      set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)));
      set(curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(std::max<size_t>(c.block, 16384))));
      set(curl_easy_setopt(h, CURLOPT_READFUNCTION, TCurl::Read));
      set(curl_easy_setopt(h, CURLOPT_READDATA, &c));
      set(curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, TCurl::Seek));
      set(curl_easy_setopt(h, CURLOPT_SEEKDATA, &c));
      set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, TCurl::Write));
      set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &c));
      set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
      set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, TCurl::Progress));
      set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &c));
      set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, TCurl::Prereq));
      set(curl_easy_setopt(h, CURLOPT_PREREQDATA, &c));
      set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
      if (ok && !ShouldEnd()) {
        last_activity_ = Clock::now();
        const CURLcode rc = curl_easy_perform(h);
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        // Like every other call to the service (support/http.cpp); the token travels in the
        // message, not in the address.
        LogDebug("POST " + url_ + " (" + std::to_string(size) + " bytes) -> " +
                 (rc == CURLE_OK ? "HTTP " + std::to_string(code) : std::string(curl_easy_strerror(rc))));
        if (rc == CURLE_OK) {
          status = code > 0 ? static_cast<int32_t>(code) : 400;
          answer = std::move(c.answer);
          if (started_) bytes_sent_ = total_to_send_.load();
        } else {
          // A post broken off after the service had answered with an error keeps that
          // answer's status; anything else is a broken connection.
          status = code >= 300 ? static_cast<int32_t>(code) : 400;
        }
      }
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    status = 400;
    answer.clear();
  }
  status_code_ = status;
  {
    std::lock_guard<std::mutex> guard(answer_lock_);
    answer_ = std::move(answer);
  }
  {
    std::lock_guard<std::mutex> guard(done_lock_);
    done_ = true;
  }
  done_signal_.notify_all();
}

bool THTTPProgress::WaitDone(std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> guard(done_lock_);
  return done_signal_.wait_for(guard, wait, [this] { return done_.load(); });
}
