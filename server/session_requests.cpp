// The session's request builders and answer readers (the session's state is in bw_server.cpp).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/attributes.h"
#include "core/log.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/format.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/contents_interface.h"
#include "server/login_threads.h"
#include "server/session_util.h"
#include "support/crypt_url.h"
#include "support/http.h"
#include "support/stream_writer.h"
#include "support/xml.h"

using namespace srvutil;

namespace {

// URL templates; "%cu" takes the packed parameters when the request is built, "%token" the
// session token at every attempt.
constexpr const char* kAuthPath = "api/client.asmx/Auth?cu=%cu";
constexpr const char* kFreeRegPath = "api/client.asmx/FreeReg?cu=%cu";
constexpr const char* kGetBackupSetPath = "api/client.asmx/GetBackupSet?token=%token&cu=%cu";
constexpr const char* kBeginBackupJobPath = "api/client.asmx/BeginBackupJob?token=%token&cu=%cu";
constexpr const char* kUpdateDirPath = "api/client.asmx/UpdateDir?token=%token&cu=%cu";
constexpr const char* kUploadDirPath = "api/client.asmx/UploadDir?token=%token&cu=%cu";
constexpr const char* kUpdateFilePath = "api/client.asmx/UpdateFile?token=%token&cu=%cu";
constexpr const char* kEndBackupJobPath = "api/client.asmx/EndBackupJob?token=%token&cu=%cu";
constexpr const char* kContentsPath = "api/bcont.aspx?token=%token&cu=%cu";
constexpr const char* kDownloadPath = "dnl.aspx?token=%token&tbcu=%cu";
// WithPacked replaces every occurrence of this text whatever the parameter is called, so the
// download's "tbcu=" is filled in the same way.
constexpr const char* kPackedMacro = "%cu";

// Parameter names.
constexpr const char* kParLogin = "L";
constexpr const char* kParPassword = "P";
constexpr const char* kParCfgId = "CfgId";
constexpr const char* kParNewsletter = "NL";
constexpr const char* kParClientType = "CL_T";
constexpr const char* kParSetId = "BSI";
constexpr const char* kParJobId = "BJI";
constexpr const char* kParHwid = "HWID";
constexpr const char* kParHost = "Host";
constexpr const char* kParUser = "User";
constexpr const char* kParCreateNew = "FN";
constexpr const char* kParUseExisting = "FU";
constexpr const char* kParPath = "Path";
constexpr const char* kParCDate = "CDate";
constexpr const char* kParMDate = "MDate";
constexpr const char* kParSize = "Size";
constexpr const char* kParMd5 = "MD5";
constexpr const char* kParAttrs = "Attrs";
constexpr const char* kParEndReason = "EReas";
constexpr const char* kParFormat = "Fmt";
constexpr const char* kParRoot = "Root";
constexpr const char* kParListingFlag = "NR";

// Configuration number sent when CFG_ID is no number, and the account speed limit (kbit/s)
// taken when the login answer's is no number and UPLOAD_LIMIT is not configured.
constexpr int64_t kDefaultCfgId = 1;
constexpr int64_t kDefaultUploadLimit = 300;

constexpr const char* kListingFormat = "TXT";
constexpr const char* kUnknownMachine = "UNKNOWN";
constexpr const char* kUploadResultOpen = "<UploadFileResult";
constexpr const char* kUploadResultClose = "</UploadFileResult>";

// Booleans travel as "1" or "0".
const char* Flag(bool value) { return value ? "1" : "0"; }

// The parameters are encoded here, so every SetParam must come before this call.
std::string WithPacked(const std::string& address, TCryptURL& params) {
  return ReplaceAll(address, kPackedMacro, params.Encode());
}

// Steps 1-6 shared by the XML answers: the default outcome, "NOINET" for no answer, then
// (only for a 200 with a body) the answer element, its token, its server message and its
// status. Returns the element, or null when the answer is not read further.
TXMLTag* ReadFrame(TBWServer& session, int32_t httpStatus, const std::string& answer,
                   const char* element, const WideString& defaultMessage, TXML& xml,
                   TServerAnswer& out) {
  out.Status = bwwire::kError;
  out.Message = defaultMessage;
  // HTTP status 0, meaning no answer arrived, is reported as NOINET with the default message.
  if (httpStatus % 400 == 0) out.Status = bwwire::kNoInet;
  // Any other non-200 status, or an empty body, stops here and keeps the ERROR or NOINET outcome.
  if (httpStatus != 200 || answer.empty()) return nullptr;
  xml.LoadFromString(answer);
  TXMLTag* tag = xml.Root()->FindFirst(element);
  if (!tag) return nullptr;
  const std::string token = tag->GetAttribute("Token");
  // An empty Token attribute keeps the session's current token.
  if (!token.empty()) session.SetToken(token);
  session.ReadApiMsg(tag->FindFirst(bwwire::kApiMsg));
  // Without a Status attribute, even a 200 answer ends as ERROR with the default message.
  if (tag->AttributeIndex("Status") >= 0) {
    out.Status = platform::Utf8ToWide(tag->GetAttribute("Status"));
    if (EqualsNoCase(out.Status, bwwire::kOK)) out.Message.clear();
  }
  return tag;
}

// A reader's whole frame around `extra` (the reader's own fields), with StatusMessage last and
// every exception ending in the default outcome.
template <class F>
TServerAnswer Read(TBWServer& session, int32_t httpStatus, const std::string& answer,
                   const char* element, const WideString& defaultMessage, F extra) {
  TServerAnswer out;
  try {
    TXML xml;
    TXMLTag* tag = ReadFrame(session, httpStatus, answer, element, defaultMessage, xml, out);
    // The reader's own fields are read only when the answer element was found.
    if (tag) extra(*tag, out);
    // This runs on every path that did not throw, so AccountBlocked always gets its own text.
    out.Message = TBWServer::StatusMessage(out.Status, out.Message);
  } catch (...) {
    BW_LOG_CAUGHT();
    // Both fields are reset even if ReadFrame had already taken a status, so a half-read answer
    // never reports OK.
    out.Status = bwwire::kError;
    out.Message = defaultMessage;
  }
  return out;
}

}  // namespace

