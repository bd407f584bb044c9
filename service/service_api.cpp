/*
 * Routes each backup-service request from Handle to one handler by path and method, and turns any
 * thrown exception into a 500 answer. Handlers for sets, jobs, folders and files begin with
 * OpenSetCall. OpenSetCall checks the token through CheckToken and finds the named set in the
 * caller's account. The handlers then read packed parameters, read and change TStore, and build
 * XML answers with AnswerXml and StatusAnswer. Content files live in TBlobStore; the database is
 * changed first, and only then are the files it returns deleted.
 */
#include "service/service_api.h"

#include <ctime>
#include <iostream>
#include <set>

#include "service/secrets.h"
#include "service/server_path.h"
#include "service/service_internal.h"
#include "service/text_util.h"
#include "service/wire.h"

namespace svc {

// Attribute values are escaped with XmlText, but children go in as given, so callers pass ready
// XML; no children gives a self-closing element.
std::string AnswerXml(const std::string& element,
                      const std::vector<std::pair<std::string, std::string>>& attributes,
                      const std::string& children) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<" + element;
  for (const auto& [name, value] : attributes) out += " " + name + "=\"" + XmlText(value) + "\"";
  if (children.empty()) return out + "/>\r\n";
  return out + ">" + children + "</" + element + ">\r\n";
}

TResponse StatusAnswer(const std::string& element, const std::string& word) {
  TResponse response;
  response.Body = AnswerXml(element, {{"Status", word}});
  response.Word = word;
  return response;
}

// Word keeps the body's first line for the request log; a body without a newline is kept whole.
TResponse TextAnswer(int status, const std::string& body) {
  TResponse response;
  response.Status = status;
  response.ContentType = "text/plain; charset=utf-8";
  response.Body = body;
  response.Word = body.substr(0, body.find('\n'));
  return response;
}

// Nothing when the argument is absent or its packed text does not decode; callers answer that with
// an error status.
std::optional<TCryptURL> Unpack(const TRequest& r, const char* arg) {
  const auto it = r.Query.find(arg);
  if (it == r.Query.end()) return std::nullopt;
  TCryptURL params;
  if (!params.Decode(it->second)) return std::nullopt;
  return params;
}

std::optional<std::string> EntityParam(const TCryptURL& params, const char* name) {
  return HtmlEntityDecode(params.GetParam(name));
}

// Lower-case hex letters become upper case; a length other than 32 or any non-hex character gives
// an empty string, which UpdateFile treats as invalid.
std::string NormalMd5(const std::string& text) {
  if (text.size() != 32) return {};
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'f')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
      return {};
  }
  return out;
}

// A missing argument gives an empty string, which CheckToken answers as expired.
std::string QueryArg(const TRequest& r, const std::string& name) {
  const auto it = r.Query.find(name);
  return it == r.Query.end() ? std::string() : it->second;
}

// fConfig is declared before fStore and fBlobs, so it is built first and its DataDir and
// FlushEachWrite are ready for them.
TServiceApi::TServiceApi(TServiceConfig config)
    : fConfig(std::move(config)),
      fStore(fConfig.DataDir + "/bwservice.db", fConfig.FlushEachWrite),
      fBlobs(fConfig.DataDir, fConfig.FlushEachWrite) {
  fStore.PurgeTokens(Now());
  // Uploads are purged before the name lists are read, so the part files of dropped uploads are
  // not among the names handed to Sweep.
  for (const auto& part : fStore.PurgeUploads(Now() - fConfig.UploadMaxAgeSeconds)) {
    fBlobs.RemovePart(part);
  }
  const auto blobs = fStore.AllBlobNames();
  const auto parts = fStore.AllPartNames();
  fBlobs.Sweep(std::set<std::string>(blobs.begin(), blobs.end()),
               std::set<std::string>(parts.begin(), parts.end()));
}

void TServiceApi::SetPublicUrl(const std::string& url) {
  std::lock_guard<std::mutex> guard(fUrlLock);
  fConfig.PublicUrl = url;
}

std::string TServiceApi::PublicUrl() const {
  std::lock_guard<std::mutex> guard(fUrlLock);
  return fConfig.PublicUrl;
}

int64_t TServiceApi::Now() const { return static_cast<int64_t>(std::time(nullptr)); }

