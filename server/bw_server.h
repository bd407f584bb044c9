#pragma once
// The client's single view of the backup service: the session (token, API base address,
// account credentials), the account's quota and latest server message, the backup sets with
// the current set and job, and the record of an interrupted upload. It builds every API
// request (URL template + parameters packed into one TCryptURL text) and hands it to a call
// thread (server/api_threads.h), and it turns each answer into a status word and a message for
// the user. Calls to the service never throw: they end with a status word.
//
// One session exists per process (BWServer()). Request builders run on whichever thread starts
// a call; the answer readers run on the window thread, except the login reader (the login
// worker) and the upload reader (the upload thread). The fields are guarded by one lock and
// handed out as copies, so a job thread building a request never reads a half-replaced text.
//
// The chunked upload (server/upload_*.h) lives beside this class: it decides about resuming,
// computes the chunk size and speed limit (MaxChunkSize, UploadSpeedLimit, RenewLimitActive)
// and creates its thread from the pieces below (BuildFileParams, UploadRecord, PrepareUrl,
// ReadUploadAnswer, LargestChunk, ServiceSpeedLimit).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "core/threads.h"
#include "platform/text.h"

class TCryptURL;
class TXMLTag;
class TStreamWriter;
class TServerContents;
class TBWServerAPIThread;
class TBWServerGetBackupSetThread;
class TBWServerBeginBackupJobThread;
class TBWServerEndBackupJobThread;
class TBWServerUpdateFileThread;
class TBWServerUpdateDirThread;
class TBWServerUploadDirThread;
class TBWServerGetBackupContentThread;

// Wire words of the service, each written once.
namespace bwwire {
// Client type sent with login and sign-up. The service keys its client families by this word;
// the Linux client speaks the same protocol as the one the service knows as "WIN".
inline constexpr const char* kClientType = "WIN";

inline constexpr const char* kAuthResult = "AuthResult";
inline constexpr const char* kFreeRegResult = "FreeRegResult";
inline constexpr const char* kBackupSetResult = "BackupSetResult";
inline constexpr const char* kBeginJobResult = "BeginJobResult";
inline constexpr const char* kEndJobResult = "EndJobResult";
inline constexpr const char* kUpdateDirResult = "UpdateDirResult";
inline constexpr const char* kUploadDirResult = "UploadDirResult";
inline constexpr const char* kUpdateFileResult = "UpdateFileResult";
inline constexpr const char* kUploadFileResult = "UploadFileResult";
inline constexpr const char* kApiMsg = "ApiMsg";
inline constexpr const char* kTokenHeader = "X-BWB-Token:";

// Status words.
inline constexpr const char16_t* kOK = u"OK";
inline constexpr const char16_t* kError = u"ERROR";
inline constexpr const char16_t* kNoInet = u"NOINET";
inline constexpr const char16_t* kProxy = u"Proxy";
inline constexpr const char16_t* kAccountBlocked = u"AccountBlocked";
inline constexpr const char16_t* kLimitReached = u"LimitReached";
inline constexpr const char16_t* kNoSlot = u"NoSlot";
inline constexpr const char16_t* kMultiple = u"Multiple";
inline constexpr const char16_t* kExpired = u"Expired";
inline constexpr const char16_t* kWrongServer = u"WrongServer";
inline constexpr const char16_t* kTemporarilyDown = u"TemporarilyDown";
inline constexpr const char16_t* kIpBan = u"IpBan";
inline constexpr const char16_t* kAccountLocked = u"AccountLocked";
inline constexpr const char16_t* kLoginFailed = u"LoginFailed";
inline constexpr const char16_t* kBadParam = u"BadParam";
inline constexpr const char16_t* kDuplicateEmail = u"DuplicateEmail";

// The chunk size until the service names another.
inline constexpr int64_t kDefaultLargestChunk = 2097152;
}  // namespace bwwire

