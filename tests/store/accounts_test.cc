/*
 * Tests the store's account functions against a fresh SQLite file per test: insertion that skips a
 * repeated section and label, concurrent inserts, lookup errors, per-currency totals up to a
 * year's end, distinct accounts on ledger lines and the creation of accumulated-depreciation
 * sibling accounts. The fixture writes events and entries with raw SQL, so the totals are checked
 * without going through the event insert path. Count and Exec paste their SQL text directly, and
 * each one holds a connection only for its one statement.
 */
#include "store/accounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "store/schema.h"
#include "support/temp_dir.h"

namespace korvant::store {
namespace {

class AccountsTest : public ::testing::Test {
 protected:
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
  // The where text is pasted in as is, so Count("1") counts every account.
  int Count(const std::string& where) {
    auto conn = db_->Acquire();
    return conn->execAndGet("SELECT COUNT(*) FROM accounts WHERE " + where).getInt();
  }
  // One event with one line on account.
  void Line(const std::string& event, const std::string& date, const std::string& account,
            int debit, int credit, const std::string& currency) {
    // INSERT OR IGNORE lets several lines share one event row. The first line for an event id
    // creates the row.
    Exec("INSERT OR IGNORE INTO events VALUES ('" + event + "', 0, 'x', '" + date + "')");
    // The entry id joins event, account, currency and debit, for example
    // ev2022acco__LIQ_000000000001DKK1000. Two lines on one event must differ in one of these, or
    // the insert fails.
    Exec("INSERT INTO entries VALUES ('" + event + account + currency + std::to_string(debit) +
         "', '" + event + "', '" + account + "', " + std::to_string(debit) + ", " +
         std::to_string(credit) + ", '" + currency + "')");
  }

  korvant::testing::TempDir dir_;
  std::unique_ptr<Db> db_;
};

Account account(const std::string& id, const std::string& section, const std::string& label,
                const std::string& category = "cat") {
  return Account{AccountID(id), SectionName(section), label, category};
}

TEST_F(AccountsTest, DuplicateSectionAndLabelIsSkipped) {
  // Three inserts leave two rows: the second repeats section and label and is skipped, while the
  // third uses a new section.
  ASSERT_TRUE(InsertAccount(*db_, account("acco__LIQ_000000000001", "LiquiedAssets", "Bank")).ok());
  // Same section and label, other identifier and category: success, no row.
  ASSERT_TRUE(
      InsertAccount(*db_, account("acco__LIQ_000000000002", "LiquiedAssets", "Bank", "x")).ok());
  // Same label in another section: a second account.
  ASSERT_TRUE(InsertAccount(*db_, account("acco__EQY_000000000003", "Equity", "Bank")).ok());
  EXPECT_EQ(Count("1"), 2);
  auto bank = RetrieveAccountByID(*db_, AccountID("acco__LIQ_000000000001"));
  ASSERT_TRUE(bank.ok());
  // The skipped insert did not overwrite the first row, so its category is still "cat" and not
  // "x".
  EXPECT_EQ(bank->Category, "cat");
  EXPECT_EQ(bank->Section.str(), "LiquiedAssets");
  EXPECT_EQ(bank->Label, "Bank");

  // A taken identifier with a new section and label is refused by the key.
  Status taken = InsertAccount(*db_, account("acco__LIQ_000000000001", "Equity", "Other"));
  ASSERT_FALSE(taken.ok());
  EXPECT_THAT(taken.error().message(), ::testing::HasSubstr("UNIQUE constraint failed"));

  auto liquid = RetrieveAccountsBySection(*db_, SectionName("LiquiedAssets"));
  ASSERT_TRUE(liquid.ok());
  ASSERT_EQ(liquid->size(), 1u);
  auto all = RetrieveALLAccounts(*db_);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 2u);
}

TEST_F(AccountsTest, ConcurrentAddsOfOneAccountLeaveOneRow) {
  // Eight threads each insert labels Bank 0 to Bank 19 under distinct IDs, for example t=3,
  // round=5 gives acco__LIQ_100000000305. Each label must end up with one row and no insert may
  // fail.
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        std::string id = "acco__LIQ_" + std::to_string(100000000000 + t * 100 + round);
        Status s = InsertAccount(
            *db_, account(id, "LiquiedAssets", "Bank " + std::to_string(round)));
        // Each thread writes only its own slot, so the threads never write the same string.
        if (!s.ok()) failures[t] = s.error().message();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(Count("label = 'Bank " + std::to_string(round) + "'"), 1) << round;
  }
}