// Because && short-circuits, the drop fault is only consumed by upload paths.
bool TServiceApi::ShouldDropUpload(const std::string& path) {
  return IEquals(path, wire::kPathUpload) && fFaults.TakeDropChunk();
}

TResponse TServiceApi::Handle(const TRequest& r) {
  try {
    // Admin paths are matched before fault injection, so injected failures never reach them; the
    // path must be longer than the prefix, so the bare prefix is not treated as admin.
    if (r.Path.size() > std::string(wire::kPathAdminPrefix).size() &&
        IEquals(r.Path.substr(0, std::string(wire::kPathAdminPrefix).size()),
                wire::kPathAdminPrefix)) {
      return Admin(r);
    }
    // A nonzero injected status answers before routing; a 407 also gets the Proxy-Authenticate
    // header that such an answer carries.
    if (const int code = fFaults.TakeFailStatus()) {
      TResponse failed = TextAnswer(code, "injected failure");
      if (code == 407) failed.Headers.emplace_back("Proxy-Authenticate", "Basic realm=\"proxy\"");
      return failed;
    }
    const std::string& p = r.Path;
    // Upload is the only POST call; every other known path must be GET.
    if (IEquals(p, wire::kPathUpload)) {
      if (r.Method != "POST") return TextAnswer(405, "POST only");
      return Upload(r);
    }
    if (r.Method != "GET") return TextAnswer(405, "GET only");
    if (IEquals(p, wire::kPathAuth)) return Auth(r, false);
    if (IEquals(p, wire::kPathFreeReg)) return Auth(r, true);
    if (IEquals(p, wire::kPathGetBackupSet)) return GetBackupSet(r);
    if (IEquals(p, wire::kPathBeginBackupJob)) return BeginBackupJob(r);
    if (IEquals(p, wire::kPathEndBackupJob)) return EndBackupJob(r);
    if (IEquals(p, wire::kPathUploadDir)) return DirRecord(r, true);
    if (IEquals(p, wire::kPathUpdateDir)) return DirRecord(r, false);
    if (IEquals(p, wire::kPathUpdateFile)) return UpdateFile(r);
    if (IEquals(p, wire::kPathContents)) return Contents(r);
    if (IEquals(p, wire::kPathDownload)) return Download(r);
    if (IEquals(p, wire::kPathSendLog)) return SendLog(r);
    if (IEquals(p, wire::kPathGetXML)) return GetXML(r);
    return TextAnswer(404, "not found");
  } catch (const std::exception& e) {
    // Any exception from a handler, such as a failing random generator, becomes a 500 with a
    // generic body; the message goes only to stderr.
    std::cerr << "bwservice: internal error: " << e.what() << std::endl;
    return TextAnswer(500, "internal error");
  }
}

// Word is empty only when the token is good, the packed parameters decoded and BSI names a set of
// the caller's account; callers then dereference Params and Set without further checks.
TServiceApi::TSetCall TServiceApi::OpenSetCall(const TRequest& r) {
  TSetCall call;
  call.Caller = CheckToken(QueryArg(r, wire::kArgToken));
  if (!call.Caller.Word.empty()) {
    call.Word = call.Caller.Word;
    return call;
  }
  call.Params = Unpack(r, wire::kArgPacked);
  // The set is looked up within the caller's account, so a BSI of another account is not found.
  if (call.Params) call.Set = fStore.FindSetForCall(call.Caller.Account.Id, call.Params->GetParam("BSI"));
  if (!call.Set) call.Word = wire::kInvalidCall;
  return call;
}

TServiceApi::TCaller TServiceApi::CheckToken(const std::string& token) {
  TCaller caller;
  caller.Token = token;
  // Empty or over-long tokens are refused before any hashing or database lookup.
  if (token.empty() || token.size() > 128) {
    caller.Word = wire::kExpired;
    return caller;
  }
  const std::string digest = TokenDigest(token);
  const auto found = fStore.LookupToken(digest);
  // The store is searched by digest; the second value is the expiry time, and a token counts as
  // dead from that second on.
  if (!found || found->second <= Now()) {
    caller.Word = wire::kExpired;
    return caller;
  }
  // The injected expiry also expires the token in the store, so later calls with it fail too.
  if (fFaults.TakeTokenExpiry()) {
    fStore.ExpireToken(digest);
    caller.Word = wire::kExpired;
    return caller;
  }
  const auto account = fStore.FindAccount(found->first);
  if (!account) {
    caller.Word = wire::kExpired;
    return caller;
  }
  // Blocked is checked after expiry, so a dead token on a blocked account still answers expired.
  if (account->Blocked) {
    caller.Word = wire::kAccountBlocked;
    return caller;
  }
  caller.Account = *account;
  return caller;
}