WideString TBWServer::StatusMessage(const WideString& status, const WideString& message) {
  // Only AccountBlocked is replaced; every other status keeps the message it came with.
  if (EqualsNoCase(status, bwwire::kAccountBlocked)) return ServerText(srvtext::kAccountBlocked);
  return message;
}

// ---- requests --------------------------------------------------------------------------------

TCallPtr<TBWServerAPIThread> TBWServer::RequestAuth(const std::string& login,
                                                    const WideString& password, bool newsletter,
                                                    bool signUp, bool lowPriority) {
  try {
    std::string useLogin = login;
    WideString usePassword = password;
    // If either typed value is empty, both come from the session; a typed login is never paired
    // with a stored password.
    if (useLogin.empty() || usePassword.empty()) {
      useLogin = Login();
      usePassword = Password();
    }
    TCryptURL params;
    params.SetParam(kParLogin, useLogin);
    // The password is entity-encoded before packing, while the login is packed as it is.
    params.SetParam(kParPassword, HtmlEntityEncode(usePassword));
    // CFG_ID is looked up with "1" as its default and then parsed, so a value that is no number,
    // such as "abc", still sends 1.
    params.SetParam(kParCfgId,
                    std::to_string(ParseInt64Or(ConfigLookup(regname::kCfgId, std::to_string(kDefaultCfgId)),
                                                 kDefaultCfgId)));
    // The newsletter choice is sent only with a sign-up.
    if (signUp) params.SetParam(kParNewsletter, Flag(newsletter));
    params.SetParam(kParClientType, bwwire::kClientType);
    // Auth and sign-up go to the global address. The later requests use ApiBase(), which the auth
    // answer's UrlBase attribute can change.
    const std::string url = WithPacked(ApiGlobalUrl() + (signUp ? kFreeRegPath : kAuthPath), params);
    return MakeThread<TBWServerAPIThread>(*this, lowPriority, false, url);
  } catch (...) {
    BW_LOG_CAUGHT();
    return nullptr;
  }
}

