#include "platform/registry_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Schema of a hive; bump the number (and migrate) when the tables change.
constexpr int kSchemaVersion = 1;
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " path TEXT NOT NULL COLLATE NOCASE PRIMARY KEY,"
    " parent TEXT COLLATE NOCASE,"
    " name TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS open_keys("
    " token INTEGER PRIMARY KEY,"
    " pid INTEGER NOT NULL,"
    " started INTEGER NOT NULL,"
    " key TEXT NOT NULL COLLATE NOCASE);"
    "INSERT OR IGNORE INTO keys(path, parent, name) VALUES('', NULL, '');";

std::atomic<int64_t> g_busy_timeout_ms{5000};

// ---------------------------------------------------------------------------------------------
// Key paths

// Accepts "A\B\C" (a trailing backslash is tolerated, as the system does); rejects a leading
// backslash and empty components. The empty path is the hive's root.
bool NormalizeKey(const std::string& key, std::string& out) {
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  if (!k.empty() && k.front() == '\\') return false;
  if (k.find("\\\\") != std::string::npos) return false;
  out = std::move(k);
  return true;
}

std::string ParentOf(const std::string& path) {
  const size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string LastComponent(const std::string& path) {
  const size_t cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool AsciiEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// True when `key` is `path` or lies below it.
bool IsSameOrBelow(const std::string& key, const std::string& path) {
  if (path.empty()) return true;
  if (key.size() < path.size()) return false;
  if (!AsciiEqual(key.substr(0, path.size()), path)) return false;
  return key.size() == path.size() || key[path.size()] == '\\';
}

// ---------------------------------------------------------------------------------------------
// Processes that hold keys open

// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat), so that a
// recycled pid is not mistaken for the process that opened a key; 0 when unknown.
int64_t ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return 0;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // After the command name come state (field 3) ... starttime (field 22).
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return 0;
  }
  return std::strtoll(field.c_str(), nullptr, 10);
}

bool ProcessAlive(pid_t pid, int64_t started) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  if (started != 0) {
    const int64_t now_started = ProcessStartTime(pid);
    if (now_started != 0 && now_started != started) return false;
  }
  return true;
}

int64_t NewToken() {
  uint64_t token = 0;
  while (token == 0 || static_cast<int64_t>(token) <= 0) {
    if (getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
      // Without kernel randomness a token only has to be unique among live handles.
      static std::atomic<uint64_t> counter{0};
      token = (static_cast<uint64_t>(getpid()) << 32) ^ ++counter ^
              static_cast<uint64_t>(Clock::now().time_since_epoch().count());
    }
    token &= 0x7FFFFFFFFFFFFFFFull;
  }
  return static_cast<int64_t>(token);
}

// ---------------------------------------------------------------------------------------------
// Files

mode_t FileModeOf(RegHive hive) { return hive == RegHive::CurrentUser ? 0600 : 0644; }
mode_t FolderModeOf(RegHive hive) { return hive == RegHive::CurrentUser ? 0700 : 0755; }

// Creates the missing folders of `folder`, each with exactly `mode` (whatever the umask).
bool MakeFolders(const std::string& folder, mode_t mode) {
  if (folder.empty()) return true;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t cut = folder.find_last_of('/');
  if (cut != std::string::npos && cut > 0 && !MakeFolders(folder.substr(0, cut), mode)) return false;
  if (mkdir(folder.c_str(), mode) != 0) return errno == EEXIST;
  chmod(folder.c_str(), mode);
  return true;
}

// Removes permission bits beyond the hive's mode from a file this user owns, so that a hive
// never stays group- or world-writable.
void TightenMode(const std::string& path, mode_t mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) return;
  if ((st.st_mode & 0777 & ~mode) != 0) chmod(path.c_str(), st.st_mode & mode);
}

// Creates the hive file empty (SQLite takes an empty file as a new database) with its mode, so
// that SQLite gives the -wal and -shm files the same mode. An existing file is never touched.
bool EnsureHiveFile(const std::string& path, RegHive hive) {
  const size_t cut = path.find_last_of('/');
  if (cut != std::string::npos && cut > 0 && !MakeFolders(path.substr(0, cut), FolderModeOf(hive)))
    return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FileModeOf(hive));
  if (fd >= 0) {
    fchmod(fd, FileModeOf(hive));
    close(fd);
    return true;
  }
  return errno == EEXIST;
}

