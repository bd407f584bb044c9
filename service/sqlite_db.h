#pragma once
// A thin RAII layer over SQLite for the service's database: one connection, prepared
// statements bound by position, and transactions that roll back unless committed. A statement's
// compiled form is kept by the database when the statement goes (reset, its values cleared) and
// taken again by the next statement of the same text: every call of the service runs the same
// few texts, and compiling them again for each call was a third of its work.

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace svc {

class TDbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDatabase;

class TStatement {
 public:
  TStatement(TDatabase& db, std::string_view sql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Binders take 1-based positions in order of the calls: Bind(a).Bind(b) fills ?1 then ?2.
  TStatement& Bind(int64_t value);
  TStatement& Bind(int value) { return Bind(static_cast<int64_t>(value)); }
  TStatement& Bind(std::string_view value);
  TStatement& Bind(const char* value) { return Bind(std::string_view(value)); }
  TStatement& Bind(const std::string& value) { return Bind(std::string_view(value)); }
  TStatement& BindNull();

  // Steps once; true while a row is available.
  bool Step();
  // Steps to completion (for statements that return no rows).
  void Run();

  int64_t Int(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  TDatabase& fOwner;
  sqlite3* fDb;
  sqlite3_stmt* fStmt = nullptr;
  std::string fSql;
  int fNext = 1;
};

class TDatabase {
 public:
  // Opens (creating) the database file with WAL, foreign keys and a busy timeout. With
  // `flushEachCommit` every commit is flushed (synchronous FULL); without, only checkpoints are
  // (NORMAL: a crash of the machine may lose the last commits, never the file's consistency).
  explicit TDatabase(const std::string& path, bool flushEachCommit = true);
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  void Exec(std::string_view sql);
  int64_t LastInsertId() const;
  int Changes() const;
  sqlite3* Handle() const { return fDb; }

 private:
  friend class TStatement;
  // A kept compiled statement of that text, or null.
  sqlite3_stmt* TakeKept(const std::string& sql);
  // Keeps a statement that was reset for the next one of its text.
  void Keep(const std::string& sql, sqlite3_stmt* statement);

  sqlite3* fDb = nullptr;
  std::mutex fKeptLock;
  std::unordered_multimap<std::string, sqlite3_stmt*> fKept;
};

// BEGIN IMMEDIATE on creation; rolls back on destruction unless Commit ran.
class TTransaction {
 public:
  explicit TTransaction(TDatabase& db);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

 private:
  TDatabase& fDb;
  bool fDone = false;
};

}  // namespace svc