TCallPtr<TBWServerGetBackupSetThread> TBWServer::RequestBackupSets(const std::string& setId,
                                                                   bool createNew,
                                                                   bool useExisting,
                                                                   bool unknownMachine,
                                                                   bool lowPriority) {
  try {
    TCryptURL params;
    // An empty setId means the session's current set; every request below follows the same rule.
    params.SetParam(kParSetId, setId.empty() ? CurrentSetId() : setId);
    // With unknownMachine, all three machine fields carry UNKNOWN. Otherwise host and user name
    // are entity-encoded and the hardware id is sent as it is.
    params.SetParam(kParHwid, unknownMachine ? kUnknownMachine : MachineHWID());
    params.SetParam(kParHost, unknownMachine ? kUnknownMachine : HtmlEntityEncode(HostName()));
    params.SetParam(kParUser, unknownMachine ? kUnknownMachine : HtmlEntityEncode(UserName()));
    params.SetParam(kParCreateNew, Flag(createNew));
    params.SetParam(kParUseExisting, Flag(useExisting));
    const std::string url = WithPacked(ApiBase() + kGetBackupSetPath, params);
    return MakeThread<TBWServerGetBackupSetThread>(*this, lowPriority, false, url);
  } catch (...) {
    BW_LOG_CAUGHT();
    return nullptr;
  }
}

TCallPtr<TBWServerBeginBackupJobThread> TBWServer::RequestBeginBackupJob(const std::string& setId,
                                                                         bool lowPriority) {
  try {
    ClearLimitMessageShown();
    TCryptURL params;
    params.SetParam(kParSetId, setId.empty() ? CurrentSetId() : setId);
    const std::string url = WithPacked(ApiBase() + kBeginBackupJobPath, params);
    return MakeThread<TBWServerBeginBackupJobThread>(*this, lowPriority, false, url);
  } catch (...) {
    BW_LOG_CAUGHT();
    return nullptr;
  }
}

TCallPtr<TBWServerAPIThread> TBWServer::RequestDirRecord(const std::string& setId, bool isNew,
                                                         uint32_t attributes, TDateTime created,
                                                         const WideString& path,
                                                         bool lowPriority) {
  try {
    ClearLimitMessageShown();
    TCryptURL params;
    params.SetParam(kParSetId, setId.empty() ? CurrentSetId() : setId);
    params.SetParam(kParJobId, JobId());
    params.SetParam(kParPath, HtmlEntityEncode(path));
    params.SetParam(kParCDate, FormatStamp(created));
    params.SetParam(kParAttrs, AttributesToLetters(attributes));
    // isNew chooses both the address and the thread class; either thread comes back through the
    // common TBWServerAPIThread pointer.
    const std::string url = WithPacked(ApiBase() + (isNew ? kUploadDirPath : kUpdateDirPath), params);
    if (isNew) return MakeThread<TBWServerUploadDirThread>(*this, lowPriority, false, url);
    return MakeThread<TBWServerUpdateDirThread>(*this, lowPriority, false, url);
  } catch (...) {
    BW_LOG_CAUGHT();
    return nullptr;
  }
}

void TBWServer::BuildFileParams(const std::string& setId, uint32_t attributes, TDateTime modified,
                                TDateTime created, const std::string& md5, int64_t size,
                                const WideString& path, TCryptURL& params) const {
  params.SetParam(kParSetId, setId.empty() ? CurrentSetId() : setId);
  // JobId() is the id ReadBeginJobAnswer stored, and RequestEndBackupJob clears it, so file and
  // dir records belong between those two calls.
  params.SetParam(kParJobId, JobId());
  params.SetParam(kParPath, HtmlEntityEncode(path));
  params.SetParam(kParSize, std::to_string(size));
  params.SetParam(kParMd5, md5);
  params.SetParam(kParCDate, FormatStamp(created));
  params.SetParam(kParMDate, FormatStamp(modified));
  params.SetParam(kParAttrs, AttributesToLetters(attributes));
}