std::string TServiceApi::ApiMsgFor(const TAccount& account, int64_t used, bool force) const {
  // A quota of zero or less means no limit and never gives a message. With quota 1000, used 999
  // gives nothing unless forced (then UsedPerc 99), and used 1500 gives UsedPerc 150, capped to
  // 100.
  if (account.Quota <= 0 || (used < account.Quota && !force)) return {};
  const int64_t percent = used * 100 / account.Quota;
  return "<ApiMsg Type=\"" + std::to_string(wire::kApiMsgLimitReached) +
         "\" Msg=\"Storage limit reached\" Url=\"\" Limit=\"" + std::to_string(account.Quota) +
         "\" Used=\"" + std::to_string(used) + "\" UsedPerc=\"" +
         std::to_string(percent > 100 ? 100 : percent) + "\"/>";
}

// Callers handling the same upload id share one mutex for as long as any of them holds its
// pointer.
std::shared_ptr<std::mutex> TServiceApi::UploadLock(const std::string& uploadId) {
  std::lock_guard<std::mutex> guard(fUploadLocksGuard);
  auto& slot = fUploadLocks[uploadId];
  if (!slot) slot = std::make_shared<std::mutex>();
  // Drop locks nobody holds any more so the map does not grow without end.
  for (auto it = fUploadLocks.begin(); it != fUploadLocks.end();) {
    // A use count of one means only the map holds the mutex. The requested id's entry is kept even
    // then, because its pointer is about to be returned.
    if (it->first != uploadId && it->second.use_count() == 1)
      it = fUploadLocks.erase(it);
    else
      ++it;
  }
  return slot;
}

// ---- Accounts -------------------------------------------------------------------------------

TResponse TServiceApi::Auth(const TRequest& r, bool signUp) {
  // Sign-up and login answer in different elements, and bad input gets BadParam for sign-up but
  // LoginFailed for login.
  const char* element = signUp ? wire::kFreeRegResult : wire::kAuthResult;
  const auto params = Unpack(r, wire::kArgPacked);
  if (!params) return StatusAnswer(element, signUp ? wire::kBadParam : wire::kLoginFailed);
  const std::string login = ToLowerAscii(params->GetParam("L"));
  const auto password = EntityParam(*params, "P");
  if (!password || login.empty() || login.size() > 254) {
    return StatusAnswer(element, signUp ? wire::kBadParam : wire::kLoginFailed);
  }
  const int64_t now = Now();
  std::optional<TAccount> account;
  if (signUp) {
    if (!fConfig.AllowSignUp) return StatusAnswer(element, "TemporarilyDown");
    const size_t at = login.find('@');
    const bool emailLike = at != std::string::npos && at > 0 &&
                           login.find('.', at) != std::string::npos && login.back() != '.' &&
                           login.find_first_of(" \t\r\n<>\"'") == std::string::npos;
    if (!emailLike || password->size() < 6 || password->size() > 256) {
      return StatusAnswer(element, wire::kBadParam);
    }
    const int64_t id =
        fStore.CreateAccount(login, HashPassword(*password, fConfig.PasswordIterations),
                             fConfig.DefaultQuota, fConfig.DefaultSpeedLimit, now);
    // CreateAccount gives 0 when the login is already taken.
    if (id == 0) return StatusAnswer(element, wire::kDuplicateEmail);
    account = fStore.FindAccount(id);
  } else {
    // An unknown login answers LoginFailed without counting an attempt.
    account = fStore.FindAccountByLogin(login);
    if (!account) return StatusAnswer(element, wire::kLoginFailed);
    const TLoginLimits limits{fConfig.MaxLoginFailures, fConfig.LockSeconds,
                              fConfig.MaxAccountLoginFailures};
    // The attempt is counted before the password is checked, so a locked account is refused even
    // with the right password.
    if (!fStore.TakeLoginAttempt(account->Id, r.Peer, now, limits)) {
      return StatusAnswer(element, wire::kAccountLocked);
    }
    if (!VerifyPassword(*password, account->Password)) {
      return StatusAnswer(element, wire::kLoginFailed);
    }
    // Only a successful login clears the counters for this account and address.
    fStore.ClearLoginAttempts(account->Id, r.Peer);
  }
  if (!account) return StatusAnswer(element, wire::kError);
  if (account->Blocked) return StatusAnswer(element, wire::kAccountBlocked);
  // 20 random bytes give a 40-character token, inside CheckToken's limit of 128. The database gets
  // only its digest, so the plain token appears only in this answer.
  const std::string token = RandomHex(20);
  fStore.CreateToken(TokenDigest(token), account->Id, now + fConfig.TokenSeconds);
  TResponse response;
  response.Body = AnswerXml(element, {{"Status", wire::kOK},
                                      {"Token", token},
                                      {"UrlBase", PublicUrl()},
                                      {"Limit", std::to_string(account->Quota)},
                                      {"SpeedLimit", std::to_string(account->SpeedLimit)}});
  response.Word = wire::kOK;
  return response;
}

