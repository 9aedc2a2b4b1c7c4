// The annual figures: per year of YearRange the lines of the income statement
// and of the asset side of the balance sheet, built on demand from the ultimo
// table by the yearly report and the backup.
//
// Invariants:
//   1. A figure is the net sum, in minor units, of the year's DKK ultimo sums
//      over its sections; other currencies are ignored. Income-statement
//      lines are credit-positive, asset lines debit-positive.
//   2. Every text is DanishInt of that sum divided by 100, truncated toward
//      zero; every Display flag is "sum != 0" in minor units (so -50 øre
//      shows "0" with its flag set).
//   3. Totals (TotalResultat, AktiverIAlt) are added in minor units before
//      the division. TotalResultat excludes Tax; Likvide is part of
//      AktiverIAlt but not of Omsætningsaktiver; Tilgode counts Receivables
//      a second time on its own.
//   4. BuildBook builds a whole new map and swaps it in under mu; on error the
//      current Book stays.
//
// JSON form (the report engine's input), keys in this order, UTF-8:
//   | field                        | key                          | type    |
//   |------------------------------|------------------------------|---------|
//   | Year                         | year                         | integer |
//   | Revenue                      | revenue                      | string  |
//   | RevenueDisplay               | RevenueDisplay               | boolean |
//   | ProductionCost               | production_cost              | string  |
//   | ProductionCostDisplay        | ProductionCostDisplay        | boolean |
//   | OperationCost                | operation_cost               | string  |
//   | OperationCostDisplay         | OperationCostDisplay         | boolean |
//   | OtherRevenue                 | other_revenue                | string  |
//   | OtherRevenueDisplay          | OtherRevenueDisplay          | boolean |
//   | OtherExternalExpenses        | other_external_expenses      | string  |
//   | OtherExternalExpensesDisplay | OtherExternalExpensesDisplay | boolean |
//   | StaffExpenses                | staff_expenses               | string  |
//   | StaffExpensesDisplay         | StaffExpensesDisplay         | boolean |
//   | Depreciation                 | depreciation                 | string  |
//   | DepreciationDisplay          | DepreciationDisplay          | boolean |
//   | FinancialIncome              | financial_income             | string  |
//   | FinancialIncomeDisplay       | FinancialIncomeDisplay       | boolean |
//   | FinancialExpenses            | financial_expenses           | string  |
//   | FinancialExpensesDisplay     | FinancialExpensesDisplay     | boolean |
//   | TotalResultat                | result                       | string  |
//   | Tax                          | tax                          | string  |
//   | TaxDisplay                   | TaxDisplay                   | boolean |
//   | AktiverIAlt                  | aktiver_i_alt                | string  |
//   | AktiverIAltDisplay           | AktiverIAltDisplay           | boolean |
//   | Anlægsaktiver                | anlægs_aktiver               | string  |
//   | AnlægsaktiverDisplay         | AnlægsaktiverDisplay         | boolean |
//   | Omsætningsaktiver            | omsætnings_aktiver           | string  |
//   | OmsætningsaktiverDisplay     | OmsætningsaktiverDisplay     | boolean |
//   | Likvide                      | Liquied                      | string  |
//   | LikvideDisplay               | LikvideDisplay               | boolean |
//   | Tilgode                      | tilgode                      | string  |
//   | TilgodeDisplay               | TilgodeDisplay               | boolean |
#pragma once

#include <cstdint>
#include <string>

#include "books/service.h"
#include "platform/error.h"
#include "platform/json_writer.h"
#include "store/ids.h"

namespace korvant::books {

// One year's figures. A default record (year 0, empty texts, flags false)
// stands for a year the book does not hold.
struct BookData {
  int Year = 0;
  std::string Revenue;
  bool RevenueDisplay = false;
  std::string ProductionCost;
  bool ProductionCostDisplay = false;
  std::string OperationCost;
  bool OperationCostDisplay = false;
  std::string OtherRevenue;
  bool OtherRevenueDisplay = false;
  std::string OtherExternalExpenses;
  bool OtherExternalExpensesDisplay = false;
  std::string StaffExpenses;
  bool StaffExpensesDisplay = false;
  std::string Depreciation;
  bool DepreciationDisplay = false;
  std::string FinancialIncome;
  bool FinancialIncomeDisplay = false;
  std::string FinancialExpenses;
  bool FinancialExpensesDisplay = false;
  std::string TotalResultat;
  std::string Tax;
  bool TaxDisplay = false;
  std::string AktiverIAlt;
  bool AktiverIAltDisplay = false;
  std::string Anlægsaktiver;
  bool AnlægsaktiverDisplay = false;
  std::string Omsætningsaktiver;
  bool OmsætningsaktiverDisplay = false;
  std::string Likvide;
  bool LikvideDisplay = false;
  std::string Tilgode;
  bool TilgodeDisplay = false;

  friend bool operator==(const BookData&, const BookData&) = default;
};

// The JSON object of the table above (write it with WriteJson).
Json BookDataJson(const BookData& data);

// The net DKK sum of a section's ultimos for the year: credit - debit when
// creditPositive, else debit - credit. A section without accounts is 0.
Result<std::int64_t> sumSectionBalance(ServiceHandler& s, const store::SectionName& section,
                                       int year, bool creditPositive);

// Builds the figures of every year of YearRange and replaces Book with them.
Status BuildBook(ServiceHandler& s);

}  // namespace korvant::books