TCallPtr<TBWServerUpdateFileThread> TBWServer::RequestFileRecord(
    const std::string& setId, uint32_t attributes, TDateTime modified, TDateTime created,
    const std::string& md5, int64_t size, const WideString& path, bool lowPriority) {
  try {
    ClearLimitMessageShown();
    TCryptURL params;
    BuildFileParams(setId, attributes, modified, created, md5, size, path, params);
    const std::string url = WithPacked(ApiBase() + kUpdateFilePath, params);
    return MakeThread<TBWServerUpdateFileThread>(*this, lowPriority, false, url);
  } catch (...) {
    BW_LOG_CAUGHT();
    return nullptr;
  }
}

TCallPtr<TBWServerEndBackupJobThread> TBWServer::RequestEndBackupJob(const std::string& setId,
                                                                     int32_t reason,
                                                                     bool lowPriority) {
  try {
    TCryptURL params;
    params.SetParam(kParSetId, setId.empty() ? CurrentSetId() : setId);
    // JobId is packed here, before the clear below, so this request still carries the ending job's
    // id.
    params.SetParam(kParJobId, JobId());
    params.SetParam(kParEndReason, std::to_string(reason));
    const std::string url = WithPacked(ApiBase() + kEndBackupJobPath, params);
    // The job is over for this client whatever the service answers.
    SetJobId(std::string());
    return MakeThread<TBWServerEndBackupJobThread>(*this, lowPriority, false, url);
  } catch (...) {
    BW_LOG_CAUGHT();
    return nullptr;
  }
}

TCallPtr<TBWServerGetBackupContentThread> TBWServer::RequestBackupContents(
    const std::string& setId, const WideString& root, bool listingFlag, bool lowPriority) {
  try {
    TCryptURL params;
    params.SetParam(kParSetId, setId.empty() ? CurrentSetId() : setId);
    params.SetParam(kParFormat, kListingFormat);
    params.SetParam(kParRoot, HtmlEntityEncode(root));
    params.SetParam(kParListingFlag, Flag(listingFlag));
    const std::string url = WithPacked(ApiBase() + kContentsPath, params);
    return MakeThread<TBWServerGetBackupContentThread>(*this, lowPriority, url, root, listingFlag);
  } catch (...) {
    BW_LOG_CAUGHT();
    return nullptr;
  }
}

namespace {

// Cancels a running download once its stop predicate says so. It looks from a thread of its own
// because a stalled transfer brings no progress callback that could look, and a restore must not
// wait for a multi-gigabyte file (or a silent peer) before it can end.
class TDownloadStopWatch {
 public:
  TDownloadStopWatch(THTTPGet& get, const std::function<bool()>& stop) : get_(get), stop_(stop) {
    // With no predicate there is no thread, and the destructor has nothing to join.
    if (stop_) thread_ = std::thread([this] { Watch(); });
  }
  ~TDownloadStopWatch() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Set under the lock, so Watch sees it whether it is waiting or between checks.
      finished_ = true;
    }
    wake_.notify_all();
    // Joining here means Watch never touches get_ or stop_ after the watch is gone.
    if (thread_.joinable()) thread_.join();
  }
  TDownloadStopWatch(const TDownloadStopWatch&) = delete;
  TDownloadStopWatch& operator=(const TDownloadStopWatch&) = delete;

 private:
  static constexpr std::chrono::milliseconds kPoll{50};

  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!finished_) {
      // The lock is released while the predicate runs, so a slow predicate cannot hold up the
      // destructor.
      hold.unlock();
      const bool stop = stop_();
      hold.lock();
      if (stop) {
        get_.Cancel();
        // One cancel is enough, so the thread ends without waiting for finished_.
        return;
      }
      // Wakes after 50 ms to ask again, or at once when the destructor sets finished_.
      wake_.wait_for(hold, kPoll, [this] { return finished_; });
    }
  }

  THTTPGet& get_;
  // Held by reference, so the predicate must outlive the watch, as DownloadFile's parameter does.
  const std::function<bool()>& stop_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