// ---- Backup sets and jobs -------------------------------------------------------------------

namespace {

std::vector<std::pair<std::string, std::string>> SetAttributes(const TBackupSetRec& s) {
  // DLastBackup stays empty while the set has no backup time.
  return {{"Id", s.PublicId},
          {"HWID", s.Hwid},
          {"Host", s.Host},
          {"User", s.User},
          {"Size", std::to_string(s.Size)},
          {"Nfiles", std::to_string(s.Files)},
          {"DLastBackup", s.LastBackup > 0 ? FormatUtcEpoch(s.LastBackup) : std::string()}};
}

std::string SetElement(const char* name, const TBackupSetRec& s) {
  std::string out = std::string("<") + name;
  for (const auto& [key, value] : SetAttributes(s))
    out += " " + key + "=\"" + XmlText(value) + "\"";
  return out + "/>";
}

bool IsUnknownMachine(const std::string& hwid) { return hwid.empty() || hwid == "UNKNOWN"; }

}  // namespace

TResponse TServiceApi::GetBackupSet(const TRequest& r) {
  const char* element = wire::kBackupSetResult;
  const TCaller caller = CheckToken(QueryArg(r, wire::kArgToken));
  if (!caller.Word.empty()) return StatusAnswer(element, caller.Word);
  const auto params = Unpack(r, wire::kArgPacked);
  if (!params) return StatusAnswer(element, wire::kInvalidCall);
  const auto host = EntityParam(*params, "Host");
  const auto user = EntityParam(*params, "User");
  const std::string hwid = params->GetParam("HWID");
  const std::string bsi = params->GetParam("BSI");
  if (!host || !user || hwid.size() > 256 || host->size() > 256 || user->size() > 256) {
    return StatusAnswer(element, wire::kInvalidCall);
  }
  const bool createNew = params->GetParam("FN") == "1";
  const bool useExisting = params->GetParam("FU") == "1";
  const int64_t accountId = caller.Account.Id;
  std::vector<TBackupSetRec> sets = fStore.ListSets(accountId);

  std::optional<TBackupSetRec> chosen;
  std::string word = wire::kOK;
  // A new set is made when asked or when the account has none; its public id is 8 random bytes, 16
  // hex characters.
  if (createNew || sets.empty()) {
    chosen = fStore.CreateSet(accountId, RandomHex(8), hwid, *host, *user, Now());
  } else if (useExisting) {
    // The set must be in the caller's account; with an unknown hwid its machine fields stay as
    // they were.
    chosen = fStore.FindSet(accountId, bsi);
    if (!chosen) return StatusAnswer(element, wire::kInvalidCall);
    // The user said this machine continues that set: the set now belongs to this machine.
    if (!IsUnknownMachine(hwid)) {
      fStore.UpdateSetMachine(chosen->Id, hwid, *host, *user);
      chosen->Hwid = hwid;
      chosen->Host = *host;
      chosen->User = *user;
    }
  } else if (IsUnknownMachine(hwid)) {
    // A caller that does not say which machine it is wants the whole list (a set chooser, a
    // listing); only an account with a single set has nothing to choose.
    if (sets.size() == 1) {
      chosen = sets.front();
    } else {
      word = wire::kMultiple;
    }
  } else {
    // A known machine first tries the named set, then the sets whose hwid, host and user all
    // match; two matches give Multiple, just like none.
    if (!bsi.empty()) chosen = fStore.FindSet(accountId, bsi);
    if (!chosen) {
      std::vector<TBackupSetRec> mine;
      for (const auto& s : sets) {
        if (s.Hwid == hwid && s.Host == *host && s.User == *user) mine.push_back(s);
      }
      if (mine.size() == 1) chosen = mine.front();
    }
    if (!chosen) word = wire::kMultiple;
  }

  const int64_t used = fStore.UsedBytes(accountId);
  std::string children;
  // Without a chosen set, the answer lists every set of the account in SetList.
  if (chosen) {
    children += SetElement("BackupSet", *chosen);
  } else {
    children += "<SetList>";
    for (const auto& s : sets) children += SetElement("CBackupSet", s);
    children += "</SetList>";
  }
  children += ApiMsgFor(caller.Account, used);
  TResponse response;
  response.Body = AnswerXml(element,
                            {{"Status", word},
                             {"Limit", std::to_string(caller.Account.Quota)},
                             {"Used", std::to_string(used)}},
                            children);
  response.Word = word;
  return response;
}

