#include "service/sqlite_db.h"

#include "core/log.h"
#include "platform/file_system.h"

namespace svc {

TStatement::TStatement(TDatabase& db, std::string_view sql)
    : fOwner(db), fDb(db.Handle()), fSql(sql) {
  fStmt = fOwner.TakeKept(fSql);
  if (fStmt) return;
  if (sqlite3_prepare_v2(fDb, sql.data(), static_cast<int>(sql.size()), &fStmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(fStmt);
    throw TDbError(std::string("prepare: ") + sqlite3_errmsg(fDb));
  }
}

TStatement::~TStatement() {
  if (!fStmt) return;
  // Reset ends its read or write at once (as finalizing did) and the values go with it.
  sqlite3_reset(fStmt);
  sqlite3_clear_bindings(fStmt);
  fOwner.Keep(fSql, fStmt);
}

sqlite3_stmt* TDatabase::TakeKept(const std::string& sql) {
  std::lock_guard<std::mutex> hold(fKeptLock);
  const auto found = fKept.find(sql);
  if (found == fKept.end()) return nullptr;
  sqlite3_stmt* statement = found->second;
  fKept.erase(found);
  return statement;
}

void TDatabase::Keep(const std::string& sql, sqlite3_stmt* statement) {
  std::lock_guard<std::mutex> hold(fKeptLock);
  fKept.emplace(sql, statement);
}

TStatement& TStatement::Bind(int64_t value) {
  sqlite3_bind_int64(fStmt, fNext++, value);
  return *this;
}

TStatement& TStatement::Bind(std::string_view value) {
  sqlite3_bind_text(fStmt, fNext++, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}

TStatement& TStatement::BindNull() {
  sqlite3_bind_null(fStmt, fNext++);
  return *this;
}

bool TStatement::Step() {
  const int rc = sqlite3_step(fStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw TDbError(std::string("step: ") + sqlite3_errmsg(fDb));
}

void TStatement::Run() {
  while (Step()) {
  }
}

int64_t TStatement::Int(int column) const { return sqlite3_column_int64(fStmt, column); }

std::string TStatement::Text(int column) const {
  const auto* text = sqlite3_column_text(fStmt, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(fStmt, column)));
}

bool TStatement::IsNull(int column) const {
  return sqlite3_column_type(fStmt, column) == SQLITE_NULL;
}

namespace {

// The database holds password hashes and token digests. SQLite would make a new file 0644 less
// the umask, and gives its -wal and -shm files the database's mode: a new database is made
// owner-only before SQLite opens it (SQLite takes an empty file as a new database).
void CreatePrivately(const std::string& path) {
  platform::OpenFile(path, platform::OpenMode::CreateNew, 0600);  // an existing file stays
}

}  // namespace

TDatabase::TDatabase(const std::string& path, bool flushEachCommit) {
  CreatePrivately(path);
  const int rc =
      sqlite3_open_v2(path.c_str(), &fDb,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = fDb ? sqlite3_errmsg(fDb) : "out of memory";
    sqlite3_close(fDb);
    fDb = nullptr;
    throw TDbError("open " + path + ": " + message);
  }
  sqlite3_busy_timeout(fDb, 10000);
  Exec("PRAGMA journal_mode=WAL");
  Exec(flushEachCommit ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  Exec("PRAGMA foreign_keys=ON");
}

TDatabase::~TDatabase() {
  for (auto& kept : fKept) sqlite3_finalize(kept.second);
  sqlite3_close(fDb);
}

void TDatabase::Exec(std::string_view sql) {
  char* error = nullptr;
  const std::string text(sql);
  if (sqlite3_exec(fDb, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown";
    sqlite3_free(error);
    throw TDbError("exec: " + message);
  }
}

int64_t TDatabase::LastInsertId() const { return sqlite3_last_insert_rowid(fDb); }
int TDatabase::Changes() const { return sqlite3_changes(fDb); }

// The transaction's own statements are kept compiled like the others: a stored file is one
// transaction, and compiling its BEGIN and COMMIT each time cost more than running them.
TTransaction::TTransaction(TDatabase& db) : fDb(db) { TStatement(fDb, "BEGIN IMMEDIATE").Run(); }

TTransaction::~TTransaction() {
  if (!fDone) {
    try {
      TStatement(fDb, "ROLLBACK").Run();
    } catch (...) {
      BW_LOG_CAUGHT();
    }
  }
}

void TTransaction::Commit() {
  TStatement(fDb, "COMMIT").Run();
  fDone = true;
}

}  // namespace svc
