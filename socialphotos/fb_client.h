#pragma once
// The photo plug-in's client of the social network's Graph API and of its older REST methods.
// It holds the access token, builds the login address of the implicit (token in the redirect)
// flow, gets the redirect through a login callback, checks a new token against the service and
// runs every call as a TFBAPIRequest on a thread of its own.
//
// The token travels only to the configured bases, which must be HTTPS (plain HTTP only to a
// loopback host), and is never written to a log.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config_resource.h"
#include "platform/text.h"
#include "socialphotos/fb_http.h"
#include "socialphotos/fb_json.h"
#include "support/http.h"

class TStream;
class TFBAPIRequest;


// Paths below the web base.
inline constexpr const char* kFcbLoginDialogPath = "dialog/oauth";
inline constexpr const char* kFcbLoginSuccessPath = "connect/login_success.html";

// Answers of GetAccessToken besides a token.
inline constexpr const char* kFcbTokenInvalid = "invalid";  // the service rejected the token
inline constexpr const char* kFcbTokenError = "error";      // no way to log in

inline constexpr const char* kFcbDefaultScope =
    "offline_access,publish_stream,create_event,rsvp_event,sms,publish_checkins,read_mailbox,"
    "user_about_me,user_activities,user_birthday,user_education_history,user_events,user_groups,"
    "user_hometown,user_interests,user_likes,user_location,user_notes,user_online_presence,"
    "user_photo_video_tags,user_photos,user_relationships,user_relationship_details,"
    "user_religion_politics,user_status,user_videos,user_website,user_work_history,email,"
    "read_friendlists,read_insights,read_mailbox,read_requests,read_stream,xmpp_login,"
    "ads_management,user_checkins,friends_about_me,friends_activities,friends_activities,"
    "friends_education_history,friends_events,friends_groups,friends_hometown,friends_interests,"
    "friends_likes,friends_location,friends_notes,friends_online_presence,"
    "friends_photo_video_tags,friends_photos,friends_relationships,"
    "friends_relationship_details,friends_religion_politics,friends_status,friends_videos,"
    "friends_website,friends_work_history,friends_checkins,manage_pages";

// A service error: its type ("OAuthException", a REST error code, "false") and message.
struct TFBError {
  WideString Type;
  WideString Message;
};

// The three bases, each ending in '/'.
struct TFBEndpoints {
  std::string Graph = kDeploymentFcbGraphUrl;
  std::string Rest = kDeploymentFcbRestUrl;
  std::string Web = kDeploymentFcbWebUrl;

  // From the configuration values regname::kFcbGraphUrl, kFcbRestUrl and kFcbWebUrl, the real
  // service's addresses where none is set.
  static TFBEndpoints FromConfig();
  std::string LoginDialog() const { return Web + kFcbLoginDialogPath; }
  std::string LoginSuccess() const { return Web + kFcbLoginSuccessPath; }
};

class TFacebookClient {
 public:
  // Login address in, redirect address out (empty: abandoned; "ERROR": refused).
  using TLoginCallback = std::function<std::string(const std::string& loginUrl)>;
  // Bytes so far and total of the request's transfer; set `cancel` to stop it.
  using TProgressCallback =
      std::function<void(TFBAPIRequest& request, int64_t done, int64_t total, bool& cancel)>;
  // Proxy user name and password for a request the proxy refused; false: none to give.
  using TProxyCredentialsCallback =
      std::function<bool(TFBAPIRequest& request, std::string& user, std::string& password)>;
  using TCompletion = std::function<void(TFBAPIRequest& request)>;
  // Seconds since the epoch; replaceable so the token's lifetime can be tested.
  using TClock = std::function<int64_t()>;

  // How often a request answered 407 asks for proxy credentials before it gives up.
  static constexpr int kMaxProxyPrompts = 3;

