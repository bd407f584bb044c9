// The service's database layer keeps compiled statements for the next statement of the same
// text: a kept one must come back as if new (no values, no read left open), and two statements
// of one text may be alive at once.

#include "service/sqlite_db.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "service/secrets.h"
#include "tests/fakes/hermetic_env.h"

namespace {

using svc::TDatabase;
using svc::TStatement;
using svc::TTransaction;

TEST(ServiceDatabase, AKeptStatementComesBackAsNew) {
  const std::string path = bwtest::MakeTempDir("svcdb") + "/db.sqlite";
  TDatabase db(path, false);
  db.Exec("CREATE TABLE t(n INTEGER)");
  for (int i = 0; i < 3; ++i) TStatement(db, "INSERT INTO t(n) VALUES(?)").Bind(i).Run();

  // Values bound last time are gone.
  const char* isNull = "SELECT ?1 IS NULL";
  {
    TStatement s(db, isNull);
    s.Bind(5);
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.Int(0), 0);
  }
  {
    TStatement s(db, isNull);
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.Int(0), 1);
  }

  // Two of one text at once, the inner one left half read.
  const char* all = "SELECT n FROM t ORDER BY n";
  {
    TStatement outer(db, all);
    int rows = 0;
    while (outer.Step()) {
      TStatement inner(db, all);
      ASSERT_TRUE(inner.Step());
      EXPECT_EQ(inner.Int(0), 0);
      EXPECT_EQ(outer.Int(0), rows);
      ++rows;
    }
    EXPECT_EQ(rows, 3);
  }

  // A statement dropped half read holds no read open: another connection writes and a full
  // checkpoint is not kept waiting.
  {
    TStatement s(db, all);
    ASSERT_TRUE(s.Step());
  }
  TDatabase other(path, false);
  TStatement(other, "INSERT INTO t(n) VALUES(?)").Bind(3).Run();
  TStatement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(checkpoint.Step());
  EXPECT_EQ(checkpoint.Int(0), 0);  // not busy
  TStatement count(db, "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(count.Int(0), 4);
}

// Transactions begin, commit and roll back through kept statements too: one dropped without
// its commit leaves nothing behind, and the next one of the same connection begins afresh.
TEST(ServiceDatabase, TransactionsCommitOrRollBackEveryTime) {
  const std::string path = bwtest::MakeTempDir("svcdb") + "/db.sqlite";
  TDatabase db(path, false);
  db.Exec("CREATE TABLE t(n INTEGER)");
  for (int round = 0; round < 3; ++round) {
    {
      TTransaction dropped(db);
      TStatement(db, "INSERT INTO t(n) VALUES(?)").Bind(100 + round).Run();
    }
    {
      TTransaction kept(db);
      TStatement(db, "INSERT INTO t(n) VALUES(?)").Bind(round).Run();
      kept.Commit();
    }
  }
  TDatabase other(path, false);  // what another connection sees is what was committed
  TStatement count(other, "SELECT COUNT(*), SUM(n) FROM t");
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(count.Int(0), 3);
  EXPECT_EQ(count.Int(1), 0 + 1 + 2);
}

// Random names come from the generator in blocks: however they are drawn (sizes, threads, many
// blocks), each is hex of its length and none comes twice.
TEST(ServiceSecrets, RandomNamesAreFreshHexOfTheirLength) {
  std::set<std::string> seen;
  size_t drawn = 0;
  auto draw = [&](size_t bytes, std::set<std::string>& into) {
    const std::string name = svc::RandomHex(bytes);
    EXPECT_EQ(name.size(), bytes * 2);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    into.insert(name);
  };
  for (int i = 0; i < 200; ++i) {
    for (const size_t bytes : {size_t{8}, size_t{16}, size_t{32}, size_t{700}}) {
      draw(bytes, seen);
      ++drawn;
    }
  }
  std::set<std::string> other;
  std::thread([&] {
    for (int i = 0; i < 100; ++i) draw(16, other);
  }).join();
  drawn += 100;
  seen.insert(other.begin(), other.end());
  EXPECT_EQ(seen.size(), drawn);
}

}  // namespace