TResponse TServiceApi::BeginBackupJob(const TRequest& r) {
  const char* element = wire::kBeginJobResult;
  const TSetCall call = OpenSetCall(r);
  if (!call.Word.empty()) return StatusAnswer(element, call.Word);
  const TCaller& caller = call.Caller;
  const auto& set = call.Set;
  auto noSlot = [&](int64_t minutes) {
    TResponse response;
    response.Body =
        AnswerXml(element, {{"Status", wire::kNoSlot}, {"MaxUplSize", std::to_string(minutes)}});
    response.Word = wire::kNoSlot;
    return response;
  };
  const int64_t injected = fFaults.TakeNoSlot();
  // A negative value means no NoSlot fault is pending; zero or more is the wait in minutes to
  // report.
  if (injected >= 0) return noSlot(injected);
  const int64_t now = Now();
  // The slot limit counts open jobs over all accounts, with a cut-off one hour before now; at the
  // limit, the wait in minutes goes out in MaxUplSize.
  if (fConfig.UploadSlots > 0 && fStore.CountOpenJobs(now - 3600) >= fConfig.UploadSlots) {
    return noSlot(fConfig.NoSlotMinutes);
  }
  const int64_t used = fStore.UsedBytes(caller.Account.Id);
  const std::string apiMsg = ApiMsgFor(caller.Account, used);
  // A reached storage limit refuses the job before any job record is written.
  if (!apiMsg.empty()) {
    TResponse response;
    response.Body = AnswerXml(element, {{"Status", wire::kLimitReached}}, apiMsg);
    response.Word = wire::kLimitReached;
    return response;
  }
  // Job ids are 8 random bytes, 16 hex characters; MaxUplSize tells the client the largest chunk.
  const std::string jobId = RandomHex(8);
  fStore.BeginJob(set->Id, jobId, now);
  TResponse response;
  response.Body = AnswerXml(
      element,
      {{"Status", wire::kOK}, {"JobId", jobId}, {"MaxUplSize", std::to_string(fConfig.MaxChunk)}});
  response.Word = wire::kOK;
  return response;
}

TResponse TServiceApi::EndBackupJob(const TRequest& r) {
  const char* element = wire::kEndJobResult;
  const TSetCall call = OpenSetCall(r);
  if (!call.Word.empty()) return StatusAnswer(element, call.Word);
  const TCryptURL* params = &*call.Params;
  const auto& set = call.Set;
  // A missing or unreadable EReas is stored as 0.
  const auto reason = ParseInt64(params->GetParam("EReas"));
  const std::string job = params->GetParam("BJI");
  // The job must belong to this set; a job id of another set answers InvalidCall.
  if (!fStore.JobExists(set->Id, job)) return StatusAnswer(element, wire::kInvalidCall);
  // Ending a job twice is harmless: the client may repeat the call after a lost answer.
  fStore.EndJob(set->Id, job, reason.value_or(0), Now());
  return StatusAnswer(element, wire::kOK);
}

// ---- Folder and file records ----------------------------------------------------------------

