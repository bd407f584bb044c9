/*
 * A SQLite-backed store for accounts, login throttles, tokens, backup sets, jobs, folders, stored
 * files, uploads, reports, update offers and settings. Every public method takes fLock and then
 * runs its statements on the one TDatabase. Changes of several steps run inside a TTransaction, so
 * an early return or a thrown TDbError rolls them back. File rows point to blob rows shared by
 * equal content (same account, size and MD5). CommitFile returns the names of blob files that no
 * row uses any more, and the caller deletes them only after the commit. FoldersWhere takes no
 * lock, so its callers must hold fLock.
 */
#include "service/store.h"

namespace svc {
namespace {

using Guard = std::lock_guard<std::mutex>;

// Each statement uses IF NOT EXISTS, so it can run on every start. Blobs are unique per (account,
// size, md5), so one stored content serves every file of that account, in any set. Files are keyed
// by (set, path), and folders by a per-set number. Rows cascade away with their account or set.
// files.blob_id has no cascade, so a blob that files still use cannot be deleted while foreign
// keys are enforced.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY, login TEXT NOT NULL UNIQUE, salt TEXT NOT NULL, hash TEXT NOT NULL,
  iterations INTEGER NOT NULL, quota INTEGER NOT NULL, speed INTEGER NOT NULL,
  failed INTEGER NOT NULL DEFAULT 0, locked_until INTEGER NOT NULL DEFAULT 0,
  blocked INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(
  digest TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sets(
  id INTEGER PRIMARY KEY, public_id TEXT NOT NULL UNIQUE,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  hwid TEXT NOT NULL, host TEXT NOT NULL, user TEXT NOT NULL,
  last_backup INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS jobs(
  public_id TEXT PRIMARY KEY, set_id INTEGER NOT NULL REFERENCES sets(id) ON DELETE CASCADE,
  started INTEGER NOT NULL, ended INTEGER, reason INTEGER);
CREATE TABLE IF NOT EXISTS folders(
  set_id INTEGER NOT NULL REFERENCES sets(id) ON DELETE CASCADE, folder_id INTEGER NOT NULL,
  parent_id INTEGER NOT NULL, path TEXT NOT NULL, name TEXT NOT NULL, attrs TEXT NOT NULL,
  date TEXT NOT NULL, PRIMARY KEY(set_id, folder_id), UNIQUE(set_id, path));
CREATE TABLE IF NOT EXISTS blobs(
  id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  size INTEGER NOT NULL, md5 TEXT NOT NULL, name TEXT NOT NULL UNIQUE,
  UNIQUE(account_id, size, md5));
CREATE TABLE IF NOT EXISTS files(
  set_id INTEGER NOT NULL REFERENCES sets(id) ON DELETE CASCADE, path TEXT NOT NULL,
  folder_id INTEGER NOT NULL, name TEXT NOT NULL, size INTEGER NOT NULL, md5 TEXT NOT NULL,
  attrs TEXT NOT NULL, cdate TEXT NOT NULL, mdate TEXT NOT NULL, backed_up INTEGER NOT NULL,
  blob_id INTEGER NOT NULL REFERENCES blobs(id), PRIMARY KEY(set_id, path));
CREATE INDEX IF NOT EXISTS files_blob ON files(blob_id);
CREATE TABLE IF NOT EXISTS uploads(
  public_id TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  set_id INTEGER NOT NULL REFERENCES sets(id) ON DELETE CASCADE, path TEXT NOT NULL,
  size INTEGER NOT NULL, md5 TEXT NOT NULL, cdate TEXT NOT NULL, mdate TEXT NOT NULL,
  attrs TEXT NOT NULL, received INTEGER NOT NULL, part_name TEXT NOT NULL UNIQUE,
  updated INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS reports(
  id INTEGER PRIMARY KEY, machine TEXT NOT NULL, kind TEXT NOT NULL, params TEXT NOT NULL,
  at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS offers(id INTEGER PRIMARY KEY, ent TEXT NOT NULL, url TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS login_throttle(
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, address TEXT NOT NULL,
  attempts INTEGER NOT NULL, wait_until INTEGER NOT NULL, updated INTEGER NOT NULL,
  PRIMARY KEY(account_id, address));
CREATE TABLE IF NOT EXISTS login_account_throttle(
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  window_start INTEGER NOT NULL, checks INTEGER NOT NULL);
)SQL";

// How long an address's count of wrong passwords is kept after its last attempt.
constexpr int64_t kThrottleMemorySeconds = 24 * 3600;

// The column indexes follow kAccountColumns, so change both together. failed and locked_until are
// not read.
TAccount ReadAccount(TStatement& s) {
  TAccount a;
  a.Id = s.Int(0);
  a.Login = s.Text(1);
  a.Password.Salt = s.Text(2);
  a.Password.Hash = s.Text(3);
  a.Password.Iterations = static_cast<int>(s.Int(4));
  a.Quota = s.Int(5);
  a.SpeedLimit = s.Int(6);
  a.Blocked = s.Int(7) != 0;
  return a;
}

// The trailing blank lets a WHERE clause be appended directly.
constexpr const char* kAccountColumns =
    "SELECT id, login, salt, hash, iterations, quota, speed, blocked "
    "FROM accounts ";

// A set's own columns, then its totals. The totals sum every stored file of the set, so the
// calls that only need the set itself (each upload, record, job and download call) leave them out.
constexpr const char* kSetOwnColumns =
    "SELECT s.id, s.public_id, s.account_id, s.hwid, s.host, s.user, s.last_backup";
// These become columns 7 and 8. Each is a subquery over every file of the set.
constexpr const char* kSetTotals =
    ", (SELECT COALESCE(SUM(size), 0) FROM files f WHERE f.set_id = s.id), "
    "(SELECT COUNT(*) FROM files f WHERE f.set_id = s.id)";

// Reads a row of kSetOwnColumns, followed by kSetTotals when `withTotals`.
TBackupSetRec ReadSet(TStatement& s, bool withTotals = true) {
  TBackupSetRec r;
  r.Id = s.Int(0);
  r.PublicId = s.Text(1);
  r.AccountId = s.Int(2);
  r.Hwid = s.Text(3);
  r.Host = s.Text(4);
  r.User = s.Text(5);
  r.LastBackup = s.Int(6);
  // Without totals, Size and Files keep their defaults from TBackupSetRec.
  if (withTotals) {
    r.Size = s.Int(7);
    r.Files = s.Int(8);
  }
  return r;
}

// This is an inner join: BlobName is the name of the stored blob file, and a file row whose blob
// row is missing is not returned.
constexpr const char* kFileColumns =
    "SELECT f.folder_id, f.name, f.path, f.size, f.md5, f.attrs, f.cdate, f.mdate, f.backed_up, "
    "b.name FROM files f JOIN blobs b ON b.id = f.blob_id ";

TFileRec ReadFile(TStatement& s) {
  TFileRec r;
  r.FolderId = s.Int(0);
  r.Name = s.Text(1);
  r.Path = s.Text(2);
  r.Size = s.Int(3);
  r.Md5 = s.Text(4);
  r.Attrs = s.Text(5);
  r.CDate = s.Text(6);
  r.MDate = s.Text(7);
  r.BackedUp = s.Int(8);
  r.BlobName = s.Text(9);
  return r;
}

// FindUpload reads these columns by position, in this order.
constexpr const char* kUploadColumns =
    "SELECT public_id, account_id, set_id, path, size, md5, cdate, mdate, attrs, received, "
    "part_name FROM uploads ";

}  // namespace

// The schema exists before any other method can run.
TStore::TStore(const std::string& path, bool flushEachCommit) : fDb(path, flushEachCommit) {
  CreateSchema();
}

void TStore::CreateSchema() {
  Guard guard(fLock);
  fDb.Exec(kSchema);
}

int64_t TStore::CreateAccount(const std::string& login, const TPasswordHash& password,
                              int64_t quota, int64_t speedLimit, int64_t now) {
  Guard guard(fLock);
  TStatement s(
      fDb,
      "INSERT OR IGNORE INTO accounts(login, salt, hash, iterations, quota, speed, created)"
      " VALUES(?, ?, ?, ?, ?, ?, ?)");
  s.Bind(login)
      .Bind(password.Salt)
      .Bind(password.Hash)
      .Bind(password.Iterations)
      .Bind(quota)
      .Bind(speedLimit)
      .Bind(now)
      .Run();
  // A login that already exists makes INSERT OR IGNORE change no row, and the result is 0.
  // Otherwise it is the new id. The throttle-related columns and blocked take their defaults.
  return fDb.Changes() == 1 ? fDb.LastInsertId() : 0;
}

std::optional<TAccount> TStore::FindAccountByLogin(const std::string& login) {
  Guard guard(fLock);
  TStatement s(fDb, std::string(kAccountColumns) + "WHERE login = ?");
  s.Bind(login);
  if (!s.Step()) return std::nullopt;
  return ReadAccount(s);
}

std::optional<TAccount> TStore::FindAccount(int64_t id) {
  Guard guard(fLock);
  TStatement s(fDb, std::string(kAccountColumns) + "WHERE id = ?");
  s.Bind(id);
  if (!s.Step()) return std::nullopt;
  return ReadAccount(s);
}

bool TStore::TakeLoginAttempt(int64_t id, const std::string& address, int64_t now,
                              const TLoginLimits& limits) {
  // Looking at the counts and raising them is one step under the connection's lock and in one
  // transaction, so parallel attempts cannot all slip in before the first one is counted; the
  // counts live in the database, so every front end on it shares them.
  Guard guard(fLock);
  TTransaction tx(fDb);
  // Forgets address counts last touched over a day ago, unless they are still waiting. If the
  // attempt is then refused, the transaction rolls back and this delete is undone too.
  TStatement(fDb, "DELETE FROM login_throttle WHERE updated < ? AND wait_until <= ?")
      .Bind(now - kThrottleMemorySeconds)
      .Bind(now)
      .Run();
  int64_t attempts = 0, waitUntil = 0;
  {
    TStatement s(fDb,
                 "SELECT attempts, wait_until FROM login_throttle WHERE account_id = ? AND "
                 "address = ?");
    s.Bind(id).Bind(address);
    if (s.Step()) {
      attempts = s.Int(0);
      waitUntil = s.Int(1);
    }
  }
  // An address still in its wait is refused, and this attempt is not counted.
  if (waitUntil > now) return false;

  // The account's window begins with the first attempt after the last window has passed.
  int64_t windowStart = now, checks = 0;
  {
    TStatement s(fDb,
                 "SELECT window_start, checks FROM login_account_throttle WHERE account_id = ?");
    s.Bind(id);
    // The stored window counts only while it is younger than WaitSeconds. For example, with
    // WaitSeconds 600 and window_start 1000, now=1500 keeps its checks, while now=1600 starts a
    // fresh window at 1600 with 0 checks.
    if (s.Step() && s.Int(0) + limits.WaitSeconds > now) {
      windowStart = s.Int(0);
      checks = s.Int(1);
    }
  }
  // This cap counts checks from every address of the account within the window.
  if (checks >= limits.PerAccount) return false;

  ++attempts;
  // Example with PerAddress 5: the row holds 4, this attempt makes 5, so 0 is stored with
  // wait_until = now + WaitSeconds. This attempt goes ahead, and the next ones from that address
  // are refused until then.
  if (attempts >= limits.PerAddress) {
    // This is the last attempt of the series: later ones wait, whatever this one turns out.
    attempts = 0;
    waitUntil = now + limits.WaitSeconds;
  }
  TStatement(fDb,
             "INSERT INTO login_throttle(account_id, address, attempts, wait_until, updated) "
             "VALUES(?, ?, ?, ?, ?) ON CONFLICT(account_id, address) DO UPDATE SET "
             "attempts = excluded.attempts, wait_until = excluded.wait_until, "
             "updated = excluded.updated")
      .Bind(id)
      .Bind(address)
      .Bind(attempts)
      .Bind(waitUntil)
      .Bind(now)
      .Run();
  // Stores this check in the account's window. windowStart is now when a fresh window began above.
  TStatement(fDb,
             "INSERT INTO login_account_throttle(account_id, window_start, checks) VALUES(?, ?, ?) "
             "ON CONFLICT(account_id) DO UPDATE SET window_start = excluded.window_start, "
             "checks = excluded.checks")
      .Bind(id)
      .Bind(windowStart)
      .Bind(checks + 1)
      .Run();
  // Only allowed attempts reach the commit. Refusals return earlier, and the destructor rolls
  // back.
  tx.Commit();
  return true;
}

void TStore::ClearLoginAttempts(int64_t id, const std::string& address) {
  Guard guard(fLock);
  TTransaction tx(fDb);
  TStatement(fDb, "DELETE FROM login_throttle WHERE account_id = ? AND address = ?")
      .Bind(id)
      .Bind(address)
      .Run();
  // A successful login gives one check back to the account's window, never going below zero, and
  // drops the address's count.
  TStatement(fDb,
             "UPDATE login_account_throttle SET checks = checks - 1 WHERE account_id = ? AND "
             "checks > 0")
      .Bind(id)
      .Run();
  tx.Commit();
}

bool TStore::ClearAllLoginAttempts(const std::string& login) {
  Guard guard(fLock);
  TTransaction tx(fDb);
  int64_t id = 0;
  {
    TStatement find(fDb, "SELECT id FROM accounts WHERE login = ?");
    find.Bind(login);
    // An unknown login returns false, and the rollback leaves everything as it was.
    if (!find.Step()) return false;
    id = find.Int(0);
  }
  TStatement(fDb, "DELETE FROM login_throttle WHERE account_id = ?").Bind(id).Run();
  TStatement(fDb, "DELETE FROM login_account_throttle WHERE account_id = ?").Bind(id).Run();
  tx.Commit();
  return true;
}

bool TStore::SetQuota(const std::string& login, int64_t bytes) {
  Guard guard(fLock);
  TStatement(fDb, "UPDATE accounts SET quota = ? WHERE login = ?").Bind(bytes).Bind(login).Run();
  // login is UNIQUE, so this is true exactly when the login exists, as for the other setters
  // below.
  return fDb.Changes() == 1;
}

bool TStore::SetSpeedLimit(const std::string& login, int64_t kbps) {
  Guard guard(fLock);
  TStatement(fDb, "UPDATE accounts SET speed = ? WHERE login = ?").Bind(kbps).Bind(login).Run();
  return fDb.Changes() == 1;
}

bool TStore::SetBlocked(const std::string& login, bool blocked) {
  Guard guard(fLock);
  TStatement(fDb, "UPDATE accounts SET blocked = ? WHERE login = ?")
      .Bind(blocked ? 1 : 0)
      .Bind(login)
      .Run();
  return fDb.Changes() == 1;
}

bool TStore::SetPassword(const std::string& login, const TPasswordHash& password) {
  Guard guard(fLock);
  TStatement(fDb, "UPDATE accounts SET salt = ?, hash = ?, iterations = ? WHERE login = ?")
      .Bind(password.Salt)
      .Bind(password.Hash)
      .Bind(password.Iterations)
      .Bind(login)
      .Run();
  return fDb.Changes() == 1;
}

void TStore::CreateToken(const std::string& digest, int64_t accountId, int64_t expires) {
  Guard guard(fLock);
  // The same digest again replaces the row: its account and expiry become the new ones.
  TStatement(fDb, "INSERT OR REPLACE INTO tokens(digest, account_id, expires) VALUES(?, ?, ?)")
      .Bind(digest)
      .Bind(accountId)
      .Bind(expires)
      .Run();
}

std::optional<std::pair<int64_t, int64_t>> TStore::LookupToken(const std::string& digest) {
  Guard guard(fLock);
  // Returns (account_id, expires). Expiry is not checked here.
  TStatement s(fDb, "SELECT account_id, expires FROM tokens WHERE digest = ?");
  s.Bind(digest);
  if (!s.Step()) return std::nullopt;
  return std::make_pair(s.Int(0), s.Int(1));
}

void TStore::ExpireToken(const std::string& digest) {
  Guard guard(fLock);
  // The row is kept with expires 0, so it stays found by LookupToken until PurgeTokens runs with
  // any now above 0.
  TStatement(fDb, "UPDATE tokens SET expires = 0 WHERE digest = ?").Bind(digest).Run();
}

void TStore::PurgeTokens(int64_t now) {
  Guard guard(fLock);
  TStatement(fDb, "DELETE FROM tokens WHERE expires < ?").Bind(now).Run();
}

int64_t TStore::UsedBytes(int64_t accountId) {
  Guard guard(fLock);
  // Sums blob rows, not file rows. Content shared by several files or sets counts once.
  TStatement s(fDb, "SELECT COALESCE(SUM(size), 0) FROM blobs WHERE account_id = ?");
  s.Bind(accountId);
  return s.Step() ? s.Int(0) : 0;
}

std::vector<TBackupSetRec> TStore::ListSets(int64_t accountId) {
  Guard guard(fLock);
  // Each set comes with its size and file count, in creation order.
  TStatement s(fDb, std::string(kSetOwnColumns) + kSetTotals +
                        " FROM sets s WHERE s.account_id = ? ORDER BY s.id");
  s.Bind(accountId);
  std::vector<TBackupSetRec> result;
  while (s.Step()) result.push_back(ReadSet(s));
  return result;
}

std::optional<TBackupSetRec> TStore::FindSet(int64_t accountId, const std::string& publicId) {
  Guard guard(fLock);
  TStatement s(fDb, std::string(kSetOwnColumns) + kSetTotals +
                        " FROM sets s WHERE s.account_id = ? AND s.public_id = ?");
  s.Bind(accountId).Bind(publicId);
  if (!s.Step()) return std::nullopt;
  return ReadSet(s);
}

std::optional<TBackupSetRec> TStore::FindSetForCall(int64_t accountId,
                                                    const std::string& publicId) {
  Guard guard(fLock);
  // The same lookup as FindSet without the per-file sums. The totals of the returned record stay
  // at their defaults.
  TStatement s(fDb, std::string(kSetOwnColumns) +
                        " FROM sets s WHERE s.account_id = ? AND s.public_id = ?");
  s.Bind(accountId).Bind(publicId);
  if (!s.Step()) return std::nullopt;
  return ReadSet(s, false);
}

TBackupSetRec TStore::CreateSet(int64_t accountId, const std::string& publicId,
                                const std::string& hwid, const std::string& host,
                                const std::string& user, int64_t now) {
  Guard guard(fLock);
  // A public_id already in use violates UNIQUE and throws TDbError.
  TStatement(fDb,
             "INSERT INTO sets(public_id, account_id, hwid, host, user, created) "
             "VALUES(?, ?, ?, ?, ?, ?)")
      .Bind(publicId)
      .Bind(accountId)
      .Bind(hwid)
      .Bind(host)
      .Bind(user)
      .Bind(now)
      .Run();
  // The record is built from the arguments rather than read back, so LastBackup and the totals
  // keep their defaults.
  TBackupSetRec r;
  r.Id = fDb.LastInsertId();
  r.PublicId = publicId;
  r.AccountId = accountId;
  r.Hwid = hwid;
  r.Host = host;
  r.User = user;
  return r;
}

void TStore::UpdateSetMachine(int64_t setId, const std::string& hwid, const std::string& host,
                              const std::string& user) {
  Guard guard(fLock);
  TStatement(fDb, "UPDATE sets SET hwid = ?, host = ?, user = ? WHERE id = ?")
      .Bind(hwid)
      .Bind(host)
      .Bind(user)
      .Bind(setId)
      .Run();
}

void TStore::BeginJob(int64_t setId, const std::string& publicId, int64_t now) {
  Guard guard(fLock);
  TStatement(fDb, "INSERT INTO jobs(public_id, set_id, started) VALUES(?, ?, ?)")
      .Bind(publicId)
      .Bind(setId)
      .Bind(now)
      .Run();
}

bool TStore::JobExists(int64_t setId, const std::string& publicId) {
  Guard guard(fLock);
  TStatement s(fDb, "SELECT 1 FROM jobs WHERE set_id = ? AND public_id = ?");
  s.Bind(setId).Bind(publicId);
  return s.Step();
}

bool TStore::EndJob(int64_t setId, const std::string& publicId, int64_t reason, int64_t now) {
  Guard guard(fLock);
  TTransaction tx(fDb);
  // Only the first end of an open job matches. An already ended or unknown job changes nothing.
  TStatement(fDb,
             "UPDATE jobs SET ended = ?, reason = ? WHERE set_id = ? AND public_id = ? "
             "AND ended IS NULL")
      .Bind(now)
      .Bind(reason)
      .Bind(setId)
      .Bind(publicId)
      .Run();
  const bool ended = fDb.Changes() == 1;
  // last_backup moves only when this call ended the job, in the same transaction.
  if (ended) {
    TStatement(fDb, "UPDATE sets SET last_backup = ? WHERE id = ?").Bind(now).Bind(setId).Run();
  }
  tx.Commit();
  return ended;
}

int64_t TStore::CountOpenJobs(int64_t since) {
  Guard guard(fLock);
  // Jobs started at or before `since` are not counted, even if still open.
  TStatement s(fDb, "SELECT COUNT(*) FROM jobs WHERE ended IS NULL AND started > ?");
  s.Bind(since);
  return s.Step() ? s.Int(0) : 0;
}

std::vector<TFolderRec> TStore::FoldersWhere(int64_t setId, const char* where,
                                             const std::string& arg) {
  // `where` follows "set_id = ?", so it must begin with AND or ORDER BY. arg fills the second
  // placeholder and is bound only when non-empty. ListFolders passes an empty one with a clause
  // that has no placeholder.
  TStatement s(fDb, std::string("SELECT folder_id, parent_id, path, name, attrs, date FROM folders "
                                "WHERE set_id = ? ") +
                        where);
  s.Bind(setId);
  if (!arg.empty()) s.Bind(arg);
  std::vector<TFolderRec> result;
  while (s.Step()) {
    TFolderRec r;
    r.FolderId = s.Int(0);
    r.ParentId = s.Int(1);
    r.Path = s.Text(2);
    r.Name = s.Text(3);
    r.Attrs = s.Text(4);
    r.Date = s.Text(5);
    result.push_back(std::move(r));
  }
  return result;
}

std::optional<TFolderRec> TStore::FindFolder(int64_t setId, const std::string& path) {
  Guard guard(fLock);
  auto found = FoldersWhere(setId, "AND path = ?", path);
  if (found.empty()) return std::nullopt;
  return found.front();
}

int64_t TStore::AddFolder(int64_t setId, int64_t parentId, const std::string& path,
                          const std::string& name, const std::string& attrs,
                          const std::string& date) {
  Guard guard(fLock);
  TTransaction tx(fDb);
  {
    TStatement exists(fDb, "SELECT 1 FROM folders WHERE set_id = ? AND path = ?");
    exists.Bind(setId).Bind(path);
    // An existing path returns 0. Ids start at 1, so 0 is never a folder id.
    if (exists.Step()) return 0;
  }
  // The next id is one above the set's highest. For example, ids 1, 2 and 5 give 6, and a set with
  // no folders gives 1.
  TStatement next(fDb, "SELECT COALESCE(MAX(folder_id), 0) + 1 FROM folders WHERE set_id = ?");
  next.Bind(setId);
  next.Step();
  const int64_t id = next.Int(0);
  TStatement(fDb,
             "INSERT INTO folders(set_id, folder_id, parent_id, path, name, attrs, date) "
             "VALUES(?, ?, ?, ?, ?, ?, ?)")
      .Bind(setId)
      .Bind(id)
      .Bind(parentId)
      .Bind(path)
      .Bind(name)
      .Bind(attrs)
      .Bind(date)
      .Run();
  tx.Commit();
  return id;
}

void TStore::UpdateFolder(int64_t setId, int64_t folderId, const std::string& attrs,
                          const std::string& date) {
  Guard guard(fLock);
  TStatement(fDb, "UPDATE folders SET attrs = ?, date = ? WHERE set_id = ? AND folder_id = ?")
      .Bind(attrs)
      .Bind(date)
      .Bind(setId)
      .Bind(folderId)
      .Run();
}

std::vector<TFolderRec> TStore::ListFolders(int64_t setId) {
  Guard guard(fLock);
  return FoldersWhere(setId, "ORDER BY folder_id", std::string());
}

std::optional<TFileRec> TStore::FindFile(int64_t setId, const std::string& path) {
  Guard guard(fLock);
  TStatement s(fDb, std::string(kFileColumns) + "WHERE f.set_id = ? AND f.path = ?");
  s.Bind(setId).Bind(path);
  if (!s.Step()) return std::nullopt;
  return ReadFile(s);
}

void TStore::UpdateFileRecord(int64_t setId, const std::string& path, const std::string& attrs,
                              const std::string& cdate, const std::string& mdate, int64_t now) {
  Guard guard(fLock);
  // Changes only metadata and backed_up. Size, MD5 and blob stay. A path with no row changes
  // nothing.
  TStatement(fDb,
             "UPDATE files SET attrs = ?, cdate = ?, mdate = ?, backed_up = ? "
             "WHERE set_id = ? AND path = ?")
      .Bind(attrs)
      .Bind(cdate)
      .Bind(mdate)
      .Bind(now)
      .Bind(setId)
      .Bind(path)
      .Run();
}

std::vector<TFileRec> TStore::ListFiles(int64_t setId) {
  Guard guard(fLock);
  // Ordered by folder, then by name within each folder.
  TStatement s(fDb, std::string(kFileColumns) + "WHERE f.set_id = ? ORDER BY f.folder_id, f.name");
  s.Bind(setId);
  std::vector<TFileRec> result;
  while (s.Step()) result.push_back(ReadFile(s));
  return result;
}

std::optional<std::string> TStore::FindBlob(int64_t accountId, int64_t size,
                                            const std::string& md5) {
  Guard guard(fLock);
  TStatement s(fDb, "SELECT name FROM blobs WHERE account_id = ? AND size = ? AND md5 = ?");
  s.Bind(accountId).Bind(size).Bind(md5);
  if (!s.Step()) return std::nullopt;
  return s.Text(0);
}

std::vector<std::string> TStore::CommitFile(const TCommit& c) {
  Guard guard(fLock);
  std::vector<std::string> garbage;
  TTransaction tx(fDb);
  int64_t blobId = 0;
  {
    // If equal content is already stored, its row is reused. The blob file just written under
    // c.BlobName is then surplus, unless it is that same name: Upload's skip path passes the
    // stored name itself.
    TStatement s(fDb, "SELECT id, name FROM blobs WHERE account_id = ? AND size = ? AND md5 = ?");
    s.Bind(c.AccountId).Bind(c.Size).Bind(c.Md5);
    if (s.Step()) {
      blobId = s.Int(0);
      if (s.Text(1) != c.BlobName) garbage.push_back(c.BlobName);
    }
  }
  if (blobId == 0) {
    TStatement(fDb, "INSERT INTO blobs(account_id, size, md5, name) VALUES(?, ?, ?, ?)")
        .Bind(c.AccountId)
        .Bind(c.Size)
        .Bind(c.Md5)
        .Bind(c.BlobName)
        .Run();
    blobId = fDb.LastInsertId();
  }
  // The blob the path used before, or 0 for a new path.
  int64_t oldBlob = 0;
  {
    TStatement s(fDb, "SELECT blob_id FROM files WHERE set_id = ? AND path = ?");
    s.Bind(c.SetId).Bind(c.Path);
    if (s.Step()) oldBlob = s.Int(0);
  }
  // REPLACE overwrites the row at (set, path), so a file stored again moves to the new blob.
  TStatement(fDb,
             "INSERT OR REPLACE INTO files(set_id, path, folder_id, name, size, md5, attrs, cdate, "
             "mdate, backed_up, blob_id) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .Bind(c.SetId)
      .Bind(c.Path)
      .Bind(c.FolderId)
      .Bind(c.Name)
      .Bind(c.Size)
      .Bind(c.Md5)
      .Bind(c.Attrs)
      .Bind(c.CDate)
      .Bind(c.MDate)
      .Bind(c.Now)
      .Bind(blobId)
      .Run();
  // The old blob goes only when no file of any set still refers to it. For example, if the path
  // moved from blob 7 to blob 9 and no other file uses 7, row 7 is deleted and its name returned.
  if (oldBlob != 0 && oldBlob != blobId) {
    TStatement unused(fDb,
                      "SELECT name FROM blobs WHERE id = ? AND NOT EXISTS "
                      "(SELECT 1 FROM files WHERE blob_id = ?)");
    unused.Bind(oldBlob).Bind(oldBlob);
    if (unused.Step()) {
      garbage.push_back(unused.Text(0));
      TStatement(fDb, "DELETE FROM blobs WHERE id = ?").Bind(oldBlob).Run();
    }
  }
  // The finished upload's record goes in the same commit as the file. An empty id means no record
  // was ever written.
  if (!c.UploadId.empty()) {
    TStatement(fDb, "DELETE FROM uploads WHERE public_id = ?").Bind(c.UploadId).Run();
  }
  tx.Commit();
  // The names reach the caller only after a successful commit. On a throw, the rollback keeps
  // every blob row.
  return garbage;
}

void TStore::CreateUpload(const TUploadRec& u, int64_t now) {
  Guard guard(fLock);
  // public_id is the primary key and part_name is UNIQUE, so a repeated one throws TDbError.
  TStatement(fDb,
             "INSERT INTO uploads(public_id, account_id, set_id, path, size, md5, cdate, mdate, "
             "attrs, received, part_name, updated) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .Bind(u.PublicId)
      .Bind(u.AccountId)
      .Bind(u.SetId)
      .Bind(u.Path)
      .Bind(u.Size)
      .Bind(u.Md5)
      .Bind(u.CDate)
      .Bind(u.MDate)
      .Bind(u.Attrs)
      .Bind(u.Received)
      .Bind(u.PartName)
      .Bind(now)
      .Run();
}

std::optional<TUploadRec> TStore::FindUpload(int64_t accountId, const std::string& publicId) {
  Guard guard(fLock);
  // Scoped by account, so another account's upload id is not found.
  TStatement s(fDb, std::string(kUploadColumns) + "WHERE account_id = ? AND public_id = ?");
  s.Bind(accountId).Bind(publicId);
  if (!s.Step()) return std::nullopt;
  TUploadRec u;
  u.PublicId = s.Text(0);
  u.AccountId = s.Int(1);
  u.SetId = s.Int(2);
  u.Path = s.Text(3);
  u.Size = s.Int(4);
  u.Md5 = s.Text(5);
  u.CDate = s.Text(6);
  u.MDate = s.Text(7);
  u.Attrs = s.Text(8);
  u.Received = s.Int(9);
  u.PartName = s.Text(10);
  return u;
}

void TStore::SetUploadReceived(const std::string& publicId, int64_t received, int64_t now) {
  Guard guard(fLock);
  TStatement(fDb, "UPDATE uploads SET received = ?, updated = ? WHERE public_id = ?")
      .Bind(received)
      .Bind(now)
      .Bind(publicId)
      .Run();
}

void TStore::DeleteUpload(const std::string& publicId) {
  Guard guard(fLock);
  TStatement(fDb, "DELETE FROM uploads WHERE public_id = ?").Bind(publicId).Run();
}

std::vector<std::string> TStore::PurgeUploads(int64_t before) {
  Guard guard(fLock);
  TTransaction tx(fDb);
  std::vector<std::string> parts;
  {
    // The select and the delete use the same cutoff inside one transaction, so the names returned
    // are exactly those of the rows removed.
    TStatement s(fDb, "SELECT part_name FROM uploads WHERE updated < ?");
    s.Bind(before);
    while (s.Step()) parts.push_back(s.Text(0));
  }
  TStatement(fDb, "DELETE FROM uploads WHERE updated < ?").Bind(before).Run();
  tx.Commit();
  return parts;
}

// Every part name still recorded, whatever its age.
std::vector<std::string> TStore::AllPartNames() {
  Guard guard(fLock);
  TStatement s(fDb, "SELECT part_name FROM uploads");
  std::vector<std::string> result;
  while (s.Step()) result.push_back(s.Text(0));
  return result;
}

std::vector<std::string> TStore::AllBlobNames() {
  Guard guard(fLock);
  TStatement s(fDb, "SELECT name FROM blobs");
  std::vector<std::string> result;
  while (s.Step()) result.push_back(s.Text(0));
  return result;
}

void TStore::AddReport(const TReportRec& r) {
  Guard guard(fLock);
  TStatement(fDb, "INSERT INTO reports(machine, kind, params, at) VALUES(?, ?, ?, ?)")
      .Bind(r.Machine)
      .Bind(r.Kind)
      .Bind(r.Params)
      .Bind(r.At)
      .Run();
}

std::vector<TReportRec> TStore::ListReports(const std::string& machine) {
  Guard guard(fLock);
  // In insertion order.
  TStatement s(fDb, "SELECT machine, kind, params, at FROM reports WHERE machine = ? ORDER BY id");
  s.Bind(machine);
  std::vector<TReportRec> result;
  while (s.Step()) result.push_back({s.Text(0), s.Text(1), s.Text(2), s.Int(3)});
  return result;
}

void TStore::AddOffer(const std::string& ent, const std::string& url) {
  Guard guard(fLock);
  TStatement(fDb, "INSERT INTO offers(ent, url) VALUES(?, ?)").Bind(ent).Bind(url).Run();
}

void TStore::ClearOffers() {
  Guard guard(fLock);
  // Removes every offer. SendLog then sends no Vers element.
  fDb.Exec("DELETE FROM offers");
}

std::vector<TOffer> TStore::ListOffers() {
  Guard guard(fLock);
  TStatement s(fDb, "SELECT ent, url FROM offers ORDER BY id");
  std::vector<TOffer> result;
  while (s.Step()) result.push_back({s.Text(0), s.Text(1)});
  return result;
}

void TStore::SetSetting(const std::string& key, const std::string& value) {
  Guard guard(fLock);
  // Replaces any earlier value for the key.
  TStatement(fDb, "INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)")
      .Bind(key)
      .Bind(value)
      .Run();
}

std::string TStore::GetSetting(const std::string& key) {
  Guard guard(fLock);
  TStatement s(fDb, "SELECT value FROM settings WHERE key = ?");
  s.Bind(key);
  // A missing key and a stored empty value both return an empty string.
  return s.Step() ? s.Text(0) : std::string();
}

}  // namespace svc
