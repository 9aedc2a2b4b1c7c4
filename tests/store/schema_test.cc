/*
 * Checks the SQLite schema that CreateSchema and InitDB set up by sending raw SQL and reading back
 * what the database accepts or refuses. The SchemaTest fixture opens a fresh database file in a
 * temporary directory and creates the schema before each test. Exec runs SQL on a pooled
 * connection, Refusal turns a thrown error into its text, and Sums flattens the event_account_sums
 * rows into comparable strings. The InitDB tests run without the fixture and check the data
 * directory, its permissions, reopening an existing database, and the error when the path is
 * already a file.
 */
#include "store/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace korvant::store {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal gtest failure here ends SetUp and skips the test body, so no test runs against a
    // missing or half-built schema.
    auto opened = Db::Open(dir_.str() + "/app.db");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(CreateSchema(*db_).ok());
  }

  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    // SQL errors surface as exceptions from exec, which Refusal relies on; the connection is
    // released when conn leaves scope.
    conn->exec(sql);
  }
  // The error text of a statement the database refuses, "" when it is accepted.
  std::string Refusal(const std::string& sql) {
    try {
      Exec(sql);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::vector<std::string> Sums() {
    auto conn = db_->Acquire();
    // Each row becomes one string such as ev1/bank/DKK=100/30, and rows are sorted by that string.
    // Rows whose sums are both zero are left out, so a key whose lines were all deleted reads the
    // same whether its row stays at zero or disappears.
    SQLite::Statement q(*conn,
                        "SELECT event_id || '/' || account_id || '/' || currency || '=' || "
                        "debit_sum || '/' || credit_sum FROM event_account_sums "
                        "WHERE debit_sum != 0 OR credit_sum != 0 ORDER BY 1");
    std::vector<std::string> rows;
    while (q.executeStep()) rows.push_back(q.getColumn(0).getString());
    return rows;
  }

  korvant::testing::TempDir dir_;
  std::unique_ptr<Db> db_;
};

TEST_F(SchemaTest, EntriesCheckRefusesBothZeroAndBothNonZero) {
  struct Case {
    int debit, credit;
    bool accepted;
  } cases[] = {{0, 0, false}, {5, 5, false}, {5, 0, true}, {0, 5, true}, {-5, 0, true}};
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own id, e0 to e4, so rows accepted earlier cannot clash with later ones.
    std::string sql = "INSERT INTO entries VALUES ('e" + std::to_string(n++) + "', 'ev', 'a', " +
                      std::to_string(c.debit) + ", " + std::to_string(c.credit) + ", 'DKK')";
    std::string refusal = Refusal(sql);
    if (c.accepted) {
      EXPECT_EQ(refusal, "") << sql;
    } else {
      EXPECT_THAT(refusal, HasSubstr("CHECK constraint failed")) << sql;
    }
  }
}

TEST_F(SchemaTest, SumsFollowInsertsAndDeletes) {
  Exec("INSERT INTO entries VALUES ('e1', 'ev1', 'bank', 100, 0, 'DKK')");
  Exec("INSERT INTO entries VALUES ('e2', 'ev1', 'bank', 0, 30, 'DKK')");
  Exec("INSERT INTO entries VALUES ('e3', 'ev1', 'bank', 7, 0, 'EUR')");
  Exec("INSERT INTO entries VALUES ('e4', 'ev2', 'bank', 0, 100, 'DKK')");
  const std::vector<std::string> full = {"ev1/bank/DKK=100/30", "ev1/bank/EUR=7/0",
                                         "ev2/bank/DKK=0/100"};
  EXPECT_EQ(Sums(), full);

  // Removing e2 takes its credit of 30 out of the ev1 DKK sum, which goes from 100/30 to 100/0;
  // the EUR row and the ev2 row are untouched.
  Exec("DELETE FROM entries WHERE id = 'e2'");
  EXPECT_EQ(Sums(), (std::vector<std::string>{"ev1/bank/DKK=100/0", "ev1/bank/EUR=7/0",
                                              "ev2/bank/DKK=0/100"}));

  // Re-projecting an event: delete all its lines and insert them again.
  Exec("DELETE FROM entries WHERE event_id = 'ev1'");
  EXPECT_EQ(Sums(), (std::vector<std::string>{"ev2/bank/DKK=0/100"}));
  // The new ids e5 to e7 carry the same amounts as before, so the sums must come back exactly to
  // full.
  Exec("INSERT INTO entries VALUES ('e5', 'ev1', 'bank', 100, 0, 'DKK')");
  Exec("INSERT INTO entries VALUES ('e6', 'ev1', 'bank', 0, 30, 'DKK')");
  Exec("INSERT INTO entries VALUES ('e7', 'ev1', 'bank', 7, 0, 'EUR')");
  EXPECT_EQ(Sums(), full);
}