int32_t TBWServer::DownloadFile(const std::string& setId, const WideString& serverPath,
                                const std::string& localPath, bool resume,
                                const TDownloadProgress& progress,
                                const std::function<bool()>& stopRequested) {
  // Opening empties the file, so a download stopped before it began must not get that far.
  if (stopRequested && stopRequested()) return kDownloadStopped;
  try {
    TFileWriter writer;
    // A resumed download appends to the data already on disk.
    writer.Append = resume;
    // 0 stands for a file that could not be opened, the same value an exception below returns.
    if (!writer.Open(localPath)) return 0;
    const int32_t status = DownloadFile(setId, serverPath, writer, resume, progress, stopRequested);
    writer.Close();
    return status;
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  return 0;
}

int32_t TBWServer::DownloadFile(const std::string& setId, const WideString& serverPath,
                                TStreamWriter& writer, bool resume,
                                const TDownloadProgress& progress,
                                const std::function<bool()>& stopRequested) {
  // An empty predicate counts as never stopping.
  auto stopped = [&stopRequested] { return stopRequested && stopRequested(); };
  int32_t status = 0;
  try {
    TCryptURL params;
    params.SetParam(kParSetId, setId.empty() ? CurrentSetId() : setId);
    params.SetParam(kParPath, HtmlEntityEncode(serverPath));
    const std::string address = WithPacked(ApiBase() + kDownloadPath, params);
    // At most two tries; the second comes only after a 403 or 404 and a successful silent
    // re-login.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (stopped()) return kDownloadStopped;
      // Without a stream, the call ends with the status so far: 0 on the first try, the refused
      // status on the second.
      if (!writer.Stream()) return status;
      // A fresh download starts from an empty file; a resumed one continues where it stopped.
      if (!resume) writer.Stream()->SetSize(0);
      // After the truncation this is offset 0; for a resume it is the current end, where new data
      // is appended.
      writer.Stream()->Seek(0, TSeekOrigin::End);
      THTTPGet get;
      // PrepareUrl runs on every try, so the second try carries the token the re-login brought.
      get.SetURL(PrepareUrl(address));
      // A restore downloads file after file: each on a kept connection, not a new one.
      get.Connections = &Connections();
      get.Settings().Resume = resume ? 1 : 0;
      get.Output = &writer;
      // The callback is installed only when someone reports progress or can stop. It cancels from
      // inside the transfer while data still flows; the watch below covers a stalled transfer.
      if (progress || stopRequested)
        get.OnProgress = [&progress, &stopped](THTTPGet& sender, int64_t done, int64_t total) {
          if (progress) progress(done, total);
          if (stopped()) sender.Cancel();
        };
      {
        // The watch's scope ends with Execute, so its thread is joined before the status is read.
        TDownloadStopWatch watch(get, stopRequested);
        get.Execute();
      }
      // A stopped transfer's status says nothing about the file: it must not look like a
      // refusal (no re-login) nor like a short or damaged download.
      if (get.Cancelled() || stopped()) return kDownloadStopped;
      status = get.StatusCode;
      // A 403 or 404 counts as refused only when the transfer itself had no error. Example: 404
      // with kErrorNone leads to one re-login, while 500 ends the loop at once.
      const bool refused = (status == 403 || status == 404) && get.ErrorCode == THTTPGet::kErrorNone;
      // Any other outcome, or a refusal on the second try, is final; a second 403 is returned as
      // it is.
      if (!refused || attempt > 0) break;
      // The token may have run out while the restore went on: renew it once, silently.
      if (!RunSilentRelogin(*this, stopRequested)) return stopped() ? kDownloadStopped : status;
    }
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  return status;
}

// ---- readers ---------------------------------------------------------------------------------

TServerAnswer TBWServer::ReadAuthAnswer(int32_t httpStatus, const std::string& answer, bool signUp,
                                        const std::string& typedLogin,
                                        const WideString& typedPassword) {
  // Sign-up and login each have their own generic text, used whenever no more specific one
  // applies.
  const WideString defaultMessage =
      ServerText(signUp ? srvtext::kSignUpCommon : srvtext::kAuthCommon);
  TServerAnswer out;
  try {
    TXML xml;
    TXMLTag* tag = ReadFrame(*this, httpStatus, answer,
                             signUp ? bwwire::kFreeRegResult : bwwire::kAuthResult,
                             defaultMessage, xml, out);
    if (tag) {
      // UrlBase moves every later request built on ApiBase() to the address the service names.
      if (tag->AttributeIndex("UrlBase") >= 0) SetApiBase(tag->GetAttribute("UrlBase"));
      int64_t value = 0;
      // A Limit that is no number stores 0; an absent one leaves the stored limit alone.
      if (tag->AttributeIndex("Limit") >= 0)
        SetStorageLimit(ParseInt64Or(tag->GetAttribute("Limit"), 0));
      if (tag->AttributeIndex("SpeedLimit") >= 0) {
        // A SpeedLimit that is no number falls back to UPLOAD_LIMIT, then to 300. Example: "fast"
        // with no UPLOAD_LIMIT configured sets 300 kbit/s. An absent SpeedLimit leaves the setting
        // alone.
        if (!TryParseInt64(tag->GetAttribute("SpeedLimit"), value))
          value = ParseInt64Or(
              ConfigLookup(regname::kUploadLimit, std::to_string(kDefaultUploadLimit)),
              kDefaultUploadLimit);
        SetServiceSpeedLimit(static_cast<int32_t>(value));
      }
    }
    const WideString& s = out.Status;
    if (EqualsNoCase(s, bwwire::kOK)) {
      out.Message.clear();
      // Only a typed pair is stored, and only after OK; a login with stored credentials leaves
      // them as they are. SaveState then persists the change.
      if (!typedLogin.empty() && !typedPassword.empty()) {
        // Another account's backup set must not stay selected, so the choice is emptied before the
        // new credentials are set.
        if (typedLogin != Login()) SetBackupSet(std::string());
        SetCredentials(typedLogin, typedPassword);
        SaveState();
      }
    } else if (EqualsNoCase(s, bwwire::kTemporarilyDown)) {
      out.Message = ServerText(srvtext::kAuthTempDown);
    } else if (EqualsNoCase(s, bwwire::kIpBan) || EqualsNoCase(s, bwwire::kAccountLocked)) {
      // A sign-up gets one text for both IP ban and lock; a login tells the two apart.
      if (signUp)
        out.Message = ServerText(srvtext::kSignUpTempLocked);
      else if (EqualsNoCase(s, bwwire::kIpBan))
        out.Message = ServerText(srvtext::kAuthIPBan);
      else
        out.Message = ServerText(srvtext::kAuthTempLocked);
    } else if (EqualsNoCase(s, bwwire::kLoginFailed)) {
      out.Message = ServerText(srvtext::kAuthFailed);
    } else if (EqualsNoCase(s, bwwire::kBadParam)) {
      out.Message = ServerText(srvtext::kSignUpBadParam);
    } else if (EqualsNoCase(s, bwwire::kDuplicateEmail)) {
      out.Message = ServerText(srvtext::kSignUpDuplicateEmail);
    } else {
      // Any other status, ERROR included, keeps ReadFrame's default message unless it is
      // AccountBlocked.
      out.Message = StatusMessage(s, out.Message);
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    out.Status = bwwire::kError;
    out.Message = defaultMessage;
  }
  return out;
}

TServerAnswer TBWServer::ReadBeginJobAnswer(int32_t httpStatus, const std::string& answer) {
  return Read(*this, httpStatus, answer, bwwire::kBeginJobResult,
              ServerText(srvtext::kBackupSetCommon), [this](TXMLTag& tag, TServerAnswer& out) {
                // The job id stored here is what the dir, file and end-job requests send.
                if (tag.AttributeIndex("JobId") >= 0) SetJobId(tag.GetAttribute("JobId"));
                const bool given = tag.AttributeIndex("MaxUplSize") >= 0;
                const std::string value = tag.GetAttribute("MaxUplSize");
                // For NoSlot, MaxUplSize carries the minutes to wait rather than a size.
                if (EqualsNoCase(out.Status, bwwire::kNoSlot)) {
                  int64_t minutes = ParseInt64Or(value, 0);
                  // Clamped to the range 1 to INT32_MAX before narrowing. "0" or "x" gives 1 and
                  // the one-minute text; "15" gives the general text with %minutes% replaced by
                  // "15".
                  if (minutes <= 0) minutes = 1;
                  if (minutes > INT32_MAX) minutes = INT32_MAX;
                  SetNoSlotMinutes(static_cast<int32_t>(minutes));
                  if (minutes < 2) {
                    out.Message = ServerText(srvtext::kNoSlot1Min);
                  } else {
                    out.Message = ReplaceNoCase(ServerText(srvtext::kNoSlot), u"%minutes%",
                                                platform::Utf8ToWide(std::to_string(minutes)));
                  }
                } else if (given) {
                  // Otherwise MaxUplSize, when present, is the largest chunk; a value that is no
                  // number takes kDefaultLargestChunk.
                  SetLargestChunk(ParseInt64Or(value, bwwire::kDefaultLargestChunk));
                }
              });
}

TServerAnswer TBWServer::ReadBackupSetAnswer(int32_t httpStatus, const std::string& answer) {
  return Read(*this, httpStatus, answer, bwwire::kBackupSetResult,
              ServerText(srvtext::kBackupSetCommon), [this](TXMLTag& tag, TServerAnswer& out) {
                // Absent attributes leave the stored values alone; present ones that are no number
                // store 0.
                if (tag.AttributeIndex("Limit") >= 0)
                  SetStorageLimit(ParseInt64Or(tag.GetAttribute("Limit"), 0));
                if (tag.AttributeIndex("Used") >= 0)
                  SetStorageUsed(ParseInt64Or(tag.GetAttribute("Used"), 0));
                std::string lastId;
                bool any = false;
                // Every set read is added to the session. lastId ends as the last one read, so
                // when both forms are present the SetList's final entry wins.
                auto take = [&](const TXMLTag& element) {
                  TBWBackupSet set;
                  set.ReadFrom(element);
                  AddBackupSet(set);
                  lastId = set.Id;
                  any = true;
                };
                if (TXMLTag* single = tag.FindFirst("BackupSet")) take(*single);
                if (TXMLTag* list = tag.FindFirst("SetList")) {
                  // FindNext continues the search that FindFirst started on the same list element.
                  for (TXMLTag* item = list->FindFirst("CBackupSet"); item; item = list->FindNext())
                    take(*item);
                }
                // The selection changes only on OK with at least one set; an OK without sets keeps
                // the current one.
                if (any && EqualsNoCase(out.Status, bwwire::kOK)) SetBackupSet(lastId);
              });
}

TServerAnswer TBWServer::ReadEndJobAnswer(int32_t httpStatus, const std::string& answer) {
  return Read(*this, httpStatus, answer, bwwire::kEndJobResult,
              ServerText(srvtext::kBackupSetCommon), [](TXMLTag&, TServerAnswer&) {});
}

TServerAnswer TBWServer::ReadDirAnswer(int32_t httpStatus, const std::string& answer,
                                       const char* element) {
  // Dir and file readers have no default message, so a failure without a server message carries
  // empty text.
  return Read(*this, httpStatus, answer, element, WideString(), [](TXMLTag&, TServerAnswer&) {});
}

TServerAnswer TBWServer::ReadFileAnswer(int32_t httpStatus, const std::string& answer) {
  return Read(*this, httpStatus, answer, bwwire::kUpdateFileResult, WideString(),
              [](TXMLTag&, TServerAnswer&) {});
}

TServerAnswer TBWServer::ReadUploadAnswer(int32_t httpStatus, const std::string& answer) {
  TServerAnswer out;
  out.Status = bwwire::kError;
  try {
    // Starts like ReadFrame: no HTTP answer means NOINET, and any other non-200 status or an empty
    // body ends as ERROR without a default message.
    if (httpStatus % 400 == 0) out.Status = bwwire::kNoInet;
    if (httpStatus != 200 || answer.empty()) return out;
    // The answer is a multipart message; only the result element matters.
    const size_t begin = answer.find(kUploadResultOpen);
    const size_t close = answer.find(kUploadResultClose);
    // Both tags must be found, with the opening tag first; otherwise the answer stays ERROR.
    if (begin == std::string::npos || close == std::string::npos || begin >= close) return out;
    TXML xml;
    // Cuts from the opening tag through the end of the first closing tag. Example: opening at 120
    // and closing at 300 gives 199 characters, since the closing tag is 19 long.
    xml.LoadFromString(answer.substr(begin, close + std::string(kUploadResultClose).size() - begin));
    TXMLTag* tag = xml.Root()->FindFirst(bwwire::kUploadFileResult);
    if (!tag) return out;
    // Here status, token and upload id are child elements with trimmed text, not attributes as in
    // the other answers.
    if (TXMLTag* status = tag->FindFirst("Status")) {
      out.Status = platform::Utf8ToWide(Trim(status->Value));
      if (EqualsNoCase(out.Status, bwwire::kOK)) out.Message.clear();
    }
    // Empty or blank values leave the session's token and upload id unchanged.
    if (TXMLTag* token = tag->FindFirst("Token"))
      if (!Trim(token->Value).empty()) SetToken(Trim(token->Value));
    if (TXMLTag* id = tag->FindFirst("UploadId"))
      if (!Trim(id->Value).empty()) SetUploadId(Trim(id->Value));
    ReadApiMsg(tag->FindFirst(bwwire::kApiMsg));
    out.Message = StatusMessage(out.Status, out.Message);
  } catch (...) {
    BW_LOG_CAUGHT();
    out.Status = bwwire::kError;
    // Unlike the frame readers, a failure here carries no message at all.
    out.Message.clear();
  }
  return out;
}

TServerAnswer TBWServer::ReadBackupContentsAnswer(int32_t httpStatus, const std::string& answer,
                                                  const WideString& root, bool listingFlag,
                                                  std::vector<std::string>& lines) {
  const WideString defaultMessage = ServerText(srvtext::kBackupSetCommon);
  TServerAnswer out{bwwire::kError, defaultMessage};
  try {
    if (httpStatus % 400 == 0) out.Status = bwwire::kNoInet;
    // lines receives the whole split answer even when the call failed, so the caller always has
    // what came back.
    lines = SplitLines(answer);
    if (httpStatus != 200 || answer.empty()) return out;
    size_t bodyStart = lines.size();
    // Header lines run up to the first blank line. Without one, bodyStart stays at the end and the
    // body is empty.
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string line = Trim(lines[i]);
      if (line.empty()) {
        bodyStart = i + 1;
        break;
      }
      // A header line that starts with the token header name renews the token from the rest of the
      // line, trimmed; a later such line overrides an earlier one.
      if (StartsWithNoCase(line, bwwire::kTokenHeader))
        SetToken(Trim(line.substr(std::string(bwwire::kTokenHeader).size())));
    }
    std::vector<std::string> body(lines.begin() + static_cast<long>(bodyStart), lines.end());
    bool foldersSeen = false;
    bool listing = false;
    for (const std::string& raw : body) {
      const std::string line = Trim(raw);
      // A listing needs [END] after [FOLDERS]; an [END] seen before [FOLDERS] does not count.
      if (EqualsNoCase(line, kListingFolders)) foldersSeen = true;
      if (foldersSeen && EqualsNoCase(line, kListingEnd)) {
        listing = true;
        break;
      }
    }
    if (listing) {
      // If the contents object rejects the listing, the default outcome is returned, and nothing
      // is marked loaded or saved.
      if (!Contents().ParseListing(body, root, CurrentSetFileCount(), listingFlag ? 1 : 0)) {
        out = TServerAnswer{bwwire::kError, defaultMessage};
        return out;
      }
      // This runs only after a good parse: the contents are marked loaded, the data folder is
      // made, and then the cache is written.
      SetContentsLoaded(true);
      ForceFolder(DataFolder());
      SaveCachedContents();
      out.Status = bwwire::kOK;
      out.Message.clear();
    } else if (!body.empty()) {
      // With no complete listing, the first body line is taken as the service's status word; an
      // empty body leaves ERROR.
      out.Status = platform::Utf8ToWide(Trim(body.front()));
    }
    out.Message = StatusMessage(out.Status, out.Message);
  } catch (...) {
    BW_LOG_CAUGHT();
    out = TServerAnswer{bwwire::kError, defaultMessage};
  }
  return out;
}