// A user message: its key in the text resources and its English text.
struct TServerText {
  const char* Key;
  const char16_t* Default;
};
namespace srvtext {
inline constexpr TServerText kAuthCommon{"AuthCommon", u"An error occurred while logging in. Please try again later."};
inline constexpr TServerText kSignUpCommon{"SignUpCommon", u"An error occurred while signing up. Please try again later."};
inline constexpr TServerText kAuthTempDown{"AuthTempDown", u"The server is currently unavailable. Please try again later."};
inline constexpr TServerText kSignUpTempLocked{"SignUpTempLocked", u"Sign up is temporarily unavailable. Please try again later."};
inline constexpr TServerText kAuthIPBan{"AuthIPBan", u"Login has been banned for your IP address due to a large amount of failed login attempts. Please contact Support."};
inline constexpr TServerText kAuthTempLocked{"AuthTempLocked", u"Temporarily unable to login due to the number of failed login attempts. Please try again later."};
inline constexpr TServerText kAuthFailed{"AuthFailed", u"You have entered an incorrect login or password."};
inline constexpr TServerText kSignUpBadParam{"SignUpBadParam", u"You have entered an incorrect email address or password."};
inline constexpr TServerText kSignUpDuplicateEmail{"SignUpDuplicateEmail", u"Account with specified email address already exists.<BR><BR><A>Did you forget your password?</A>"};
inline constexpr TServerText kBackupSetCommon{"BackupSetCommon", u"An error occurred while attempting to connect to the server. Please try again later. Please contact Support if the problem persists."};
inline constexpr TServerText kAccountBlocked{"AccountBlocked", u"Your account has been blocked. Please contact our Customer Support."};
inline constexpr TServerText kNoSlot{"NoSlot", u"Backup uploads are limited in the free version. Backup will begin in %minutes% minutes."};
inline constexpr TServerText kNoSlot1Min{"NoSlot1Min", u"Backup uploads are limited in the free version. Backup will begin in just a minute."};
inline constexpr TServerText kLimitReached{"LimitReached", u"Your storage limit has been reached.<BR>Data backup has been stopped. To continue, please upgrade your storage size or remove some items."};
inline constexpr TServerText kProxyAuthRequired{"ProxyAuthRequired", u"Proxy authentication required."};
inline constexpr TServerText kBackupSetInfo{"BackupSetInfo", u"Name: %HOST%; Account: %USER%; Last Backup: %BACKUP%; Stored Files Size: %SIZE%"};
inline constexpr TServerText kWarning{"Warning", u"Warning!"};
inline constexpr TServerText kCaution{"Caution", u"Alert!"};
inline constexpr TServerText kOK{"OK", u"OK"};
inline constexpr TServerText kClose{"Close", u"Close"};
inline constexpr TServerText kCancel{"Cancel", u"Cancel"};
}  // namespace srvtext
// Translate(text.Key, text.Default).
WideString ServerText(const TServerText& text);

// One backup set as the service lists it.
class TBWBackupSet {
 public:
  std::string Id;
  std::string HWID;
  WideString Host;
  WideString User;
  int64_t Size = 0;          // stored bytes
  int32_t NFiles = 0;        // stored files
  TDateTime LastBackup = 0;  // local time; 0 for none

  // Fills the fields from an element's attributes; a missing attribute leaves its field.
  void ReadFrom(const TXMLTag& element);
};

// The latest message of the service ("ApiMsg").
struct TApiMsg {
  int32_t Type = -1;  // -1: none
  WideString Text;
  std::string Url;
  int64_t Limit = 0;
  int64_t Used = 0;
  int32_t UsedPerc = 0;
};

// What is known of an upload broken off, so that the same unchanged file continues later. The
// texts are exactly those sent with the file.
struct TUploadRecord {
  std::string UploadId;  // given by the service
  WideString Path;
  int64_t Size = 0;
  int64_t Position = 0;  // bytes the service has confirmed
  std::string MD5;
  std::string CDate;
  std::string MDate;
  std::string Attrs;
};

// A status word and the user message that goes with it.
struct TServerAnswer {
  WideString Status;
  WideString Message;
};

// Asks the user for proxy credentials (the credentials dialog of the login windows). Installed
// by the front end; without one a proxy that asks for credentials ends the call.
class TCredentialsPrompter {
 public:
  virtual ~TCredentialsPrompter() = default;
  // Runs on the window thread. On confirmation returns true with the edited values.
  virtual bool PromptCredentials(const WideString& caption, const WideString& text,
                                 WideString& user, WideString& password, bool& remember) = 0;
};
void SetCredentialsPrompter(TCredentialsPrompter* prompter);

// Progress of a download: bytes done and total (0 when unknown).
using TDownloadProgress = std::function<void(int64_t done, int64_t total)>;
// DownloadFile's result when its stop predicate ended it: not an HTTP status, and never a
// reason to log in again or to try once more.
inline constexpr int32_t kDownloadStopped = -1;

template <class T>
using TCallPtr = TThreadPtr<T>;

class THTTPConnections;

class TBWServer {
 public:
  // Reads the stored state (LoadState) and creates the contents object.
  TBWServer();
  ~TBWServer();
  TBWServer(const TBWServer&) = delete;
  TBWServer& operator=(const TBWServer&) = delete;

  // Makes ShowServerMessage this process's account-state step of the worker threads.
  void InstallAsAccountStateReporter();

  // The session's connections to the service, kept open from one call or chunk to the next.
  THTTPConnections& Connections() const;

