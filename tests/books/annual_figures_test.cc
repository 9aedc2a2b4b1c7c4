/*
 * Tests the yearly figures that BuildBook stores on the service. The fixture posts single lines to
 * fresh accounts of given sections, reloads the year-end balances, builds the book for the year
 * range and compares whole BookData values against a zero baseline. Further tests check that the
 * book covers exactly the year range, that a failed build leaves the current book in place, and
 * the exact JSON form of BookData.
 */
#include "books/annual_figures.h"

#include <gtest/gtest.h>

#include "books/year_end.h"
#include "books_fixture.h"
#include "platform/json_writer.h"

namespace korvant::books {
namespace {

using testing::BooksTest;
using testing::Line;

class AnnualFiguresTest : public BooksTest {
 protected:
  // Posts one line per (section, debit, credit, currency) on a fresh account
  // of that section in 2024, closes the year and builds the book.
  struct Posting {
    const char* section;
    std::int64_t debit;
    std::int64_t credit;
    const char* currency = "DKK";
  };
  // Uses EXPECT rather than ASSERT, so a failed step still returns; when 2024 is missing it
  // returns an empty BookData, which fails the comparison instead of throwing from at().
  BookData Build(const std::vector<Posting>& postings) {
    for (const Posting& p : postings) {
      auto account = Account(p.section);
      Post("2024-06-30T00:00:00Z", {Line(account.str(), p.debit, p.credit, p.currency)});
    }
    service().YearRange = {2024};
    Status st = ReloadUltimos(service());
    EXPECT_TRUE(st.ok()) << st.error().message();
    st = BuildBook(service());
    EXPECT_TRUE(st.ok()) << st.error().message();
    auto book = service().BookRef();
    EXPECT_TRUE(book && book->count(2024));
    return book && book->count(2024) ? book->at(2024) : BookData{};
  }
};

// The figures a year without postings shows.
BookData Zero() {
  // The baseline for each case: Year 2024, every figure the text "0", and every display flag left
  // false.
  BookData d;
  d.Year = 2024;
  for (std::string* text :
       {&d.Revenue, &d.ProductionCost, &d.OperationCost, &d.OtherRevenue,
        &d.OtherExternalExpenses, &d.StaffExpenses, &d.Depreciation, &d.FinancialIncome,
        &d.FinancialExpenses, &d.TotalResultat, &d.Tax, &d.AktiverIAlt, &d.Anlægsaktiver,
        &d.Omsætningsaktiver, &d.Likvide, &d.Tilgode}) {
    *text = "0";
  }
  return d;
}

// Each case starts from Fresh() and the zero baseline, and its want function changes only the
// fields the postings affect.
TEST_F(AnnualFiguresTest, FiguresOfSmallLedgers) {
  struct Case {
    const char* name;
    std::vector<Posting> postings;
    void (*want)(BookData&);
  } cases[] = {
      {"no postings", {}, [](BookData&) {}},
      {"revenue and staff costs",
       {{"Revenue", 0, 1000000}, {"StaffExpenses", 250000, 0}},
       [](BookData& d) {
         d.Revenue = "10.000";
         d.RevenueDisplay = true;
         d.StaffExpenses = "(2.500)";
         d.StaffExpensesDisplay = true;
         d.TotalResultat = "7.500";
       }},
      {"the result is divided after adding",
       {{"Revenue", 0, 150}, {"OtherRevenue", 0, 150}},
       [](BookData& d) {
         d.Revenue = "1";
         d.RevenueDisplay = true;
         d.OtherRevenue = "1";
         d.OtherRevenueDisplay = true;
         d.TotalResultat = "3";
       }},
      {"half a krone shows 0 but is flagged",
       {{"FinancialExpenses", 50, 0}},
       [](BookData& d) { d.FinancialExpensesDisplay = true; }},
      {"fixed assets net of accumulated depreciation",
       {{"FixedMaterialAssets", 10000000, 0}, {"acc_dep_fixed_material", 0, 2000000}},
       [](BookData& d) {
         d.Anlægsaktiver = "80.000";
         d.AnlægsaktiverDisplay = true;
         d.AktiverIAlt = "80.000";
         d.AktiverIAltDisplay = true;
       }},
      {"receivables count in current assets and again on their own",
       {{"Receivables", 500000, 0}, {"LiquiedAssets", 1234567, 0}},
       [](BookData& d) {
         d.Omsætningsaktiver = "5.000";
         d.OmsætningsaktiverDisplay = true;
         d.Tilgode = "5.000";
         d.TilgodeDisplay = true;
         d.Likvide = "12.345";
         d.LikvideDisplay = true;
         d.AktiverIAlt = "17.345";  // 5.000 + 12.345,67 truncated
         d.AktiverIAltDisplay = true;
       }},
      {"EUR postings change nothing", {{"Revenue", 0, 990000, "EUR"}}, [](BookData&) {}},
      {"tax stays outside the result",
       {{"Revenue", 0, 100000}, {"Tax", 22000, 0}},
       [](BookData& d) {
         d.Revenue = "1.000";
         d.RevenueDisplay = true;
         d.Tax = "(220)";
         d.TaxDisplay = true;
         d.TotalResultat = "1.000";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    BookData want = Zero();
    c.want(want);
    EXPECT_EQ(Build(c.postings), want);
  }
}

TEST_F(AnnualFiguresTest, BookHoldsExactlyTheYearRange) {
  // Posts in 2022 and 2023 but builds only 2023 and 2024, so the book has two years: 200 minor
  // units give "2" for 2023, and 2024 has no revenue to flag.
  auto revenue = Account("Revenue");
  Post("2022-06-30T00:00:00Z", {Line(revenue.str(), 0, 100)});
  Post("2023-06-30T00:00:00Z", {Line(revenue.str(), 0, 200)});
  ASSERT_TRUE(ReloadUltimos(service()).ok());
  service().YearRange = {2023, 2024};
  ASSERT_TRUE(BuildBook(service()).ok());
  auto book = service().BookRef();
  ASSERT_EQ(book->size(), 2u);
  EXPECT_EQ(book->at(2023).Revenue, "2");
  EXPECT_EQ(book->at(2024).Year, 2024);
  EXPECT_FALSE(book->at(2024).RevenueDisplay);
}

TEST_F(AnnualFiguresTest, FailureKeepsTheCurrentBook) {
  service().YearRange = {2024};
  ASSERT_TRUE(BuildBook(service()).ok());
  auto before = service().BookRef();
  // With the ultimo table gone and an account now present, the build fails. The book handle must
  // still be the one from before, so a failed build does not replace the book.
  Exec("DROP TABLE ultimo");
  Account("Revenue");
  Status st = BuildBook(service());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "failed to retrieve entries of account: no such table: ultimo");
  EXPECT_EQ(service().BookRef(), before);

  // The section sum fails while the ultimo table is missing; once accounts is dropped too, the
  // message names the section and the missing table.
  auto sum = sumSectionBalance(service(), store::SectionName("Revenue"), 2024, true);
  ASSERT_FALSE(sum.ok());
  Exec("DROP TABLE accounts");
  sum = sumSectionBalance(service(), store::SectionName("Revenue"), 2024, true);
  ASSERT_FALSE(sum.ok());
  EXPECT_EQ(sum.error().message(),
            "failed to retrieve accounts for section Revenue: no such table: accounts");
}

TEST(BookDataJsonTest, KeysAndBytesAreExact) {
  BookData d;
  d.Year = 2024;
  d.Revenue = "10.000";
  d.RevenueDisplay = true;
  d.StaffExpenses = "(2.500)";
  d.Anlægsaktiver = "80.000";
  d.Likvide = "1";
  // Every display flag is written, unset figures are empty strings, and result has no flag.
  // Likvide is written under the key "Liquied", and non-ASCII keys appear as their UTF-8 bytes.
  EXPECT_EQ(
      WriteJson(BookDataJson(d)),
      "{\"year\":2024,\"revenue\":\"10.000\",\"RevenueDisplay\":true,\"production_cost\":\"\","
      "\"ProductionCostDisplay\":false,\"operation_cost\":\"\",\"OperationCostDisplay\":false,"
      "\"other_revenue\":\"\",\"OtherRevenueDisplay\":false,\"other_external_expenses\":\"\","
      "\"OtherExternalExpensesDisplay\":false,\"staff_expenses\":\"(2.500)\","
      "\"StaffExpensesDisplay\":false,\"depreciation\":\"\",\"DepreciationDisplay\":false,"
      "\"financial_income\":\"\",\"FinancialIncomeDisplay\":false,\"financial_expenses\":\"\","
      "\"FinancialExpensesDisplay\":false,\"result\":\"\",\"tax\":\"\",\"TaxDisplay\":false,"
      "\"aktiver_i_alt\":\"\",\"AktiverIAltDisplay\":false,"
      "\"anl\xC3\xA6gs_aktiver\":\"80.000\",\"Anl\xC3\xA6gsaktiverDisplay\":false,"
      "\"oms\xC3\xA6tnings_aktiver\":\"\",\"Oms\xC3\xA6tningsaktiverDisplay\":false,"
      "\"Liquied\":\"1\",\"LikvideDisplay\":false,\"tilgode\":\"\",\"TilgodeDisplay\":false}");
}

}  // namespace
}  // namespace korvant::books
