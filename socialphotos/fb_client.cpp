/*
 * Talks to the photo service's Graph and REST bases with an access token taken from a login
 * redirect. TFacebookClient holds the bases, the HTTP settings its requests share, and the token
 * state. Request creates a TFBAPIRequest whose Run executes on a thread of its own: it gets a
 * token from GetAccessToken, which may call OnLogin and check the token against "me", and then
 * RunOnce sends the call, answers proxy 407 prompts and parses the JSON. A token error resets the
 * token and repeats the call while TokenRetries allow. Each group of client fields has its own
 * mutex; the token fields use a recursive one that stays held across login and verification.
 */
#include "socialphotos/fb_client.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <utility>

#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "support/stream_writer.h"

namespace {

constexpr const char* kAccessTokenMark = "#access_token=";

// Every base ends in '/' so that paths can be appended directly: "api" becomes "api/", and an
// empty base becomes "/".
std::string WithSlash(std::string base) {
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

// The search resumes after the inserted text, so a replacement that contains `what` is not
// replaced again. An empty `what` would match at every position, so it returns the text unchanged.
// Example: "<id>/albums" with "123" gives "123/albums".
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Only ASCII A–Z are folded to lower case. For example, "Method/x" matches the prefix "method/".
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The text after `mark` in `text` up to the next '&' or the end; empty without the mark.
std::string ValueAfter(const std::string& text, const std::string& mark) {
  // For example, with "...#access_token=abc&expires_in=3600" and the mark "expires_in=", the
  // result is "3600".
  const size_t at = text.find(mark);
  if (at == std::string::npos) return "";
  const size_t start = at + mark.size();
  const size_t end = text.find('&', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Accepts only 1 to 10 decimal digits whose value fits in int32; anything else gives 0. A lifetime
// of 0 makes TokenCurrentLocked treat the token as never expiring. For example, "3600" gives 3600,
// while "3000000000" gives 0 because it exceeds INT32_MAX.
int32_t ParseLifetime(const std::string& text) {
  if (text.empty() || text.size() > 10) return 0;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

// The proxy the system names for HTTPS (the environment here), split at its first ':'.
void SystemProxy(std::string& host, std::string& port) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                           "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string proxy = value;
    const size_t scheme = proxy.find("://");
    if (scheme != std::string::npos) proxy = proxy.substr(scheme + 3);
    const size_t at = proxy.rfind('@');
    if (at != std::string::npos) proxy = proxy.substr(at + 1);
    proxy = proxy.substr(0, proxy.find('/'));
    const size_t colon = proxy.find(':');
    host = proxy.substr(0, colon);
    port = colon == std::string::npos ? std::string() : proxy.substr(colon + 1);
    return;
  }
}

}  // namespace

TFBEndpoints TFBEndpoints::FromConfig() {
  TFBEndpoints e;
  e.Graph = WithSlash(ConfigLookup(regname::kFcbGraphUrl, kDeploymentFcbGraphUrl));
  e.Rest = WithSlash(ConfigLookup(regname::kFcbRestUrl, kDeploymentFcbRestUrl));
  e.Web = WithSlash(ConfigLookup(regname::kFcbWebUrl, kDeploymentFcbWebUrl));
  return e;
}

// ---------------------------------------------------------------------------------------------
// TFacebookClient

TFacebookClient::TFacebookClient(THTTPSettings* settings, TFBEndpoints endpoints)
    : Settings_(settings), Endpoints_(std::move(endpoints)) {
  // With no settings given, the client makes and owns its own, so Settings_ is never null after
  // construction.
  if (!Settings_) {
    OwnSettings_ = std::make_unique<THTTPSettings>();
    Settings_ = OwnSettings_.get();
  }
  // Endpoints passed in directly get the same trailing slash as those from FromConfig.
  Endpoints_.Graph = WithSlash(Endpoints_.Graph);
  Endpoints_.Rest = WithSlash(Endpoints_.Rest);
  Endpoints_.Web = WithSlash(Endpoints_.Web);
}

TFacebookClient::~TFacebookClient() = default;

// Taken under TokenLock_ because NowSeconds reads Clock_ without a lock of its own, and its
// callers here hold TokenLock_.
void TFacebookClient::SetClock(TClock clock) {
  std::lock_guard<std::recursive_mutex> hold(TokenLock_);
  Clock_ = std::move(clock);
}

int64_t TFacebookClient::NowSeconds() const {
  if (Clock_) return Clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TFacebookClient::Display() const {
  std::lock_guard<std::mutex> hold(DisplayLock_);
  return Display_;
}
void TFacebookClient::SetDisplay(const std::string& value) {
  std::lock_guard<std::mutex> hold(DisplayLock_);
  Display_ = value;
}
std::string TFacebookClient::Scope() const {
  std::lock_guard<std::mutex> hold(ScopeLock_);
  return Scope_;
}
void TFacebookClient::SetScope(const std::string& value) {
  std::lock_guard<std::mutex> hold(ScopeLock_);
  Scope_ = value;
}
std::string TFacebookClient::RedirectUri() const {
  std::lock_guard<std::mutex> hold(RedirectUriLock_);
  return RedirectUri_.empty() ? Endpoints_.LoginSuccess() : RedirectUri_;
}
void TFacebookClient::SetRedirectUri(const std::string& value) {
  std::lock_guard<std::mutex> hold(RedirectUriLock_);
  RedirectUri_ = value;
}
std::string TFacebookClient::ConfirmedRedirect() const {
  std::lock_guard<std::mutex> hold(ConfirmedLock_);
  return Confirmed_;
}
// The value is decoded before the lock is taken, so the lock covers only the assignment.
void TFacebookClient::SetConfirmedRedirect(const std::string& value) {
  const std::string decoded = UrlDecode(value, true);
  std::lock_guard<std::mutex> hold(ConfirmedLock_);
  Confirmed_ = decoded;
}
std::string TFacebookClient::LastRedirect() const {
  std::lock_guard<std::mutex> hold(LastLock_);
  return Last_;
}
void TFacebookClient::SetLastRedirect(const std::string& value) {
  std::lock_guard<std::mutex> hold(LastLock_);
  Last_ = value;
}
std::string TFacebookClient::UserId() const {
  std::lock_guard<std::recursive_mutex> hold(TokenLock_);
  return UserId_;
}
bool TFacebookClient::HasToken() const {
  std::lock_guard<std::recursive_mutex> hold(TokenLock_);
  return !Token_.empty();
}

// Each setting is read through its own lock. The display value falls back to "popup" when none is
// set.
std::string TFacebookClient::LoginUrl() const {
  const std::string display = Display();
  return Endpoints_.LoginDialog() + "?scope=" + UrlEncode(Scope()) + "&client_id=" + ClientId +
         "&redirect_uri=" + UrlEncode(RedirectUri()) + "&response_type=token" +
         "&display=" + UrlEncode(display.empty() ? "popup" : display);
}

// The token stops counting as current 20 seconds before it expires. For example, received at 1000
// with a lifetime of 3600, it is current while now + 20 < 4600, that is, up to now = 4579.
bool TFacebookClient::TokenCurrentLocked() const {
  if (Lifetime_ == 0) return true;
  return NowSeconds() + 20 < Received_ + Lifetime_;
}

// Caller holds TokenLock_. ConfirmedLock_ is taken inside it, the same order GetAccessToken uses.
// Clearing the confirmed redirect makes the next GetAccessToken go through OnLogin instead of
// reusing the old redirect.
void TFacebookClient::ResetTokenLocked() {
  Token_.clear();
  Lifetime_ = 0;
  Received_ = 0;
  UserId_.clear();
  std::lock_guard<std::mutex> hold(ConfirmedLock_);
  Confirmed_.clear();
}

void TFacebookClient::ResetToken() {
  std::lock_guard<std::recursive_mutex> hold(TokenLock_);
  ResetTokenLocked();
}

std::string TFacebookClient::LastFailure() const {
  std::lock_guard<std::mutex> hold(FailureLock_);
  return LastFailure_;
}

void TFacebookClient::ForgetFailure() { SetLastFailure(std::string()); }

void TFacebookClient::SetLastFailure(const std::string& text) {
  std::lock_guard<std::mutex> hold(FailureLock_);
  LastFailure_ = text;
}

// Caller holds TokenLock_. The verdict stays -1 except in two cases: a 200 answer with an id sets
// UserId_ and gives 1, and a 400 OAuthException error resets the token, puts kFcbTokenInvalid in
// `answer` and gives 0. Exceptions are logged and leave the verdict where it was.
void TFacebookClient::VerifyTokenLocked(std::string& answer) {
  int verdict = -1;  // 1 accepted, 0 rejected, -1 no clear answer
  try {
    const std::string url =
        Endpoints_.Graph + "me?access_token=" + UrlEncode(Token_) + "&fields=id";
    // The token travels in the query, so it is never sent to a plain-HTTP address on another
    // machine.
    if (!SecureOrLoopback(url)) {
      SetLastFailure("token check: the address " + Endpoints_.Graph +
                     " is neither HTTPS nor on this machine");
      return;
    }
    // A copy of the shared settings: other requests may be using them right now.
    THTTPSettings settings;
    {
      std::lock_guard<std::mutex> hold(SettingsLock_);
      settings.Assign(Settings_);
    }
    // The 400 answer's error body is needed below, so statuses other than 200 must still return
    // their body.
    settings.AcceptAnyStatus = 1;
    const THTTPTextResult r = HttpGetText(url, &settings);
    const std::string failure = "token check at " + Endpoints_.Graph + "me: " +
                                HttpFailureText(r.ErrorCode, r.StatusCode);
    const TJsonParseResult parsed =
        r.StatusCode == 200 || r.StatusCode == 400 ? ParseJson(r.Body) : TJsonParseResult();
    if (!parsed.List || !parsed.Ok()) {
      SetLastFailure(failure);
    } else if (r.StatusCode == 200) {
      UserId_ = Utf8Of(JsonValue(u"id", *parsed.List));
      verdict = UserId_.empty() ? -1 : 1;
      if (UserId_.empty()) SetLastFailure(failure + " without the user's id");
    } else if (const TFBStringList* error = parsed.List->Child(u"error")) {
      SetLastFailure(failure + ": " + Utf8Of(JsonValue(u"type", *error)) + ": " +
                     Utf8Of(JsonValue(u"message", *error)));
      if (JsonValue(u"type", *error) == u"OAuthException") {
        answer = kFcbTokenInvalid;
        ResetTokenLocked();
        verdict = 0;
      }
    } else {
      SetLastFailure(failure);
    }
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  // OnTokenChecked hears only a clear answer; a network or format failure does not call it.
  if (verdict >= 0 && OnTokenChecked) OnTokenChecked(verdict == 1);
}

// A current token is reused as is. Otherwise a new one is parsed out of the confirmed redirect, or
// out of the redirect OnLogin returns. With neither available, the answer is kFcbTokenError.
std::string TFacebookClient::GetAccessToken(bool& hadToken) {
  std::lock_guard<std::recursive_mutex> hold(TokenLock_);
  if (!Token_.empty() && TokenCurrentLocked()) {
    std::string answer = Token_;
    hadToken = true;
    if (UserId_.empty()) VerifyTokenLocked(answer);
    return answer;
  }
  std::string answer;
  // ConfirmedLock_ is taken while TokenLock_ is held, in the same order as ResetTokenLocked.
  const std::string confirmed = ConfirmedRedirect();
  if (OnLogin || !confirmed.empty()) {
    const std::string redirect =
        !confirmed.empty() ? confirmed : UrlDecode(OnLogin(LoginUrl()), true);
    SetLastRedirect(redirect);
    Token_ = ValueAfter(redirect, kAccessTokenMark);
    // The token and the address that carries it never reach the diagnostic log.
    AddLogSecret(redirect);
    AddLogSecret(Token_);
    AddLogSecret(UrlEncode(Token_));
    // A missing or malformed expires_in gives a lifetime of 0, so the token is treated as never
    // expiring.
    Lifetime_ = ParseLifetime(ValueAfter(redirect, "expires_in="));
    Received_ = NowSeconds();
    UserId_.clear();
    answer = Token_;
    // A redirect without a token (refused or abandoned login) has nothing to verify.
    if (!Token_.empty()) VerifyTokenLocked(answer);
  } else {
    answer = kFcbTokenError;
  }
  // After a fresh OnLogin login the confirmed redirect is empty, so hadToken is false and Run will
  // not retry that token. It is true when the token came from a kept redirect.
  hadToken = !ConfirmedRedirect().empty();
  return answer;
}

// Paths starting with "method/", in any case, go to the REST base with format=json and are always
// POSTed. Without a completion the call blocks until the request finishes.
std::unique_ptr<TFBAPIRequest> TFacebookClient::Request(const std::string& path,
                                                        const TFBParams* params,
                                                        std::unique_ptr<TStream> upload,
                                                        TCompletion completion, uint8_t jsonMode,
                                                        uint8_t kind) {
  TFBParams sent = params ? *params : TFBParams();
  const bool rest = StartsWithNoCase(path, "method/");
  if (rest) {
    sent.push_back({"format", "json"});
    kind = TFBAPIRequest::kPost;
  }
  const bool wait = !completion;
  std::unique_ptr<TFBAPIRequest> request(new TFBAPIRequest(
      *this, path, std::move(sent), std::move(upload), std::move(completion), jsonMode, kind, rest));
  request->Start();
  if (wait) {
    // Polls every 50 ms so that OnWait runs on the calling thread while the worker runs. The
    // predicate catches a finish that lands between checks.
    while (!request->Finished()) {
      if (OnWait) OnWait();
      std::unique_lock<std::mutex> lock(request->FinishLock_);
      request->FinishSignal_.wait_for(lock, std::chrono::milliseconds(50),
                                      [&] { return request->Finished(); });
    }
    // Joins the worker so that it has exited before the caller gets, and possibly destroys, the
    // request.
    request->WaitFor();
  }
  return request;
}

// Follows each page's paging.next for at most maxPages pages. Ok is set only when a page finishes
// without a next link.
TFacebookClient::TPagedListing TFacebookClient::RequestPages(const std::string& path,
                                                             const TFBParams& params,
                                                             bool withJson, int maxPages) {
  TPagedListing listing;
  std::string pagePath = path;
  TFBParams pageParams = params;
  const uint8_t mode = withJson ? TFBAPIRequest::kJsonParseAndRaw : TFBAPIRequest::kJsonParse;
  for (int page = 0; page < maxPages; ++page) {
    auto request = Request(pagePath, &pageParams, nullptr, nullptr, mode, TFBAPIRequest::kGet);
    if (request->HttpStatus() == 500) {
      // A passing fault of the service gets one more chance; a second one fails the listing
      // rather than passing for an empty one.
      request = Request(pagePath, &pageParams, nullptr, nullptr, mode, TFBAPIRequest::kGet);
      if (request->HttpStatus() == 500) {
        listing.Pages.push_back(std::move(request));
        return listing;
      }
    }
    // A page that did not finish ends the listing with Ok false. The page is kept so its failure
    // can be read.
    const bool done = request->State() == TFBAPIRequest::kDone;
    std::string next;
    if (done) {
      if (const TFBStringList* paging = request->Result().Child(u"paging"))
        next = Utf8Of(JsonValue(u"next", *paging));
    }
    listing.Pages.push_back(std::move(request));
    if (!done) return listing;
    if (next.empty()) {
      listing.Ok = true;
      return listing;
    }
    // The next page must come from the Graph base: the token goes along with it.
    if (next.compare(0, Endpoints_.Graph.size(), Endpoints_.Graph) != 0) return listing;
    // For example, "<Graph>me/photos?limit=25&after=X&access_token=T" gives the path "me/photos"
    // and the params limit=25 and after=X. access_token is dropped because RunOnce adds the
    // current one.
    const std::string rest = next.substr(Endpoints_.Graph.size());
    const size_t q = rest.find('?');
    pagePath = rest.substr(0, q);
    pageParams.clear();
    if (q != std::string::npos) {
      const std::string query = rest.substr(q + 1);
      size_t at = 0;
      // The `<=` bound lets the last item be read. After it, `at` becomes size + 1 and the loop
      // ends. An empty item, such as one after a trailing '&', is skipped.
      while (at <= query.size()) {
        size_t amp = query.find('&', at);
        if (amp == std::string::npos) amp = query.size();
        const std::string item = query.substr(at, amp - at);
        const size_t eq = item.find('=');
        const std::string name = UrlDecode(item.substr(0, eq), true);
        const std::string value =
            eq == std::string::npos ? std::string() : UrlDecode(item.substr(eq + 1), true);
        if (!item.empty() && name != "access_token") pageParams.push_back({name, value});
        at = amp + 1;
      }
    }
  }
  return listing;  // more pages than any account has: something loops
}

// ---------------------------------------------------------------------------------------------
// TFBAPIRequest

TFBAPIRequest::TFBAPIRequest(TFacebookClient& client, std::string path, TFBParams params,
                             std::unique_ptr<TStream> upload,
                             TFacebookClient::TCompletion completion, uint8_t jsonMode,
                             uint8_t kind, bool rest)
    : Client_(client),
      Path_(std::move(path)),
      Params_(std::move(params)),
      Upload_(std::move(upload)),
      Completion_(std::move(completion)),
      JsonMode_(jsonMode),
      Kind_(kind),
      Rest_(rest),
      Result_(std::make_unique<TFBStringList>()) {}

// Joining from the request's own thread would throw std::system_error, so a request destroyed
// inside its completion callback detaches instead.
TFBAPIRequest::~TFBAPIRequest() {
  if (!Thread_.joinable()) return;
  if (Thread_.get_id() == std::this_thread::get_id())
    Thread_.detach();  // freed from its own completion callback
  else
    Thread_.join();
}

// The thread captures `this`, so the request must outlive it; the destructor's join ensures that.
void TFBAPIRequest::Start() { Thread_ = std::thread([this] { Run(); }); }

void TFBAPIRequest::WaitFor() {
  if (Thread_.joinable() && Thread_.get_id() != std::this_thread::get_id()) Thread_.join();
}

uint8_t TFBAPIRequest::State() const {
  std::lock_guard<std::mutex> hold(StateLock_);
  return State_;
}

void TFBAPIRequest::SetState(uint8_t state) {
  std::lock_guard<std::mutex> hold(StateLock_);
  State_ = state;
}

// Leaves an empty list behind so Result() stays usable after the result is taken.
std::unique_ptr<TFBStringList> TFBAPIRequest::TakeResult() {
  auto taken = std::move(Result_);
  Result_ = std::make_unique<TFBStringList>();
  return taken;
}

// Empty for done or running. The listed states have fixed texts; any other state reports the
// service error, then the HTTP error, and finally a reply that was not JSON.
std::string TFBAPIRequest::FailureText() const {
  const std::string base = Rest_ ? Client_.Endpoints_.Rest : Client_.Endpoints_.Graph;
  const int32_t status = Status_.load();
  switch (State()) {
    case kDone:
    case kRunning:
      return std::string();
    case kCancelled:
      return "stopped";
    case kUserDenied:
      return "the login was refused";
    case kProxyFailed:
      return "the proxy asks for a user name and password (HTTP 407)";
    case kEmptyReply:
      if (!Refusal_.empty()) return Refusal_;
      if (HttpError_ != THTTPGet::kErrorNone || status == 0)
        return HttpFailureText(HttpError_, status) + " from " + base;
      return "an empty answer (HTTP " + std::to_string(status) + ") from " + base;
    default:
      break;
  }
  if (HasError_) {
    return Utf8Of(Error_.Type) + ": " + Utf8Of(Error_.Message) + " (HTTP " +
           std::to_string(status) + " from " + base + ")";
  }
  if (HttpError_ != THTTPGet::kErrorNone) return HttpFailureText(HttpError_, status) + " from " + base;
  return "an answer that is not JSON (HTTP " + std::to_string(status) + " from " + base + ")";
}

void TFBAPIRequest::Progress(THTTPGet& http, int64_t done, int64_t total) {
  if (!Client_.OnProgress) return;
  bool cancel = false;
  Client_.OnProgress(*this, done, total, cancel);
  // The state is set before the cancel, so RunOnce sees a non-running state and leaves its proxy
  // loop and its parsing.
  if (cancel) {
    SetState(kCancelled);
    http.Cancel();
  }
}

void TFBAPIRequest::Run() {
  try {
    // Each attempt below clears the per-attempt fields, so a retry does not see the previous
    // attempt's error or result.
    RetriesLeft_ = Client_.TokenRetries;
    for (;;) {
      SetState(kRunning);
      HasError_ = false;
      Error_ = TFBError();
      HttpError_ = THTTPGet::kErrorNone;
      Refusal_.clear();
      Result_->Clear();
      bool hadToken = false;
      const std::string token = Client_.GetAccessToken(hadToken);
      HadToken_ = hadToken;
      // An empty token together with error_reason=user_denied in the last redirect means the login
      // was refused, and no HTTP call is made.
      if (token.empty() && UrlQueryValue("error_reason", Client_.LastRedirect()) == "user_denied") {
        SetState(kUserDenied);
        break;
      }
      RunOnce(token);
      // The error codes counted as a token error differ between REST and Graph; both include 104
      // and 190.
      const bool tokenError =
          HasError_ && (Rest_ ? (Error_.Type == u"101" || Error_.Type == u"104" ||
                                 Error_.Type == u"190")
                              : (Error_.Type == u"OAuthException" || Error_.Type == u"104" ||
                                 Error_.Type == u"190"));
      // Retries only a token that was reused or came from a kept redirect. ResetToken also clears
      // the confirmed redirect, so the next attempt logs in through OnLogin.
      if (State() == kServiceError && tokenError && HadToken_ && RetriesLeft_ > 0) {
        Client_.ResetToken();
        --RetriesLeft_;
        continue;
      }
      // The redirect that gave a working token is kept, so an expired token is taken from it
      // again without a login. A redirect without a token is never kept: it would stand in for
      // the login from then on.
      const std::string last = Client_.LastRedirect();
      if (!tokenError && last.find(kAccessTokenMark) != std::string::npos) {
        std::lock_guard<std::mutex> hold(Client_.ConfirmedLock_);
        Client_.Confirmed_ = last;
      }
      break;
    }
    if (Kind_ == kUpload) Upload_.reset();
    // Only a running state becomes done; any failure state set by RunOnce stays.
    if (State() == kRunning) SetState(kDone);
    // The completion runs on the worker thread before Finished_ is set.
    if (Completion_) Completion_(*this);
  } catch (...) {
    // The state keeps the value it had; the caller sees the request finished.
    BW_LOG_CAUGHT();
  }
  if (State() != kDone) {
    const std::string failure = FailureText();
    LogDebug("Photo service call " + Path_ + " failed: " + failure);
    Client_.SetLastFailure(Path_ + ": " + failure);
  }
  {
    // Finished_ is set under FinishLock_ so that a waiter in Request cannot check the predicate,
    // miss the notify and then sleep.
    std::lock_guard<std::mutex> hold(FinishLock_);
    Finished_.store(true);
  }
  FinishSignal_.notify_all();
}

void TFBAPIRequest::RunOnce(const std::string& token) {
  const std::string userId = Client_.UserId();
  // An "<id>" placeholder in the path or in any param value needs the logged-in user's id.
  bool needsUser = Path_.find("<id>") != std::string::npos;
  for (const TFBParam& p : Params_) needsUser = needsUser || p.Value.find("<id>") != std::string::npos;
  // kFcbTokenInvalid and kFcbTokenError are markers, not tokens, so they do not count here.
  const bool realToken = !token.empty() && token != kFcbTokenInvalid && token != kFcbTokenError;
  if (needsUser && userId.empty() && realToken) {
    // The token check that names the user failed (the service did not answer it): without the
    // id, "<id>/albums" would become another object's path.
    const std::string check = Client_.LastFailure();
    Refusal_ = "not sent: the login's user is unknown (" +
               (check.empty() ? std::string("the token check failed") : check) + ")";
    SetState(kEmptyReply);
    return;
  }
  std::string path = ReplaceAll(Path_, "<id>", userId);
  TFBParams params = Params_;
  for (TFBParam& p : params) p.Value = ReplaceAll(p.Value, "<id>", userId);
  // A delete is sent as a method=delete param in the query.
  if (Kind_ == kDelete) params.push_back({"method", "delete"});
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  const std::string address = (Rest_ ? Client_.Endpoints_.Rest : Client_.Endpoints_.Graph) + path;
  if (!SecureOrLoopback(address)) {
    // The token never goes to a plain-text service on another machine.
    Refusal_ = "not sent: the address " + (Rest_ ? Client_.Endpoints_.Rest : Client_.Endpoints_.Graph) +
               " is neither HTTPS nor on this machine";
    LogWarning("Photo service call " + Refusal_);
    SetState(kEmptyReply);
    return;
  }
  std::string query;
  // An upload carries the token as a multipart field; every other kind carries it in the query.
  // Param names are appended without encoding.
  if (Kind_ == kUpload) {
    params.push_back({"access_token", token});
  } else {
    query = "access_token=" + UrlEncode(token);
    for (const TFBParam& p : params) query += "&" + p.Name + "=" + UrlEncode(p.Value);
  }

  THTTPSettings settings;
  {
    std::lock_guard<std::mutex> hold(Client_.SettingsLock_);
    settings.Assign(Client_.Settings_);
  }
  settings.AcceptAnyStatus = 1;
  const THTTPGet::TProgressEvent progress = [this](THTTPGet& http, int64_t done, int64_t total) {
    Progress(http, done, total);
  };

  THTTPTextResult r;
  // On a 407 the loop asks OnProxyCredentials for credentials, at most kMaxProxyPrompts times, and
  // resends. The credentials, along with the proxy from the environment if one is named, go into
  // the shared settings so later requests use them too.
  for (int prompts = 0;; ++prompts) {
    if (Kind_ == kPost) {
      r = HttpTextWithProgress(address, query, &settings, progress);
    } else if (Kind_ == kUpload) {
      if (!Upload_) {
        SetState(kServiceError);
        return;
      }
      r = HttpMultipart(address, *Upload_, params, &settings, progress);
    } else {
      r = HttpTextWithProgress(address + "?" + query, "", &settings, progress);
    }
    // A cancelled request leaves the loop even when the answer was a 407.
    if (r.StatusCode != 407 || State() != kRunning) break;
    std::string user, password;
    if (!Client_.OnProxyCredentials || prompts >= TFacebookClient::kMaxProxyPrompts ||
        !Client_.OnProxyCredentials(*this, user, password)) {
      SetState(kProxyFailed);
      break;
    }
    std::string host, port;
    SystemProxy(host, port);
    {
      std::lock_guard<std::mutex> hold(Client_.SettingsLock_);
      Client_.Settings_->ProxyUserName = user;
      Client_.Settings_->ProxyPassword = password;
      if (!host.empty()) {
        Client_.Settings_->ProxyHost = host;
        Client_.Settings_->ProxyPort = port;
      }
      settings.Assign(Client_.Settings_);
    }
    settings.AcceptAnyStatus = 1;
  }

  Status_.store(r.StatusCode);
  HttpError_ = r.ErrorCode;
  Reply_ = r.Body;
  // A non-running state, for example after a cancel or kProxyFailed, keeps the reply but does not
  // parse it.
  if (State() != kRunning) return;
  if (Reply_.empty()) {
    SetState(kEmptyReply);
    return;
  }
  if (JsonMode_ == kJsonRawOnly) {
    Result_->Add(u"json=" + platform::Utf8ToWide(Reply_));
    return;
  }
  JSONParser parser(Reply_);
  ParseState_ = parser.Parse(*Result_);
  if (JsonMode_ == kJsonParseAndRaw) Result_->Add(u"json=" + platform::Utf8ToWide(Reply_));
  const bool parsed = ParseState_ != kJsonSyntaxError;
  // The REST methods that only succeed answer a bare "true".
  if (!parsed && !(Rest_ && Reply_ == "true")) SetState(kServiceError);
  // Graph errors come as an "error" object. REST errors come as a top-level error_code, or as a
  // bare "false".
  if (!Rest_) {
    if (parsed) {
      if (const TFBStringList* error = Result_->Child(u"error")) {
        Error_ = TFBError{JsonValue(u"type", *error), JsonValue(u"message", *error)};
        HasError_ = true;
        SetState(kServiceError);
      }
    }
  } else if (Result_->IndexOfName(u"error_code") >= 0) {
    Error_ = TFBError{JsonValue(u"error_code", *Result_), JsonValue(u"error_msg", *Result_)};
    HasError_ = true;
    SetState(kServiceError);
  } else if (Reply_ == "false") {
    Error_ = TFBError{u"false", u"false"};
    HasError_ = true;
    SetState(kServiceError);
  }
}