// ---------------------------------------------------------------------------------------------
// SQLite plumbing

enum class Access {
  kRead,    // the file must exist; opened read-only when this user may not write it
  kUpdate,  // the file must exist and be writable
  kCreate,  // folder and file are created when missing
};

bool IsBusy(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// One connection per hive and process, kept open between calls: opening costs a file check,
// the schema check and a read of the log's index, far more than the statement itself. Calls
// take turns on it under the hive's lock, so each call is still one transaction of its own.
// The connection is set aside and opened anew when the process is a forked child (SQLite
// connections must not cross a fork), when the hive path changes, and when the file is no
// longer the one it was opened on: another inode (replaced), or a size, modification or change
// time it did not leave behind (rewritten, truncated or re-moded by somebody else).
// A statement kept prepared on the connection, found again by its SQL text's address (every
// statement here is a literal): parsing costs more than running most of them.
struct KeptStmt {
  const char* sql;
  sqlite3_stmt* st;
  bool in_use;
};

struct HiveConn {
  std::mutex lock;
  sqlite3* db = nullptr;
  std::vector<KeptStmt> stmts;
  pid_t pid = 0;
  std::string path;
  bool writable = false;
  int64_t busy_ms = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  // What this connection last read or wrote of the values batch writes compare with, per key
  // and name (both folded to ASCII lower case, as the table compares them); a name known to be
  // absent has no value. It stands only while no other connection has committed since
  // (known_version, the database's data_version) and this connection has made no other write
  // (known_writes against own_writes, which every committed write transaction counts).
  struct TKnownValue {
    bool present = false;
    RegType type{};
    RegData data;
  };
  std::map<std::string, std::map<std::string, TKnownValue>> known;
  int64_t known_version = -1;
  uint64_t known_writes = 0;
  uint64_t own_writes = 0;
};

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void RememberFile(HiveConn& c, const struct stat& st) {
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  c.size = st.st_size;
  c.mtime = st.st_mtim;
  c.ctime = st.st_ctim;
}

bool SameFile(const HiveConn& c, const struct stat& st) {
  return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
         SameTime(c.mtime, st.st_mtim) && SameTime(c.ctime, st.st_ctim);
}

// Never freed: a thread still at work while the process exits must not find it gone.
HiveConn* g_conns = new HiveConn[2];

HiveConn& ConnOf(RegHive hive) {
  // Made again only when a library's unload released the store and something still asks.
  if (!g_conns) g_conns = new HiveConn[2];
  return g_conns[hive == RegHive::CurrentUser ? 0 : 1];
}

// A fork while another thread is inside a call would leave the child with a lock nobody
// releases: the fork waits for the calls to end, and the child starts with both unlocked.
void LockAllForFork() {
  if (!g_conns) g_conns = new HiveConn[2];
  g_conns[0].lock.lock();
  g_conns[1].lock.lock();
}
void UnlockAllAfterFork() {
  g_conns[1].lock.unlock();
  g_conns[0].lock.unlock();
}
// This process's id, taken again in a forked child: every call compares the connection's
// process with it, and asking the system each time cost a system call per call.
std::atomic<pid_t> g_pid{0};
void ChildAfterFork() {
  g_pid = getpid();
  UnlockAllAfterFork();
}
const bool g_fork_guard = [] {
  pthread_atfork(LockAllForFork, UnlockAllAfterFork, ChildAfterFork);
  return true;
}();
pid_t ThisProcess() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// Lets go of the kept connection. One inherited from the parent process is left alone: closing
// it could disturb the parent's locks on the same file.
void Forget(HiveConn& c) {
  if (c.db && c.pid == ThisProcess()) {
    for (const KeptStmt& kept : c.stmts) sqlite3_finalize(kept.st);
    sqlite3_close_v2(c.db);
  }
  c.stmts.clear();
  c.db = nullptr;
  c.pid = 0;
  c.path.clear();
  c.known.clear();
  c.known_version = -1;
}

// The use of a hive's connection for one call.
class Db {
 public:
  Db() : deadline_(Clock::now() + std::chrono::milliseconds(g_busy_timeout_ms.load())) {}
  ~Db() {
    if (!conn_) return;
    if (broken_) Forget(*conn_);
    conn_->lock.unlock();
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool Open(RegHive hive, Access access);
  sqlite3* handle() const { return db_; }
  HiveConn* conn() const { return conn_; }
  bool TimeLeft() const { return Clock::now() < deadline_; }
  // Runs SQL without results, retrying while another connection holds the lock.
  bool Exec(const char* sql);
  // The same for one statement given as a literal, kept prepared for the next call: the
  // transaction statements of every write would otherwise be parsed anew each time.
  bool Run(const char* sql);
  // Folds a grown write-ahead log back into the database.
  void TrimWal();
  // Called with a statement's result: a damaged or vanished file drops the kept connection.
  void Check(int rc) {
    const int primary = rc & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR ||
        primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) {
      broken_ = true;
    }
  }

 private:
  bool OpenNew(RegHive hive, const std::string& path, bool writable);
  bool PrepareSchema(bool writable);

  HiveConn* conn_ = nullptr;
  sqlite3* db_ = nullptr;
  std::string path_;
  Clock::time_point deadline_;
  bool broken_ = false;
};

// A long-lived connection checkpoints on its own once the log reaches SQLite's limit, but the
// log would still grow to a few megabytes and another process opening the hive reads all of
// it. Once the log passes this size, one synced checkpoint folds it back and empties it.
constexpr off_t kWalTrimBytes = 256 * 1024;
// A checkpoint that would have to wait for another process's readers is left for a later write.
constexpr int kWalTrimWaitMs = 50;

void Db::TrimWal() {
  struct stat st {};
  if (::stat((path_ + "-wal").c_str(), &st) != 0 || st.st_size < kWalTrimBytes) return;
  sqlite3_busy_timeout(db_, kWalTrimWaitMs);
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_, static_cast<int>(conn_->busy_ms));
  // The checkpoint wrote the file itself: that is no sign of somebody else's hand.
  if (::stat(path_.c_str(), &st) == 0) RememberFile(*conn_, st);
}