TEST_F(AccountsTest, RetrieveAccountByIDUnknownIsNoRows) {
  auto missing = RetrieveAccountByID(*db_, AccountID("acco__LIQ_000000000009"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsNoRows());
  EXPECT_EQ(missing.error().message(), "sql: no rows in result set");
}

// Totals for 2024: the 2022 line counts, but the 2025 line does not. 23:59:59+02:00 is still on 31
// December, so the EUR line counts, kept apart from DKK. The other account's line is excluded,
// which leaves DKK {1000, 300} and EUR {50, 0}.
TEST_F(AccountsTest, AccountSumCoversEveryEventUpToYearEnd) {
  const std::string bank = "acco__LIQ_000000000001";
  Line("ev2022", "2022-06-01T00:00:00Z", bank, 1000, 0, "DKK");
  Line("ev2024a", "2024-12-31T00:00:00Z", bank, 0, 300, "DKK");
  Line("ev2024b", "2024-12-31T23:59:59+02:00", bank, 50, 0, "EUR");
  Line("ev2025", "2025-01-01T00:00:00Z", bank, 7000, 0, "DKK");
  Line("evother", "2024-03-01T00:00:00Z", "acco__LIQ_000000000002", 5, 0, "DKK");

  auto sums = RetrieveAccountSum(*db_, account(bank, "LiquiedAssets", "Bank"), 2024);
  ASSERT_TRUE(sums.ok()) << sums.error().message();
  std::map<Currency, UltimoBalance> want = {{Currency("DKK"), {1000, 300}},
                                            {Currency("EUR"), {50, 0}}};
  EXPECT_EQ(*sums, want);

  // A deleted event drops out through the join.
  Exec("DELETE FROM events WHERE id = 'ev2022'");
  sums = RetrieveAccountSum(*db_, account(bank, "LiquiedAssets", "Bank"), 2024);
  ASSERT_TRUE(sums.ok());
  EXPECT_EQ(sums->at(Currency("DKK")), (UltimoBalance{0, 300}));

  // An account with no lines gives an empty map, not an error.
  auto empty = RetrieveAccountSum(*db_, account("acco__EQY_000000000001", "Equity", "C"), 2024);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // With the events table gone the query fails, and its error carries the "query account sum: "
  // prefix.
  Exec("DROP TABLE events");
  auto failed = RetrieveAccountSum(*db_, account(bank, "LiquiedAssets", "Bank"), 2024);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), ::testing::StartsWith("query account sum: "));
}

TEST_F(AccountsTest, FetchAllEntriesAccountsDistinctAscending) {
  Line("e1", "2024-01-01T00:00:00Z", "acco__b", 1, 0, "DKK");
  Line("e2", "2024-01-01T00:00:00Z", "acco__a", 1, 0, "DKK");
  Line("e3", "2024-01-01T00:00:00Z", "acco__b", 2, 0, "DKK");
  // acco__b appears on two lines but is listed once, after acco__a.
  auto ids = FetchAllEntriesAccounts(*db_);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<AccountID>{AccountID("acco__a"), AccountID("acco__b")}));
}

TEST_F(AccountsTest, AccumulatedDepreciationAccountCreatesMirroredSiblingOnce) {
  const AccountID van("acco__FMA_09Azaa000000");
  ASSERT_TRUE(InsertAccount(*db_, account(van.str(), "FixedMaterialAssets", "Van", "Cars")).ok());
  // Both calls return the same sibling ID, and the count below shows the second call created no
  // new row.
  for (int call = 0; call < 2; ++call) {
    auto sibling = AccumulatedDepreciationAccount(*db_, van);
    ASSERT_TRUE(sibling.ok()) << sibling.error().message();
    EXPECT_EQ(sibling->str(), "acco__FMA_zqp0PPzzzzzz");
  }
  EXPECT_EQ(Count("section = 'acc_dep_fixed_material'"), 1);
  auto row = RetrieveAccountByID(*db_, AccountID("acco__FMA_zqp0PPzzzzzz"));
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->Section.str(), "acc_dep_fixed_material");
  EXPECT_EQ(row->Label, "Van");
  // The sibling is in the acc_dep_fixed_material section and copies the original's label and
  // category.
  EXPECT_EQ(row->Category, "Cars");
}

TEST_F(AccountsTest, AccumulatedDepreciationAccountLabelTakenInDepSection) {
  const AccountID van("acco__FMA_000000000000");
  ASSERT_TRUE(InsertAccount(*db_, account(van.str(), "FixedMaterialAssets", "Van")).ok());
  ASSERT_TRUE(
      InsertAccount(*db_, account("acco__FMA-D_111111111111", "acc_dep_fixed_material", "Van"))
          .ok());
  // The label is already taken in the depreciation section, so the call succeeds without
  // inserting: the section still has one row and the returned ID has none.
  auto sibling = AccumulatedDepreciationAccount(*db_, van);
  ASSERT_TRUE(sibling.ok());
  EXPECT_EQ(sibling->str(), "acco__FMA_zzzzzzzzzzzz");
  EXPECT_EQ(Count("section = 'acc_dep_fixed_material'"), 1);
  EXPECT_EQ(Count("account_id = 'acco__FMA_zzzzzzzzzzzz'"), 0);
}

TEST_F(AccountsTest, AccumulatedDepreciationAccountFailures) {
  ASSERT_TRUE(InsertAccount(*db_, account("acco__REV_000000000000", "Revenue", "Sales")).ok());
  // The cases are a section with no sibling mapping, a well-formed ID with no row, and an ID
  // without the prefix. Each error message is pinned exactly.
  struct Case {
    std::string id;
    std::string want;
  } cases[] = {
      {"acco__REV_000000000000", "no sibling section mapped for Revenue"},
      {"acco__FMA_000000000000",
       "invalid account acco__FMA_000000000000: sql: no rows in result set"},
      {"nope",
       "failed to resolve section by the account id: invalid account id nope: missing prefix"},
  };
  for (const auto& c : cases) {
    auto sibling = AccumulatedDepreciationAccount(*db_, AccountID(c.id));
    ASSERT_FALSE(sibling.ok()) << c.id;
    EXPECT_EQ(sibling.error().message(), c.want);
  }
}

}  // namespace
}  // namespace korvant::store
