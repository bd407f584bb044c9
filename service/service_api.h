#pragma once
// The backup service's calls, independent of the HTTP server that carries them: a request
// (method, path, query arguments, headers, body) goes in, an answer comes out. Every call
// checks its token and that each set, job, upload id and path it names belongs to the token's
// account; bad input of any kind gets a clean status word, never an exception to the caller.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "service/blob_store.h"
#include "service/faults.h"
#include "service/store.h"

class TCryptURL;

namespace svc {

struct TServiceConfig {
  std::string DataDir;
  std::string PublicUrl;               // with trailing '/'
  int64_t TokenSeconds = 24 * 3600;    // session lifetime
  int64_t MaxChunk = 2 * 1024 * 1024;  // MaxUplSize of BeginBackupJob
  int64_t UploadSlots = 0;             // open jobs at once over all accounts, 0 = no limit
  int64_t NoSlotMinutes = 5;           // what NoSlot tells the client to wait
  int64_t DefaultQuota = 5LL << 30;    // bytes for new accounts, 0 = unlimited
  int64_t DefaultSpeedLimit = 0;       // kilobits per second for new accounts
  int MaxLoginFailures = 5;         // attempts per account and address before it must wait
  int64_t LockSeconds = 15 * 60;   // how long it waits; also the window of the account's budget
  int MaxAccountLoginFailures = 20;  // wrong passwords per account and window, all addresses
  int PasswordIterations = 100000;
  bool AllowSignUp = true;
  std::string AdminToken;                       // empty: admin interface off
  int64_t UploadMaxAgeSeconds = 7 * 24 * 3600;  // unfinished uploads are dropped after this
  // True: a stored file, its folder entry and every database commit are flushed to disk before
  // the answer that reports them (a crash of the machine loses nothing that was answered).
  // False: left to the system's cache, as a store that does not flush each file; a crash of the
  // service still loses nothing, a crash of the machine may lose the last files and records.
  bool FlushEachWrite = true;
};

struct TRequest {
  std::string Method;
  std::string Path;
  std::map<std::string, std::string> Query;    // names lower case
  std::map<std::string, std::string> Headers;  // names lower case
  std::string Body;
  std::string Peer;  // the client's address ("127.0.0.1"), empty when unknown
};

struct TResponse {
  int Status = 200;
  std::string ContentType = "text/xml; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // A file answer: FilePath from FileOffset, FileLength bytes (Body unused).
  std::string FilePath;
  int64_t FileOffset = 0;
  int64_t FileLength = 0;
  std::string Word;  // status word, for the request log
};

class TServiceApi {
 public:
  // Opens the database and the content store in the data folder, drops stale uploads and
  // deletes content files the database does not know (left by a crash).
  explicit TServiceApi(TServiceConfig config);

  TResponse Handle(const TRequest& request);

  // Whether the request is an upload chunk that the drop fault cuts; counted once per request.
  bool ShouldDropUpload(const std::string& path);

  TStore& Store() { return fStore; }
  TBlobStore& Blobs() { return fBlobs; }
  TFaults& Faults() { return fFaults; }
  const TServiceConfig& Config() const { return fConfig; }
  // Replaces the base URL handed out by Auth (set once the listening port is known).
  void SetPublicUrl(const std::string& url);
  std::string PublicUrl() const;
  int64_t Now() const;

 private:
  struct TCaller {
    std::string Word;  // empty when the token is good
    TAccount Account;
    std::string Token;
  };

  TServiceConfig fConfig;
  mutable std::mutex fUrlLock;  // guards fConfig.PublicUrl
  TStore fStore;
  TBlobStore fBlobs;
  TFaults fFaults;
  std::mutex fUploadLocksGuard;
  std::map<std::string, std::shared_ptr<std::mutex>> fUploadLocks;

  TCaller CheckToken(const std::string& token);
  // The opening of every call on a backup set (service_internal.h).
  struct TSetCall;
  TSetCall OpenSetCall(const TRequest& r);
  // The type-2 server message when the storage limit is reached (or `force`d, for an upload
  // that would pass it); empty otherwise.
  std::string ApiMsgFor(const TAccount& account, int64_t used, bool force = false) const;

  TResponse Auth(const TRequest& r, bool signUp);
  TResponse GetBackupSet(const TRequest& r);
  TResponse BeginBackupJob(const TRequest& r);
  TResponse EndBackupJob(const TRequest& r);
  TResponse DirRecord(const TRequest& r, bool create);
  TResponse UpdateFile(const TRequest& r);
  TResponse Upload(const TRequest& r);
  TResponse Contents(const TRequest& r);
  TResponse Download(const TRequest& r);
  TResponse SendLog(const TRequest& r);
  TResponse GetXML(const TRequest& r);
  TResponse Admin(const TRequest& r);

  std::shared_ptr<std::mutex> UploadLock(const std::string& uploadId);
};

// XML answer: declaration line, then the element with its attributes and children (already
// escaped XML). Status, when given, comes first among the attributes.
std::string AnswerXml(const std::string& element,
                      const std::vector<std::pair<std::string, std::string>>& attributes,
                      const std::string& children = std::string());

}  // namespace svc
