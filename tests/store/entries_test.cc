/*
 * Tests the entry store: two separate validation routines, reading entries by event and by id,
 * counting rows, and checking that the ledger balances. The free validateEntry checks presence and
 * amount rules in a fixed order, while Entry::Validate checks only the formats of ids and
 * currency. The database tests write rows directly with SQL, so they can plant rows that no append
 * would produce. They then check that the readers skip those rows and delete the ones they can.
 */
#include "store/entries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/schema.h"
#include "support/temp_dir.h"

namespace korvant::store {
namespace {

class EntriesTest : public ::testing::Test {
 protected:
  // Each test opens a fresh database file in its own temporary directory and creates the schema
  // before any row is written.
  void SetUp() override {
    auto opened = Db::Open(dir_.str() + "/app.db");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(CreateSchema(*db_).ok());
  }
  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    conn->exec(sql);
  }
  // Inserts by position in the table's column order: id, event, an account fixed to acco__bank,
  // debit, credit, currency.
  void Line(const std::string& id, const std::string& event, long debit, long credit,
            const std::string& currency = "DKK") {
    Exec("INSERT INTO entries VALUES ('" + id + "', '" + event + "', 'acco__bank', " +
         std::to_string(debit) + ", " + std::to_string(credit) + ", '" + currency + "')");
  }
  int Rows(const std::string& where) {
    auto conn = db_->Acquire();
    return conn->execAndGet("SELECT COUNT(*) FROM entries WHERE " + where).getInt();
  }

  // Declared before db_, so db_ is destroyed first.
  korvant::testing::TempDir dir_;
  std::unique_ptr<Db> db_;
};

Entry entry(std::string id, std::string event, std::string account, std::int64_t debit,
            std::int64_t credit, std::string currency) {
  return Entry{EntryID(id), EventID(event), AccountID(account), debit, credit, Currency(currency)};
}

// Each case fills one more field than the case before it, so the message names the first rule
// still broken. For example, debit 3 with credit -3 are both non-zero and fail that rule before
// the sign rule is reached, while -3 with 0 pass it and fail on the sign.
TEST(ValidateEntry, FirstFailingRuleAnswers) {
  struct Case {
    Entry e;
    std::string want;  // "" = valid
  } cases[] = {
      {entry("", "", "", 0, 0, ""), "empty entry id"},
      {entry("e", "", "", 0, 0, ""), "empty event id"},
      {entry("e", "v", "", 0, 0, ""), "empty account id"},
      {entry("e", "v", "a", 0, 0, ""), "empty currency"},
      {entry("e", "v", "a", 0, 0, "X"), "debit/credit both zero or both non-zero (debit=0 credit=0)"},
      {entry("e", "v", "a", 3, -3, "X"),
       "debit/credit both zero or both non-zero (debit=3 credit=-3)"},
      {entry("e", "v", "a", -3, 0, "X"), "negative debit/credit not allowed (debit=-3 credit=0)"},
      {entry("e", "v", "a", 0, 4, "X"), ""},  // formats are not this rule's business
  };
  for (const auto& c : cases) {
    Status s = validateEntry(c.e);
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.want);
  }
}

// The long ids pass, and each case breaks exactly one format. Debit and credit of -5 each pass,
// because this method ignores amounts.
TEST(EntryValidate, FormatsNotAmounts) {
  const std::string id = "entry__123456789012", ev = "event__123456789012",
                    acc = "acco__LIQ_123456789012";
  struct Case {
    Entry e;
    std::string want;
  } cases[] = {
      {entry("entry__1", ev, acc, 1, 0, "DKK"), "id is invalid"},
      {entry(id, "event_log__123456789012", acc, 1, 0, "DKK"), "no event is set"},
      {entry(id, ev, "acco__XYZ_123456789012", 1, 0, "DKK"), "no account is set"},
      {entry(id, ev, acc, 1, 0, "dkk"), "invalid currency"},
      {entry(id, ev, acc, -5, -5, "EUR"), ""},
  };
  for (const auto& c : cases) {
    Status s = c.e.Validate();
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.want);
  }
}

