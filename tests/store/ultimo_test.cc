/*
 * Checks InsertUltimo and RetrieveUltimoByAccountID against a freshly created schema. A write
 * replaces the balance for the same account, year and currency and leaves other currencies and
 * years alone, while an empty balance map writes nothing. The failure test drops the table to see
 * how each function reports errors.
 */
#include "store/ultimo.h"

#include <gtest/gtest.h>

#include "store/schema.h"
#include "support/temp_dir.h"

namespace korvant::store {
namespace {

class UltimoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Db::Open(dir_.str() + "/app.db");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(CreateSchema(*db_).ok());
  }
  korvant::testing::TempDir dir_;
  std::unique_ptr<Db> db_;
};

const AccountID kBank("acco__LIQ_000000000001");
const Currency kDKK("DKK");
const Currency kEUR("EUR");

TEST_F(UltimoTest, UpsertsPerCurrencyAndYear) {
  ASSERT_TRUE(InsertUltimo(*db_, {kBank, 2024, {{kDKK, {500, 0}}}}).ok());
  ASSERT_TRUE(InsertUltimo(*db_, {kBank, 2024, {{kDKK, {0, 200}}}}).ok());  // overwrites
  ASSERT_TRUE(InsertUltimo(*db_, {kBank, 2024, {{kEUR, {7, 1}}}}).ok());    // DKK untouched
  ASSERT_TRUE(InsertUltimo(*db_, {kBank, 2023, {{kDKK, {9, 9}}}}).ok());    // another year
  ASSERT_TRUE(InsertUltimo(*db_, {kBank, 2022, {}}).ok());                  // writes nothing

  struct Case {
    int year;
    std::map<Currency, UltimoBalance> want;
  } cases[] = {
      {2024, {{kDKK, {0, 200}}, {kEUR, {7, 1}}}},
      {2023, {{kDKK, {9, 9}}}},
      {2022, {}},
  };
  // A year with no rows, 2022, still reads back as success with the account, the year and an empty
  // map.
  for (const auto& c : cases) {
    auto read = RetrieveUltimoByAccountID(*db_, kBank, c.year);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->AccountID, kBank);
    EXPECT_EQ(read->Year, c.year);
    EXPECT_EQ(read->Balance, c.want) << c.year;
  }
  auto conn = db_->Acquire();
  // Three rows remain: 2024 DKK, 2024 EUR and 2023 DKK. The overwrite added no row and the empty
  // 2022 write added none.
  EXPECT_EQ(conn->execAndGet("SELECT COUNT(*) FROM ultimo").getInt(), 3);
}

TEST_F(UltimoTest, FailuresNameTheAccount) {
  {
    // The braces release this connection before the store functions acquire their own.
    auto conn = db_->Acquire();
    conn->exec("DROP TABLE ultimo");
  }
  Status s = InsertUltimo(*db_, {kBank, 2024, {{kDKK, {1, 0}}}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "insert ultimo acco__LIQ_000000000001: no such table: ultimo");
  auto read = RetrieveUltimoByAccountID(*db_, kBank, 2024);
  ASSERT_FALSE(read.ok());
  // The read error is SQLite's message alone, while the insert error carries the account id in
  // front.
  EXPECT_EQ(read.error().message(), "no such table: ultimo");
}

}  // namespace
}  // namespace korvant::store