  // ---- account and session --------------------------------------------------------------
  std::string Login() const;
  WideString Password() const;
  std::string Token() const;
  std::string ApiBase() const;  // "UrlBase" of the last login, ends with '/'
  void SetToken(const std::string& token);  // also writes LAST_TOKEN
  void SetApiBase(const std::string& url);
  // Replaces the stored login and password (SaveState is the caller's).
  void SetCredentials(const std::string& login, const WideString& password);
  bool HasSession() const;
  bool IsReady() const;

  // ---- quota and the service's limits ----------------------------------------------------
  int64_t StorageLimit() const;
  int64_t StorageUsed() const;
  void SetStorageLimit(int64_t bytes);
  void SetStorageUsed(int64_t bytes);
  int32_t ServiceSpeedLimit() const;  // kbit/s, 0 for none
  void SetServiceSpeedLimit(int32_t kbits);
  int64_t LargestChunk() const;       // bytes
  void SetLargestChunk(int64_t bytes);
  int32_t NoSlotMinutes() const;
  void SetNoSlotMinutes(int32_t minutes);

  // ---- server message ---------------------------------------------------------------------
  TApiMsg ApiMsg() const;
  // Reads an "ApiMsg" element; null changes nothing. Clears the message-shown flag.
  void ReadApiMsg(const TXMLTag* element);
  bool MessageShown() const;
  bool LimitMessageShown() const;
  void ClearLimitMessageShown();
  // Shows the pending message once; true when the work may go on.
  bool ShowServerMessage();
  // Whether ShowServerMessage would show a box now; when not, marks the message as shown, as
  // ShowServerMessage itself would.
  bool ServerMessagePending();

  // ---- backup sets, job ------------------------------------------------------------------
  std::string CurrentSetId() const;
  std::string JobId() const;
  void SetBackupSet(const std::string& id);
  void SetJobId(const std::string& id);
  // Null when the set is not listed. The pointer stays valid until the list changes (window
  // thread); other threads use BackupSets() or FindBackupSetCopy.
  const TBWBackupSet* FindBackupSet(const std::string& id) const;
  bool FindBackupSetCopy(const std::string& id, TBWBackupSet& out) const;
  std::vector<TBWBackupSet> BackupSets() const;
  // Adds a set or replaces the one with the same id.
  void AddBackupSet(const TBWBackupSet& set);
  void ClearBackupSets();
  int32_t CurrentSetFileCount() const;
  void SetCurrentSetFileCount(int32_t count);
  int64_t CurrentSetSize() const;
  void SetCurrentSetSize(int64_t size);
  void SaveBackupSize(int64_t size);
  bool IsEmptyBackupSet(const std::string& id) const;
  // The current set when listed; else the first set of this computer, user and hardware.
  std::string ChooseBackupSet() const;
  WideString BackupSetInfoText(const TBWBackupSet& set) const;

  // ---- server-side contents -----------------------------------------------------------------
  TServerContents& Contents();
  bool ContentsLoaded() const;
  void SetContentsLoaded(bool loaded);
  void LoadCachedContents(bool keep);
  void SaveCachedContents();
  bool RenewThrottleStarted() const;

  // ---- interrupted upload -----------------------------------------------------------------
  TUploadRecord UploadRecord() const;
  void SetUploadRecord(const TUploadRecord& record);
  void SetUploadId(const std::string& id);
  void SetUploadPosition(int64_t position);

  // ---- proxy ------------------------------------------------------------------------------
  std::string ProxyUser() const;
  std::string ProxyPassword() const;
  bool ProxyRemember() const;
  void SetProxyCredentials(const std::string& user, const std::string& password, bool remember);
  // Asks for proxy credentials (window thread); on confirmation SaveState and true.
  bool ProxyPrompt();

  // ---- stored state -----------------------------------------------------------------------
  void LoadState();
  // Writes the stored state in one transaction of the settings store. `alsoWrite` are more
  // texts of the application key that belong to the same step (written in that transaction,
  // so a crash leaves all or none of them).
  void SaveState(const std::vector<std::pair<std::string, std::string>>& alsoWrite = {});