// The empty-id row is invalid too, but it stays because there is no id to delete it by. The row of
// the other event is untouched.
TEST_F(EntriesTest, ByEventDropsAndDeletesInvalidRows) {
  Line("good1", "ev", 100, 0);
  Line("good2", "ev", 0, 100);
  Line("negative", "ev", -5, 0);
  Line("nocurrency", "ev", 5, 0, "");
  Line("", "ev", 7, 0, "");  // invalid, but without an id it cannot be deleted
  Line("other", "ev2", 1, 0);

  auto lines = RetrieveEntriesByEvent(*db_, EventID("ev"));
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  std::vector<std::string> ids;
  for (const auto& l : *lines) ids.push_back(l.ID.str());
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre("good1", "good2"));
  EXPECT_EQ(Rows("id IN ('negative', 'nocurrency')"), 0);
  EXPECT_EQ(Rows("id = ''"), 1);
  EXPECT_EQ(Rows("id = 'other'"), 1);

  // Only good1's 100 remains in the DKK debit sum; if the negative row were still counted it would
  // read 95.
  auto conn = db_->Acquire();
  // The deleted rows' amounts left the per-event sums too.
  EXPECT_EQ(conn->execAndGet("SELECT debit_sum FROM event_account_sums WHERE event_id = 'ev' "
                             "AND currency = 'DKK'")
                .getInt64(),
            100);

  auto none = RetrieveEntriesByEvent(*db_, EventID("nothing"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(EntriesTest, ByID) {
  Line("good", "ev", 0, 250, "EUR");
  Line("bad", "ev", -5, 0);

  auto good = RetrieveEntryByID(*db_, EntryID("good"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, entry("good", "ev", "acco__bank", 0, 250, "EUR"));

  auto bad = RetrieveEntryByID(*db_, EntryID("bad"));
  ASSERT_FALSE(bad.ok());
  // The error carries the failing rule's message, and the read removes the row from the table.
  EXPECT_EQ(bad.error().message(),
            "entry \"bad\" was invalid (negative debit/credit not allowed (debit=-5 credit=0)) "
            "and has been deleted");
  EXPECT_EQ(Rows("id = 'bad'"), 0);

  // The message quotes the id with its inner quote and its newline escaped.
  auto missing = RetrieveEntryByID(*db_, EntryID("we\"ird\n"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "entry \"we\\\"ird\\n\" not found");
}

// An empty ledger counts as balanced. Balance is judged per currency: DKK 100 against 60 plus 40
// balances, and so does EUR 9 against 9. One USD debit with no credit breaks it.
TEST_F(EntriesTest, CountsAndBalance) {
  auto entries = RetrieveEntryCount(*db_);
  auto events = RetrieveEventCount(*db_);
  ASSERT_TRUE(entries.ok() && events.ok());
  EXPECT_EQ(*entries, 0);
  EXPECT_EQ(*events, 0);
  auto empty = BalancedEntries(*db_);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(*empty);

  Line("d1", "ev", 100, 0);
  Line("c1", "ev", 0, 60);
  Line("c2", "ev", 0, 40);
  Line("d2", "ev", 9, 0, "EUR");
  Line("c3", "ev", 0, 9, "EUR");
  auto balanced = BalancedEntries(*db_);
  ASSERT_TRUE(balanced.ok());
  EXPECT_TRUE(*balanced);
  entries = RetrieveEntryCount(*db_);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(*entries, 5);

  Line("d3", "ev", 1, 0, "USD");
  auto unbalanced = BalancedEntries(*db_);
  ASSERT_TRUE(unbalanced.ok());
  EXPECT_FALSE(*unbalanced);

  // With the events table dropped, the count fails and the error names the count that failed.
  Exec("DROP TABLE events");
  events = RetrieveEventCount(*db_);
  ASSERT_FALSE(events.ok());
  EXPECT_EQ(events.error().message(), "count events: no such table: events");
}

}  // namespace
}  // namespace korvant::store
