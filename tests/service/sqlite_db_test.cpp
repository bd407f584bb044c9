// The service's database layer keeps compiled statements for the next statement of the same
// text: a kept one must come back as if new (no values, no read left open), and two statements
// of one text may be alive at once.

#include "service/sqlite_db.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/hermetic_env.h"

namespace {

using svc::TDatabase;
using svc::TStatement;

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

}  // namespace