TResponse TServiceApi::DirRecord(const TRequest& r, bool create) {
  const char* element = create ? wire::kUploadDirResult : wire::kUpdateDirResult;
  const TSetCall call = OpenSetCall(r);
  if (!call.Word.empty()) return StatusAnswer(element, call.Word);
  const TCryptURL* params = &*call.Params;
  const auto& set = call.Set;
  if (!fStore.JobExists(set->Id, params->GetParam("BJI"))) {
    return StatusAnswer(element, wire::kInvalidCall);
  }
  const auto raw = EntityParam(*params, "Path");
  const auto path = raw ? NormalPath(*raw) : std::nullopt;
  const std::string attrs = params->GetParam("Attrs");
  if (!path || !ValidAttributeLetters(attrs)) return StatusAnswer(element, wire::kInvalidCall);
  const std::string date = NormalStamp(params->GetParam("CDate"));
  const auto existing = fStore.FindFolder(set->Id, *path);
  // An existing folder is updated by both calls, so a repeated UploadDir still answers OK.
  if (existing) {
    fStore.UpdateFolder(set->Id, existing->FolderId, attrs, date);
    return StatusAnswer(element, wire::kOK);
  }
  if (!create) return StatusAnswer(element, wire::kFolderNotFound);
  int64_t parentId = 0;
  // Roots get parent id 0. Any other folder needs its parent recorded first, so folders are
  // created from the root down.
  if (!IsLibraryRoot(*path)) {
    const auto parent = fStore.FindFolder(set->Id, ParentPath(*path));
    if (!parent) return StatusAnswer(element, wire::kFolderNotFound);
    parentId = parent->FolderId;
  }
  // A concurrent UploadDir of the same folder may win the insert; both then answer OK.
  fStore.AddFolder(set->Id, parentId, *path, LastName(*path), attrs, date);
  return StatusAnswer(element, wire::kOK);
}

TResponse TServiceApi::UpdateFile(const TRequest& r) {
  const char* element = wire::kUpdateFileResult;
  const TSetCall call = OpenSetCall(r);
  if (!call.Word.empty()) return StatusAnswer(element, call.Word);
  const TCaller& caller = call.Caller;
  const TCryptURL* params = &*call.Params;
  const auto& set = call.Set;
  if (!fStore.JobExists(set->Id, params->GetParam("BJI"))) {
    return StatusAnswer(element, wire::kInvalidCall);
  }
  const auto raw = EntityParam(*params, "Path");
  const auto path = raw ? NormalPath(*raw) : std::nullopt;
  const auto size = ParseInt64(params->GetParam("Size"));
  const std::string md5 = NormalMd5(params->GetParam("MD5"));
  const std::string attrs = params->GetParam("Attrs");
  // A library root is a folder, so it is refused as a file path.
  if (!path || IsLibraryRoot(*path) || !size || md5.empty() || !ValidAttributeLetters(attrs)) {
    return StatusAnswer(element, wire::kInvalidCall);
  }
  const std::string cdate = NormalStamp(params->GetParam("CDate"));
  const std::string mdate = NormalStamp(params->GetParam("MDate"));
  const int64_t now = Now();
  const auto file = fStore.FindFile(set->Id, *path);
  // Same size and MD5 as the stored record: only attributes and dates change, and no content is
  // touched.
  if (file && file->Size == *size && file->Md5 == md5) {
    fStore.UpdateFileRecord(set->Id, *path, attrs, cdate, mdate, now);
    return StatusAnswer(element, wire::kOK);
  }
  // A record the service lacks (or with other content) is made from content the account
  // already stores; without such content the file has to be uploaded.
  const auto blob = fStore.FindBlob(caller.Account.Id, *size, md5);
  if (!blob) return StatusAnswer(element, wire::kFileNotFound);
  const auto folder = fStore.FindFolder(set->Id, ParentPath(*path));
  // The containing folder must already be recorded; the file is committed under that folder's id.
  if (!folder) return StatusAnswer(element, wire::kFolderNotFound);
  TStore::TCommit commit;
  commit.SetId = set->Id;
  commit.AccountId = caller.Account.Id;
  commit.FolderId = folder->FolderId;
  commit.Name = LastName(*path);
  commit.Path = *path;
  commit.Size = *size;
  commit.Md5 = md5;
  commit.Attrs = attrs;
  commit.CDate = cdate;
  commit.MDate = mdate;
  commit.Now = now;
  commit.BlobName = *blob;
  // The database commit comes first, and the names it returns are deleted afterwards. A crash
  // between the two leaves only files the database does not know, which the constructor's sweep
  // removes.
  for (const auto& name : fStore.CommitFile(commit)) fBlobs.RemoveBlob(name);
  return StatusAnswer(element, wire::kOK);
}

}  // namespace svc