  // With null the client makes and owns its HTTP settings.
  explicit TFacebookClient(THTTPSettings* settings = nullptr,
                           TFBEndpoints endpoints = TFBEndpoints::FromConfig());
  ~TFacebookClient();
  TFacebookClient(const TFacebookClient&) = delete;
  TFacebookClient& operator=(const TFacebookClient&) = delete;

  // Shared by every request of this client; change it only while none runs.
  THTTPSettings& Settings() { return *Settings_; }
  const TFBEndpoints& Endpoints() const { return Endpoints_; }

  std::string ClientId;  // the application's registered identifier; set before any request
  int32_t TokenRetries = 0;  // how often one request may start again after a token error

  TLoginCallback OnLogin;
  TProgressCallback OnProgress;
  TProxyCredentialsCallback OnProxyCredentials;
  // Called every 50 ms while Request waits for a request without completion callback (a
  // window's thread runs its message loop here).
  std::function<void()> OnWait;
  // The service's verdict on the token's check (when the token was taken from a redirect, and
  // again while its user is unknown): true when it named the token's user, false when it
  // rejected the token; not called when the check got no clear answer. Runs on the thread that
  // asked for the token, inside GetAccessToken.
  std::function<void(bool accepted)> OnTokenChecked;
  void SetClock(TClock clock);

  std::string Display() const;
  void SetDisplay(const std::string& value);
  std::string Scope() const;
  void SetScope(const std::string& value);
  std::string RedirectUri() const;  // the login-success page when none is set
  void SetRedirectUri(const std::string& value);
  std::string ConfirmedRedirect() const;
  // Stored percent-decoded with '+' as blank.
  void SetConfirmedRedirect(const std::string& value);
  std::string LastRedirect() const;
  void SetLastRedirect(const std::string& value);
  std::string UserId() const;

  // The login address of the implicit flow.
  std::string LoginUrl() const;

  // The current token, logging in when needed (may call OnLogin); "invalid" when the service
  // rejected a new token, "error" when there is no way to log in. `hadToken` tells whether the
  // token was already held, so that a request may retry once after a token error.
  std::string GetAccessToken(bool& hadToken);
  // Forgets token, lifetime, confirmed redirect and user id.
  void ResetToken();
  // Why the last request (or token check) that failed did so, for the log: the call and the
  // reason ("token check at <graph base>me: HTTP 500", "<id>/albums: OAuthException: ... (HTTP
  // 400 from <graph base>)"); empty when none failed since ForgetFailure.
  std::string LastFailure() const;
  void ForgetFailure();
  // Whether a token is held (current or not).
  bool HasToken() const;

  // Starts one call. Paths beginning with "method/" go to the REST base as a POST with
  // "format=json"; others to the Graph base with `kind`. Without `completion` it waits for the
  // request to end (calling OnWait every 50 ms). With one, the completion runs on the request's
  // thread and must not free the request: the caller frees it after WaitFor. The upload stream
  // is owned by the request from here on. Every request must end before the client is freed.
  std::unique_ptr<TFBAPIRequest> Request(const std::string& path, const TFBParams* params,
                                         std::unique_ptr<TStream> upload,
                                         TCompletion completion, uint8_t jsonMode, uint8_t kind);

  // A listing followed through the service's "paging"/"next" links, one finished request per
  // page, each parsed (and with "json=" when `withJson`). A page answered with HTTP 500 is asked
  // once more; a second 500 ends the listing as failed. The next links must stay on the Graph
  // base, else the listing fails.
  struct TPagedListing {
    bool Ok = false;
    std::vector<std::unique_ptr<TFBAPIRequest>> Pages;
  };
  TPagedListing RequestPages(const std::string& path, const TFBParams& params, bool withJson,
                             int maxPages = 1000);

 private:
  friend class TFBAPIRequest;
  bool TokenCurrentLocked() const;
  void VerifyTokenLocked(std::string& answer);
  void SetLastFailure(const std::string& text);
  void ResetTokenLocked();
  int64_t NowSeconds() const;

