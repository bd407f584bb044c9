#pragma once
// The service's metadata: accounts, sessions, backup sets, jobs, folder and file records,
// stored contents (blobs), open uploads, reports and what operators publish. One SQLite
// database in the data folder; every change that must be seen whole runs in one transaction.
// All methods are thread-safe (one lock around the connection).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/secrets.h"
#include "service/sqlite_db.h"

namespace svc {

struct TAccount {
  int64_t Id = 0;
  std::string Login;  // lower case
  TPasswordHash Password;
  int64_t Quota = 0;       // bytes, 0 = unlimited
  int64_t SpeedLimit = 0;  // kilobits per second, 0 = none
  bool Blocked = false;
};

struct TBackupSetRec {
  int64_t Id = 0;
  std::string PublicId;
  int64_t AccountId = 0;
  std::string Hwid, Host, User;  // UTF-8
  int64_t LastBackup = 0;        // Unix time, 0 = never
  int64_t Size = 0;
  int64_t Files = 0;
};

struct TFolderRec {
  int64_t FolderId = 0;
  int64_t ParentId = 0;
  std::string Path;  // server path, UTF-8
  std::string Name;  // last component (the whole root for a library root)
  std::string Attrs;
  std::string Date;
};

struct TFileRec {
  int64_t FolderId = 0;
  std::string Name, Path;
  int64_t Size = 0;
  std::string Md5, Attrs, CDate, MDate;
  int64_t BackedUp = 0;
  std::string BlobName;
};

struct TUploadRec {
  std::string PublicId;
  int64_t AccountId = 0;
  int64_t SetId = 0;
  std::string Path;
  int64_t Size = 0;
  std::string Md5, CDate, MDate, Attrs;
  int64_t Received = 0;
  std::string PartName;
};

struct TReportRec {
  std::string Machine, Kind, Params;
  int64_t At = 0;
};

struct TOffer {
  std::string Ent, Url;
};

struct TLoginLimits {
  // The PerAddress-th attempt since the last good one from an address makes that address wait
  // WaitSeconds for the account; other addresses go on.
  int PerAddress = 5;
  int64_t WaitSeconds = 15 * 60;
  // At most PerAccount wrong passwords of one account are checked in a window of WaitSeconds,
  // whatever the addresses they come from; after that no address gets its password checked
  // until the window has passed.
  int PerAccount = 20;
};

class TStore {
 public:
  // `flushEachCommit`: every commit is on disk before it returns (otherwise a crash of the
  // machine, not of the process, may lose the last commits; the file stays consistent).
  explicit TStore(const std::string& path, bool flushEachCommit = true);

  // Accounts. CreateAccount returns 0 when the login exists.
  int64_t CreateAccount(const std::string& login, const TPasswordHash& password, int64_t quota,
                        int64_t speedLimit, int64_t now);
  std::optional<TAccount> FindAccountByLogin(const std::string& login);
  std::optional<TAccount> FindAccount(int64_t id);
  // Login throttle, per account and client address and per account over all addresses.
  // TakeLoginAttempt counts an attempt before its password is checked and tells whether it may
  // go ahead: false while the address waits for that account, or while the account has used up
  // its wrong passwords of the window. ClearLoginAttempts follows a good password: the address
  // starts its count again and the attempt goes back to the account's budget, which only wrong
  // passwords use up. ClearAllLoginAttempts is the operator's release of a locked account.
  bool TakeLoginAttempt(int64_t id, const std::string& address, int64_t now,
                        const TLoginLimits& limits);
  void ClearLoginAttempts(int64_t id, const std::string& address);
  bool ClearAllLoginAttempts(const std::string& login);  // false when there is no such account
  // Operator settings by login; false when there is no such account.
  bool SetQuota(const std::string& login, int64_t bytes);
  bool SetSpeedLimit(const std::string& login, int64_t kbps);
  bool SetBlocked(const std::string& login, bool blocked);
  bool SetPassword(const std::string& login, const TPasswordHash& password);

  // Sessions, keyed by the token's digest.
  void CreateToken(const std::string& digest, int64_t accountId, int64_t expires);
  // Account id and expiry, or nothing for an unknown token.
  std::optional<std::pair<int64_t, int64_t>> LookupToken(const std::string& digest);
  void ExpireToken(const std::string& digest);
  void PurgeTokens(int64_t now);