TEST_F(SchemaTest, ChainStateHoldsOnlyRowOne) {
  EXPECT_THAT(Refusal("INSERT INTO chain_state VALUES (2, 'x')"),
              HasSubstr("CHECK constraint failed"));
  // Only id 1 passes the check, and a second row with id 1 is then refused as a duplicate, so the
  // table holds at most one row.
  EXPECT_EQ(Refusal("INSERT INTO chain_state VALUES (1, 'x')"), "");
  EXPECT_THAT(Refusal("INSERT INTO chain_state VALUES (1, 'y')"), HasSubstr("UNIQUE"));
}

TEST_F(SchemaTest, NoteRowsNeedTheirNote) {
  // These refusals show that foreign keys are enforced on pooled connections; once note__a exists,
  // the same kind of insert succeeds.
  EXPECT_THAT(Refusal("INSERT INTO notes_life VALUES ('note__missing', 2024, 60)"),
              HasSubstr("FOREIGN KEY constraint failed"));
  EXPECT_THAT(Refusal("INSERT INTO notes_state VALUES ('note__missing', 2024, 'DKK', 1, 0, 0)"),
              HasSubstr("FOREIGN KEY constraint failed"));
  Exec("INSERT INTO notes VALUES ('note__a', 'Van', 'FixedMaterialAssets', 'acc', 0, 0)");
  EXPECT_EQ(Refusal("INSERT INTO notes_life VALUES ('note__a', 2024, 60)"), "");
}

TEST_F(SchemaTest, RetrieveBeretning) {
  // A year with no row gives success with an empty string, not an error.
  auto none = RetrieveBeretning(*db_, 2024);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  Exec("INSERT INTO beretning VALUES (2024, 'Et godt år')");
  auto text = RetrieveBeretning(*db_, 2024);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "Et godt år");

  // Dropping the table makes the query itself fail; the error names the year and puts it in front
  // of SQLite's own message.
  Exec("DROP TABLE beretning");
  auto failed = RetrieveBeretning(*db_, 2024);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), StartsWith("scan beretning for year 2024: no such table"));
}

TEST_F(SchemaTest, RefusedBatchNamesItsTableGroup) {
  // An older entries table without event_id cannot take the index: the batch
  // fails and its message is followed directly by the cause.
  Exec("DROP TABLE entries");
  Exec("CREATE TABLE entries (id TEXT PRIMARY KEY)");
  Status s = CreateSchema(*db_);
  ASSERT_FALSE(s.ok());
  // The whole message is compared, so any change to the group text or to the cause wording breaks
  // this test.
  EXPECT_EQ(s.error().message(), "Failed to create event table:no such column: event_id");
}

TEST(InitDB, StartingTwiceKeepsRowsAndPrintsTablesReady) {
  korvant::testing::TempDir dir;
  korvant::testing::ScopedCwd cwd(dir.path());
  // Two starts in the same directory: the first inserts one account and the second must find it,
  // so InitDB reopens the existing file without dropping tables, and it prints Tables ready both
  // times.
  for (int start = 0; start < 2; ++start) {
    ::testing::internal::CaptureStdout();
    auto db = InitDB();
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_EQ(out, "Tables ready\n");
    auto conn = (*db)->Acquire();
    if (start == 0) {
      conn->exec("INSERT INTO accounts VALUES ('acco__FMA_123456789012', 'Van', 'F', 'c')");
    } else {
      EXPECT_EQ(conn->execAndGet("SELECT COUNT(*) FROM accounts").getInt(), 1);
    }
  }
  // With no argument, InitDB puts app.db under data in the current directory, which ScopedCwd has
  // set to the temporary directory.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "data" / "app.db"));
  // The data directory must not be writable by other users.
  EXPECT_EQ(std::filesystem::status(dir.path() / "data").permissions() &
                std::filesystem::perms::others_write,
            std::filesystem::perms::none);
}

TEST(InitDB, CreatesMissingParents) {
  korvant::testing::TempDir dir;
  ::testing::internal::CaptureStdout();
  // Given a path, InitDB creates every missing parent, here a and b, before the database file.
  auto db = InitDB(dir.str() + "/a/b/data");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(db.ok()) << db.error().message();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "a/b/data/app.db"));
}

TEST(InitDB, DataPathTakenByAFileFails) {
  korvant::testing::TempDir dir;
  korvant::testing::ScopedCwd cwd(dir.path());
  // A plain file named data blocks the directory, and InitDB reports it with the mkdir cause.
  korvant::testing::WriteFile(dir.path() / "data", "not a directory");
  auto db = InitDB();
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().message(), "failed to create data directory: mkdir data: not a directory");
}

}  // namespace
}  // namespace korvant::store