  std::unique_ptr<THTTPSettings> OwnSettings_;
  THTTPSettings* Settings_;
  std::mutex SettingsLock_;  // requests copy the shared settings and store proxy credentials
  TFBEndpoints Endpoints_;
  TClock Clock_;

  mutable std::recursive_mutex TokenLock_;
  std::string Token_;
  int32_t Lifetime_ = 0;
  int64_t Received_ = 0;
  std::string UserId_;

  mutable std::mutex DisplayLock_, RedirectUriLock_, ScopeLock_, ConfirmedLock_, LastLock_;
  std::string Display_, RedirectUri_, Scope_ = kFcbDefaultScope, Confirmed_, Last_;

  mutable std::mutex FailureLock_;
  std::string LastFailure_;
};

class TFBAPIRequest {
 public:
  static constexpr uint8_t kGet = 0;
  static constexpr uint8_t kPost = 1;
  static constexpr uint8_t kUpload = 2;
  static constexpr uint8_t kDelete = 3;

  static constexpr uint8_t kJsonParse = 0;
  static constexpr uint8_t kJsonRawOnly = 1;
  static constexpr uint8_t kJsonParseAndRaw = 2;

  static constexpr uint8_t kRunning = 0;
  static constexpr uint8_t kDone = 1;
  static constexpr uint8_t kCancelled = 2;
  static constexpr uint8_t kServiceError = 3;
  static constexpr uint8_t kEmptyReply = 4;
  static constexpr uint8_t kProxyFailed = 5;
  static constexpr uint8_t kUserDenied = 6;

  ~TFBAPIRequest();  // waits for the thread
  TFBAPIRequest(const TFBAPIRequest&) = delete;
  TFBAPIRequest& operator=(const TFBAPIRequest&) = delete;

  uint8_t State() const;
  int32_t HttpStatus() const { return Status_.load(); }
  bool Finished() const { return Finished_.load(); }
  void WaitFor();
  bool IsRest() const { return Rest_; }
  uint8_t Kind() const { return Kind_; }
  const std::string& Path() const { return Path_; }
  // Valid once finished.
  const TFBError* Error() const { return HasError_ ? &Error_ : nullptr; }
  TFBStringList& Result() { return *Result_; }
  std::unique_ptr<TFBStringList> TakeResult();
  // The reply's text as received (every kind, every JSON mode).
  const std::string& ReplyText() const { return Reply_; }
  // The parse state of the last reply (kJsonSyntaxError when none was parsed).
  uint8_t ParseState() const { return ParseState_; }
  // Why the request did not end done, for the log; empty when it did. Valid once finished.
  std::string FailureText() const;

 private:
  friend class TFacebookClient;
  TFBAPIRequest(TFacebookClient& client, std::string path, TFBParams params,
                std::unique_ptr<TStream> upload, TFacebookClient::TCompletion completion,
                uint8_t jsonMode, uint8_t kind, bool rest);
  void Start();
  void Run();
  void RunOnce(const std::string& token);
  void SetState(uint8_t state);
  void Progress(THTTPGet& http, int64_t done, int64_t total);

  TFacebookClient& Client_;
  std::string Path_;
  TFBParams Params_;
  std::unique_ptr<TStream> Upload_;
  TFacebookClient::TCompletion Completion_;
  uint8_t JsonMode_;
  uint8_t Kind_;
  bool Rest_;

  mutable std::mutex StateLock_;
  uint8_t State_ = kRunning;
  std::atomic<int32_t> Status_{0};
  int32_t HttpError_ = 0;  // THTTPGet's error code of the last exchange
  std::string Refusal_;    // why the request was not sent, when it was not
  bool HasError_ = false;
  TFBError Error_;
  std::unique_ptr<TFBStringList> Result_;
  std::string Reply_;
  uint8_t ParseState_ = kJsonSyntaxError;
  int RetriesLeft_ = 0;
  bool HadToken_ = false;
  std::atomic<bool> Finished_{false};
  std::mutex FinishLock_;
  std::condition_variable FinishSignal_;
  std::thread Thread_;
};