  // ---- requests ---------------------------------------------------------------------------
  // Each returns a started call thread, or null when the request could not be built. An empty
  // set id means the current set.
  TCallPtr<TBWServerAPIThread> RequestAuth(const std::string& login, const WideString& password,
                                           bool newsletter, bool signUp, bool lowPriority);
  // `createNew` ("FN") asks for a new set for this machine, `useExisting` ("FU") for the set
  // named; `unknownMachine` sends "UNKNOWN" for the hardware id, host and user.
  TCallPtr<TBWServerGetBackupSetThread> RequestBackupSets(const std::string& setId, bool createNew,
                                                          bool useExisting, bool unknownMachine,
                                                          bool lowPriority);
  TCallPtr<TBWServerBeginBackupJobThread> RequestBeginBackupJob(const std::string& setId,
                                                                bool lowPriority);
  // `isNew`: the folder is not on the service yet (UploadDir), else UpdateDir.
  TCallPtr<TBWServerAPIThread> RequestDirRecord(const std::string& setId, bool isNew,
                                                uint32_t attributes, TDateTime created,
                                                const WideString& path, bool lowPriority);
  TCallPtr<TBWServerUpdateFileThread> RequestFileRecord(const std::string& setId,
                                                        uint32_t attributes, TDateTime modified,
                                                        TDateTime created, const std::string& md5,
                                                        int64_t size, const WideString& path,
                                                        bool lowPriority);
  TCallPtr<TBWServerEndBackupJobThread> RequestEndBackupJob(const std::string& setId,
                                                            int32_t reason, bool lowPriority);
  TCallPtr<TBWServerGetBackupContentThread> RequestBackupContents(const std::string& setId,
                                                                  const WideString& root,
                                                                  bool listingFlag,
                                                                  bool lowPriority);
  // Downloads a stored file into `localPath` (appending with a range request when `resume`);
  // logs in again once, silently, on 403 or 404. Returns the last HTTP status (0: no answer).
  // `stopRequested` (may be null) ends a running transfer within a fraction of a second, a
  // stalled one included, and the result is then kDownloadStopped (whatever was written to
  // `localPath` stays for the caller to delete). It is asked on the calling thread and on a
  // watcher thread, so it must be safe to call from any thread.
  int32_t DownloadFile(const std::string& setId, const WideString& serverPath,
                       const std::string& localPath, bool resume, const TDownloadProgress& progress,
                       const std::function<bool()>& stopRequested = nullptr);
  // The same into `output`, which the caller opened: emptied first unless `resume`, otherwise
  // written at its end. A write the output refuses ends the transfer; the caller's stream
  // tells why.
  int32_t DownloadFile(const std::string& setId, const WideString& serverPath,
                       TStreamWriter& output, bool resume, const TDownloadProgress& progress,
                       const std::function<bool()>& stopRequested = nullptr);

  // The parameters of a file record ("BSI", "BJI", "Path", "Size", "MD5", "CDate", "MDate",
  // "Attrs"), as both the record call and the upload send them.
  void BuildFileParams(const std::string& setId, uint32_t attributes, TDateTime modified,
                       TDateTime created, const std::string& md5, int64_t size,
                       const WideString& path, TCryptURL& params) const;
  // Removes every "%d" and puts the current token in place of "%token".
  std::string PrepareUrl(const std::string& urlTemplate) const;
  // Expands the address placeholders of configured pages ("%HOMEPAGE%", "%TOKEN%", ...).
  std::string ExpandUrlMacros(const std::string& text) const;

  // ---- answer readers ---------------------------------------------------------------------
  // `typedLogin`/`typedPassword`: the credentials the user typed for this call (both empty when
  // the stored ones were used); on success they are stored.
  TServerAnswer ReadAuthAnswer(int32_t httpStatus, const std::string& answer, bool signUp,
                               const std::string& typedLogin, const WideString& typedPassword);
  TServerAnswer ReadBeginJobAnswer(int32_t httpStatus, const std::string& answer);
  TServerAnswer ReadBackupSetAnswer(int32_t httpStatus, const std::string& answer);
  TServerAnswer ReadEndJobAnswer(int32_t httpStatus, const std::string& answer);
  TServerAnswer ReadDirAnswer(int32_t httpStatus, const std::string& answer, const char* element);
  TServerAnswer ReadFileAnswer(int32_t httpStatus, const std::string& answer);
  TServerAnswer ReadUploadAnswer(int32_t httpStatus, const std::string& answer);
  // `lines` receives the answer's lines (headers, empty line, body).
  TServerAnswer ReadBackupContentsAnswer(int32_t httpStatus, const std::string& answer,
                                         const WideString& root, bool listingFlag,
                                         std::vector<std::string>& lines);

  // The message "AccountBlocked" for that status word (any case), else `message` unchanged.
  static WideString StatusMessage(const WideString& status, const WideString& message);

  // The configured addresses, each ending with '/'.
  static std::string HomeUrl();
  static std::string HomeSecUrl();
  static std::string ApiGlobalUrl();
  // This computer's name and the login user's name, as sent with the backup-set call.
  static WideString HostName();
  static WideString UserName();
  // This machine's hardware id.
  static std::string MachineHWID();

 private:
  struct TState;
  mutable std::recursive_mutex lock_;
  std::unique_ptr<TState> s_;

  // Writes the interrupted-upload id to empty (under the lock).
  void ClearUploadIdLocked();
};

// Whether this run was started to refresh the login only ("/AUTHHIT"): then no server message
// is shown. Set by the start-up.
void SetAuthHitRun(bool value);

// The session of this process, created on first use (which also makes it the account-state
// reporter of the worker threads).
TBWServer& BWServer();