  // Bytes of stored contents of the account (each distinct content once).
  int64_t UsedBytes(int64_t accountId);

  // Backup sets of an account, oldest first, with size and file count.
  std::vector<TBackupSetRec> ListSets(int64_t accountId);
  std::optional<TBackupSetRec> FindSet(int64_t accountId, const std::string& publicId);
  // The same set without its totals (Size and Files stay 0): what a call within a set needs to
  // find it. The totals sum every stored file of the set, so the calls made for each file
  // (upload, record, download) would cost more with every file stored before.
  std::optional<TBackupSetRec> FindSetForCall(int64_t accountId, const std::string& publicId);
  TBackupSetRec CreateSet(int64_t accountId, const std::string& publicId, const std::string& hwid,
                          const std::string& host, const std::string& user, int64_t now);
  void UpdateSetMachine(int64_t setId, const std::string& hwid, const std::string& host,
                        const std::string& user);

  // Jobs.
  void BeginJob(int64_t setId, const std::string& publicId, int64_t now);
  bool JobExists(int64_t setId, const std::string& publicId);
  // Ends an open job and stamps the set's last backup; false when the job is unknown.
  bool EndJob(int64_t setId, const std::string& publicId, int64_t reason, int64_t now);
  // Jobs begun after `since` and not yet ended, over all accounts.
  int64_t CountOpenJobs(int64_t since);

  // Folder records.
  std::optional<TFolderRec> FindFolder(int64_t setId, const std::string& path);
  // Adds a folder with the set's highest folder id + 1 and returns it; 0 when the path exists.
  int64_t AddFolder(int64_t setId, int64_t parentId, const std::string& path,
                    const std::string& name, const std::string& attrs, const std::string& date);
  void UpdateFolder(int64_t setId, int64_t folderId, const std::string& attrs,
                    const std::string& date);
  std::vector<TFolderRec> ListFolders(int64_t setId);

  // File records.
  std::optional<TFileRec> FindFile(int64_t setId, const std::string& path);
  void UpdateFileRecord(int64_t setId, const std::string& path, const std::string& attrs,
                        const std::string& cdate, const std::string& mdate, int64_t now);
  std::vector<TFileRec> ListFiles(int64_t setId);
  // The stored content of the account with that size and digest (its blob name), if any.
  std::optional<std::string> FindBlob(int64_t accountId, int64_t size, const std::string& md5);

  struct TCommit {
    int64_t SetId = 0, AccountId = 0, FolderId = 0;
    std::string Name, Path;
    int64_t Size = 0;
    std::string Md5, Attrs, CDate, MDate;
    int64_t Now = 0;
    std::string BlobName;  // content file, new or already stored
    std::string UploadId;  // open upload to close, or empty
  };
  // Records (or replaces) the file, registering its content when new, and closes the upload,
  // all in one transaction. Returns the blob names no record uses any more (to delete after);
  // when the account already held the same content under another name, `BlobName` is among
  // them so the duplicate goes.
  std::vector<std::string> CommitFile(const TCommit& commit);

  // Uploads.
  void CreateUpload(const TUploadRec& upload, int64_t now);
  std::optional<TUploadRec> FindUpload(int64_t accountId, const std::string& publicId);
  void SetUploadReceived(const std::string& publicId, int64_t received, int64_t now);
  void DeleteUpload(const std::string& publicId);
  // Removes uploads untouched since `before`; returns their part names.
  std::vector<std::string> PurgeUploads(int64_t before);
  std::vector<std::string> AllPartNames();
  std::vector<std::string> AllBlobNames();

  // Reports and what operators publish.
  void AddReport(const TReportRec& report);
  std::vector<TReportRec> ListReports(const std::string& machine);
  void AddOffer(const std::string& ent, const std::string& url);
  void ClearOffers();
  std::vector<TOffer> ListOffers();
  void SetSetting(const std::string& key, const std::string& value);
  std::string GetSetting(const std::string& key);

 private:
  std::mutex fLock;
  TDatabase fDb;

  void CreateSchema();
  std::vector<TFolderRec> FoldersWhere(int64_t setId, const char* where, const std::string& arg);
};

}  // namespace svc