class Stmt {
 public:
  // Prepares the first statement of `sql`; `tail` (when given) receives the rest.
  // A single statement (no `tail`) is kept prepared on the connection for the next call.
  Stmt(Db& db, const char* sql, const char** tail = nullptr) : db_(db) {
    HiveConn* conn = tail == nullptr ? db.conn() : nullptr;
    if (conn) {
      for (size_t i = 0; i < conn->stmts.size(); ++i) {
        KeptStmt& kept = conn->stmts[i];
        if (kept.sql == sql && !kept.in_use) {
          kept.in_use = true;
          st_ = kept.st;
          kept_ = static_cast<int>(i);
          prepare_rc_ = SQLITE_OK;
          return;
        }
      }
    }
    for (;;) {
      prepare_rc_ = sqlite3_prepare_v3(db.handle(), sql, -1, conn ? SQLITE_PREPARE_PERSISTENT : 0,
                                       &st_, tail);
      if (prepare_rc_ == SQLITE_OK) break;
      db.Check(prepare_rc_);
      st_ = nullptr;
      if (!IsBusy(prepare_rc_) || !db.TimeLeft()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (conn && st_) {
      conn->stmts.push_back({sql, st_, true});
      kept_ = static_cast<int>(conn->stmts.size() - 1);
    }
  }
  ~Stmt() {
    if (kept_ < 0) {
      sqlite3_finalize(st_);
      return;
    }
    // Reset, so it holds no read snapshot of the hive between calls.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    db_.conn()->stmts[static_cast<size_t>(kept_)].in_use = false;
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return st_ != nullptr; }
  // True when the text held no statement at all (only blanks or comments).
  bool empty() const { return prepare_rc_ == SQLITE_OK && st_ == nullptr; }
  Stmt& Text(int index, const std::string& text) {
    if (st_) sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Blob(int index, const std::string& data) {
    // A non-null pointer keeps an empty value a zero-length blob instead of NULL.
    if (st_) sqlite3_bind_blob(st_, index, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Int(int index, int64_t value) {
    if (st_) sqlite3_bind_int64(st_, index, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error; waits out other connections' locks until the deadline.
  int Step() {
    if (!st_) return SQLITE_ERROR;
    for (;;) {
      const int rc = sqlite3_step(st_);
      db_.Check(rc);
      if (!IsBusy(rc) || !db_.TimeLeft()) return rc;
      sqlite3_reset(st_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool Run() { return Step() == SQLITE_DONE; }
  // Makes the statement ready to run again with new values.
  void Reset() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  int64_t ColumnInt(int col) const { return sqlite3_column_int64(st_, col); }
  sqlite3_stmt* handle() const { return st_; }
  bool ColumnBlobEquals(int col, const std::string& data) const {
    const auto* p = sqlite3_column_blob(st_, col);
    const int n = sqlite3_column_bytes(st_, col);
    if (static_cast<size_t>(n) != data.size()) return false;
    return n == 0 || std::memcmp(p, data.data(), data.size()) == 0;
  }
  std::string ColumnText(int col) const {
    const auto* p = sqlite3_column_blob(st_, col);
    const int n = sqlite3_column_bytes(st_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  Db& db_;
  sqlite3_stmt* st_ = nullptr;
  int prepare_rc_ = SQLITE_ERROR;
  int kept_ = -1;  // index in the connection's kept statements
};

bool Db::Exec(const char* sql) {
  while (sql && *sql) {
    const char* tail = nullptr;
    Stmt st(*this, sql, &tail);
    if (st.empty()) return true;  // only trailing blanks were left
    if (!st.ok()) return false;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return false;
    sql = tail;
  }
  return true;
}

bool Db::Run(const char* sql) {
  Stmt st(*this, sql);
  return st.ok() && st.Step() == SQLITE_DONE;
}

bool Db::Open(RegHive hive, Access access) {
  const std::string path = RegHivePath(hive);
  if (path.empty()) return false;
  conn_ = &ConnOf(hive);
  conn_->lock.lock();
  HiveConn& c = *conn_;
  if (c.db && (c.pid != ThisProcess() || c.path != path)) Forget(c);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Forget(c);
    if (access != Access::kCreate || !EnsureHiveFile(path, hive) || ::stat(path.c_str(), &st) != 0)
      return false;
  }
  // A file that is still the one the connection was opened on, with the same change time, has
  // had neither its mode nor its owner changed since: the connection knows whether it may write.
  const bool unchanged = c.db && SameFile(c, st);
  const bool writable = unchanged ? c.writable : ::access(path.c_str(), W_OK) == 0;
  if (access != Access::kRead && !writable) return false;
  if (!unchanged || c.writable != writable) {
    Forget(c);
    if (!OpenNew(hive, path, writable)) {
      broken_ = true;
      return false;
    }
  }
  db_ = c.db;
  path_ = path;
  const int64_t busy = g_busy_timeout_ms.load();
  if (c.busy_ms != busy) {
    sqlite3_busy_timeout(db_, static_cast<int>(busy));
    c.busy_ms = busy;
  }
  return true;
}

bool Db::OpenNew(RegHive hive, const std::string& path, bool writable) {
  HiveConn& c = *conn_;
  if (access(path.c_str(), F_OK) != 0) return false;
  if (writable) {
    TightenMode(path, FileModeOf(hive));
    TightenMode(path + "-wal", FileModeOf(hive));
    TightenMode(path + "-shm", FileModeOf(hive));
  }
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &c.db, flags, nullptr) != SQLITE_OK) {
    // SQLite hands back a connection even when opening fails; it is closed with the rest.
    c.pid = getpid();
    return false;
  }
  c.pid = getpid();
  c.path = path;
  c.writable = writable;
  c.busy_ms = g_busy_timeout_ms.load();
  db_ = c.db;
  path_ = path;
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(c.busy_ms));
  // Keep the -wal and -shm files after the last connection closes: a user who may only read
  // the machine hive cannot create them, and SQLite cannot read a WAL database without them.
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  // Like the system's registry, which flushes lazily: a commit is atomic and survives a crash
  // of the process; only a power loss may undo the last few commits (never corrupting).
  // Checkpoints are left to SQLite's automatic ones and TrimWal, instead of a synced one
  // whenever a connection closes.
  if (writable) {
    Exec("PRAGMA synchronous=NORMAL");
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  if (!PrepareSchema(writable)) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  RememberFile(c, st);
  return true;
}

bool Db::PrepareSchema(bool writable) {
  // Any read of the header fails here on a file that is not a database; nothing is written.
  int version = -1;
  {
    Stmt st(*this, "PRAGMA user_version");
    if (st.Step() != SQLITE_ROW) return false;
    version = static_cast<int>(st.ColumnInt(0));
  }
  if (version == kSchemaVersion) {
    if (!writable) return true;
    Stmt mode(*this, "PRAGMA journal_mode");
    if (mode.Step() == SQLITE_ROW && AsciiEqual(mode.ColumnText(0), "wal")) return true;
  }
  if (!writable || version > kSchemaVersion) return false;  // not ours to create or upgrade
  {
    Stmt st(*this, "PRAGMA journal_mode=WAL");
    if (st.Step() != SQLITE_ROW || !AsciiEqual(st.ColumnText(0), "wal")) return false;
  }
  if (version == kSchemaVersion) return true;
  if (!Exec("BEGIN IMMEDIATE")) return false;
  const bool ok = Exec(kSchema) && Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  if (!ok) {
    Exec("ROLLBACK");
    return false;
  }
  return Exec("COMMIT");
}

// BEGIN IMMEDIATE so that a writer takes the write lock up front and never has to upgrade a
// read snapshot (which SQLite cannot wait for); rolled back unless committed.
class WriteTxn {
 public:
  explicit WriteTxn(Db& db) : db_(db), open_(db.Run("BEGIN IMMEDIATE")) {}
  ~WriteTxn() {
    if (open_) db_.Run("ROLLBACK");
  }
  WriteTxn(const WriteTxn&) = delete;
  WriteTxn& operator=(const WriteTxn&) = delete;
  bool ok() const { return open_; }
  bool Commit() {
    if (!open_) return false;
    if (db_.Run("COMMIT")) {
      open_ = false;
      if (HiveConn* conn = db_.conn()) ++conn->own_writes;
      db_.TrimWal();
      return true;
    }
    return false;
  }

 private:
  Db& db_;
  bool open_;
};

bool KeyRowExists(Db& db, const std::string& path) {
  Stmt st(db, "SELECT 1 FROM keys WHERE path = ?1");
  return st.Text(1, path).Step() == SQLITE_ROW;
}

bool EnsureKeyChain(Db& db, const std::string& path) {
  if (path.empty()) return true;
  size_t from = 0;
  for (;;) {
    const size_t cut = path.find('\\', from);
    const std::string prefix = cut == std::string::npos ? path : path.substr(0, cut);
    Stmt st(db, "INSERT OR IGNORE INTO keys(path, parent, name) VALUES(?1, ?2, ?3)");
    if (!st.Text(1, prefix).Text(2, ParentOf(prefix)).Text(3, LastComponent(prefix)).Run()) return false;
    if (cut == std::string::npos) return true;
    from = cut + 1;
  }
}

// True when a live handle other than `except` holds `path` or a key below it; drops the records
// of handles whose process is gone.
bool KeyHeldOpen(Db& db, const std::string& path, int64_t except = 0) {
  struct Row {
    int64_t token;
    int64_t pid;
    int64_t started;
    std::string key;
  };
  std::vector<Row> rows;
  {
    Stmt st(db, "SELECT token, pid, started, key FROM open_keys");
    while (st.Step() == SQLITE_ROW)
      rows.push_back({st.ColumnInt(0), st.ColumnInt(1), st.ColumnInt(2), st.ColumnText(3)});
  }
  bool held = false;
  for (const Row& row : rows) {
    if (!ProcessAlive(static_cast<pid_t>(row.pid), row.started)) {
      Stmt del(db, "DELETE FROM open_keys WHERE token = ?1");
      del.Int(1, row.token).Run();
    } else if (row.token != except && IsSameOrBelow(row.key, path)) {
      held = true;
    }
  }
  return held;
}

bool ListColumn(RegHive hive, const std::string& key, const char* sql, std::vector<std::string>& out) {
  out.clear();
  std::string path;
  if (!NormalizeKey(key, path)) return false;
  Db db;
  if (!db.Open(hive, Access::kRead) || !KeyRowExists(db, path)) return false;
  Stmt st(db, sql);
  st.Text(1, path);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) out.push_back(st.ColumnText(0));
  if (rc != SQLITE_DONE) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

std::string RegHivePath(RegHive hive) {
  const char* over = std::getenv(hive == RegHive::CurrentUser ? "BRIMSTOW_HKCU" : "BRIMSTOW_HKLM");
  if (over && *over) return over;
  if (hive == RegHive::LocalMachine) return "/etc/brimstow/hklm.db";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/brimstow/hkcu.db";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::string();
  return std::string(home) + "/.config/brimstow/hkcu.db";
}

void RegCloseHives() {
  for (RegHive hive : {RegHive::CurrentUser, RegHive::LocalMachine}) {
    HiveConn& c = ConnOf(hive);
    std::lock_guard<std::mutex> hold(c.lock);
    Forget(c);
  }
}

void RegReleaseStore() {
  RegCloseHives();
  delete[] g_conns;
  g_conns = nullptr;
}

void SetRegBusyTimeout(std::chrono::milliseconds timeout) { g_busy_timeout_ms = timeout.count(); }

bool RegWriteValue(RegHive hive, const std::string& key, const std::string& name, RegType type,
                   const RegData& data) {
  return RegWriteValues(hive, key, {RegNamedValue{name, type, data}});
}

namespace {

// Keys whose values a connection remembers for batch writes; a program writes a handful.
constexpr size_t kMaxKnownKeys = 32;

std::string FoldAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The database's change count as this connection sees it: it moves when another connection
// commits, never for this connection's own commits. -1 when it cannot be read.
int64_t DataVersion(Db& db) {
  Stmt st(db, "PRAGMA data_version");
  if (st.Step() != SQLITE_ROW) return -1;
  return st.ColumnInt(0);
}

}  // namespace

bool RegWriteValues(RegHive hive, const std::string& key, const std::vector<RegNamedValue>& values) {
  std::string path;
  if (!NormalizeKey(key, path)) return false;
  Db db;
  if (!db.Open(hive, Access::kCreate)) return false;
  // One transaction for the comparison and the writes: each transaction of its own costs the
  // hive's locks and the log's index again, more than the statements themselves.
  WriteTxn txn(db);
  if (!txn.ok()) return false;
  // A value that already holds these bytes is left alone: most saves of a job's state change
  // one value of many, and nothing is written to the log when nothing changed.
  // The key's values are read in one pass (a job's state is ten values of one key, saved
  // several times per file); names match as the table's NOCASE does, ASCII letters only.
  std::vector<char> same(values.size(), 0);
  bool keyFound = false;
  // The values this connection knows from its last batch stand for the stored ones while
  // nothing else has written since: the write lock is held, so nothing else can now.
  HiveConn& conn = *db.conn();
  const int64_t version = DataVersion(db);
  if (version < 0 || version != conn.known_version || conn.known_writes != conn.own_writes ||
      conn.known.size() > kMaxKnownKeys) {
    conn.known.clear();
  }
  auto& known = conn.known[FoldAscii(path)];
  std::vector<std::string> folded;
  folded.reserve(values.size());
  bool allKnown = true;
  for (const RegNamedValue& value : values) {
    folded.push_back(FoldAscii(value.name));
    allKnown = allKnown && known.count(folded.back()) != 0;
  }
  if (allKnown) {
    for (size_t i = 0; i < values.size(); ++i) {
      const HiveConn::TKnownValue& stored = known[folded[i]];
      keyFound = keyFound || stored.present;
      same[i] = stored.present && stored.type == values[i].type && stored.data == values[i].data;
    }
  } else {
    for (const std::string& name : folded) known[name] = HiveConn::TKnownValue();
    Stmt st(db, "SELECT name, type, data FROM vals WHERE key = ?1");
    st.Text(1, path);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
      keyFound = true;
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 0));
      const size_t nameSize = static_cast<size_t>(sqlite3_column_bytes(st.handle(), 0));
      if (!name) continue;
      for (size_t i = 0; i < values.size(); ++i) {
        const RegNamedValue& value = values[i];
        if (value.name.size() != nameSize ||
            sqlite3_strnicmp(value.name.data(), name, static_cast<int>(nameSize)) != 0) {
          continue;
        }
        const RegType type = static_cast<RegType>(st.ColumnInt(1));
        same[i] = type == value.type && st.ColumnBlobEquals(2, value.data);
        HiveConn::TKnownValue& stored = known[folded[i]];
        stored.present = true;
        stored.type = type;
        stored.data = same[i] ? value.data : st.ColumnText(2);
      }
    }
    if (rc != SQLITE_DONE) {
      conn.known.clear();
      return false;
    }
  }
  std::vector<size_t> changed;
  for (size_t i = 0; i < values.size(); ++i)
    if (!same[i]) changed.push_back(i);
  if (changed.empty()) {
    // The transaction ends without a write; what was read stands for the next batch.
    conn.known_version = version;
    conn.known_writes = conn.own_writes;
    return true;
  }
  // A value found under the key means its key row is there too; only a first value of a key
  // needs the chain of keys above it made.
  if (!keyFound && !KeyRowExists(db, path) && !EnsureKeyChain(db, path)) return false;
  // The first spelling of a value name stays, as it does in the system's registry.
  Stmt st(db,
          "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
          "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
  for (const size_t i : changed) {
    const RegNamedValue* value = &values[i];
    if (!st.Text(1, path).Text(2, value->name).Int(3, static_cast<int64_t>(value->type))
             .Blob(4, value->data).Run()) {
      conn.known.clear();
      return false;
    }
    st.Reset();
  }
  if (!txn.Commit()) {
    conn.known.clear();
    return false;
  }
  for (const size_t i : changed) {
    HiveConn::TKnownValue& stored = known[folded[i]];
    stored.present = true;
    stored.type = values[i].type;
    stored.data = values[i].data;
  }
  // The commit is this connection's own: it does not move the data version it sees.
  conn.known_version = version;
  conn.known_writes = conn.own_writes;
  return true;
}

bool RegReadValue(RegHive hive, const std::string& key, const std::string& name, RegType& type,
                  RegData& data) {
  data.clear();
  std::string path;
  if (!NormalizeKey(key, path)) return false;
  Db db;
  if (!db.Open(hive, Access::kRead)) return false;
  Stmt st(db, "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2");
  if (st.Text(1, path).Text(2, name).Step() != SQLITE_ROW) return false;
  type = static_cast<RegType>(st.ColumnInt(0));
  data = st.ColumnText(1);
  return true;
}

bool RegValueExists(RegHive hive, const std::string& key, const std::string& name) {
  std::string path;
  if (!NormalizeKey(key, path)) return false;
  Db db;
  if (!db.Open(hive, Access::kRead)) return false;
  Stmt st(db, "SELECT 1 FROM vals WHERE key = ?1 AND name = ?2");
  return st.Text(1, path).Text(2, name).Step() == SQLITE_ROW;
}

bool RegDeleteValue(RegHive hive, const std::string& key, const std::string& name) {
  std::string path;
  if (!NormalizeKey(key, path)) return false;
  Db db;
  if (!db.Open(hive, Access::kUpdate)) return false;
  WriteTxn txn(db);
  if (!txn.ok()) return false;
  Stmt st(db, "DELETE FROM vals WHERE key = ?1 AND name = ?2");
  if (!st.Text(1, path).Text(2, name).Run()) return false;
  if (sqlite3_changes(db.handle()) == 0) return false;
  return txn.Commit();
}

bool RegKeyExists(RegHive hive, const std::string& key) {
  std::string path;
  if (!NormalizeKey(key, path)) return false;
  Db db;
  return db.Open(hive, Access::kRead) && KeyRowExists(db, path);
}

bool RegCreateKey(RegHive hive, const std::string& key) {
  std::string path;
  if (!NormalizeKey(key, path)) return false;
  Db db;
  if (!db.Open(hive, Access::kCreate)) return false;
  WriteTxn txn(db);
  return txn.ok() && EnsureKeyChain(db, path) && txn.Commit();
}

bool RegListSubKeys(RegHive hive, const std::string& key, std::vector<std::string>& names) {
  return ListColumn(hive, key, "SELECT name FROM keys WHERE parent = ?1 ORDER BY name COLLATE NOCASE",
                    names);
}

bool RegListValueNames(RegHive hive, const std::string& key, std::vector<std::string>& names) {
  return ListColumn(hive, key, "SELECT name FROM vals WHERE key = ?1 ORDER BY name COLLATE NOCASE",
                    names);
}

bool RegDeleteKey(RegHive hive, const std::string& key) {
  std::string path;
  if (!NormalizeKey(key, path) || path.empty()) return false;
  Db db;
  if (!db.Open(hive, Access::kUpdate)) return false;
  WriteTxn txn(db);
  if (!txn.ok() || !KeyRowExists(db, path)) return false;
  {
    Stmt sub(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    const int rc = sub.Text(1, path).Step();
    if (rc != SQLITE_DONE) return false;  // has a subkey, or the query failed
  }
  if (KeyHeldOpen(db, path)) {
    txn.Commit();  // keep the clean-up of dead handles
    return false;
  }
  Stmt vals(db, "DELETE FROM vals WHERE key = ?1");
  Stmt keys(db, "DELETE FROM keys WHERE path = ?1");
  if (!vals.Text(1, path).Run() || !keys.Text(1, path).Run()) return false;
  return txn.Commit();
}

// ---------------------------------------------------------------------------------------------
// RegKeyHandle

RegKeyHandle::RegKeyHandle(RegHive hive, const std::string& key, bool create) : hive_(hive) {
  if (!NormalizeKey(key, key_)) return;
  {
    Db db;
    if (db.Open(hive, create ? Access::kCreate : Access::kUpdate)) {
      WriteTxn txn(db);
      if (!txn.ok()) return;
      if (create ? !EnsureKeyChain(db, key_) : !KeyRowExists(db, key_)) return;
      const int64_t token = NewToken();
      Stmt st(db, "INSERT INTO open_keys(token, pid, started, key) VALUES(?1, ?2, ?3, ?4)");
      const pid_t self = getpid();
      if (!st.Int(1, token).Int(2, self).Int(3, ProcessStartTime(self)).Text(4, key_).Run()) return;
      if (!txn.Commit()) return;
      token_ = token;
      pid_ = self;
      open_ = true;
      return;
    }
  }
  // A hive this user may only read: the key can be opened for reading but not pinned.
  if (!create && access(RegHivePath(hive).c_str(), W_OK) != 0) open_ = RegKeyExists(hive, key_);
}

RegKeyHandle::~RegKeyHandle() { Close(); }

RegKeyHandle::RegKeyHandle(RegKeyHandle&& other) noexcept
    : hive_(other.hive_), key_(std::move(other.key_)), open_(other.open_), token_(other.token_),
      pid_(other.pid_) {
  other.open_ = false;
  other.token_ = 0;
}

RegKeyHandle& RegKeyHandle::operator=(RegKeyHandle&& other) noexcept {
  if (this != &other) {
    Close();
    hive_ = other.hive_;
    key_ = std::move(other.key_);
    open_ = other.open_;
    token_ = other.token_;
    pid_ = other.pid_;
    other.open_ = false;
    other.token_ = 0;
  }
  return *this;
}

void RegKeyHandle::Close() {
  // A copy inherited by a forked child is not ours to release.
  if (token_ != 0 && pid_ == getpid()) {
    Db db;
    if (db.Open(hive_, Access::kUpdate)) {
      Stmt st(db, "DELETE FROM open_keys WHERE token = ?1");
      st.Int(1, token_).Run();
    }
  }
  token_ = 0;
  open_ = false;
}

bool RegKeyHandle::Write(const std::string& name, RegType type, const RegData& data) const {
  return open_ && RegWriteValue(hive_, key_, name, type, data);
}

bool RegKeyHandle::Read(const std::string& name, RegType& type, RegData& data) const {
  data.clear();
  return open_ && RegReadValue(hive_, key_, name, type, data);
}

bool RegKeyHandle::SubKeys(std::vector<std::string>& names) const {
  names.clear();
  return open_ && RegListSubKeys(hive_, key_, names);
}

}  // namespace platform
