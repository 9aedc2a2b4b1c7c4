/*
 * Turns the year-end (ultimo) DKK balances of named sections into the display texts and flags of
 * one BookData per year. BuildBook walks YearRange and calls buildYear. buildYear asks
 * sumSectionBalance for each line's net sum, either one section at a time or several at once
 * through sumSections, and formats it with setFigure. Any failed lookup aborts that year, and with
 * it the whole build, before SetBook is reached. BookDataJson separately maps one finished record
 * to the report engine's JSON object.
 */
#include "books/annual_figures.h"

#include <initializer_list>
#include <map>
#include <memory>

#include "books/amounts.h"
#include "store/accounts.h"
#include "store/ultimo.h"

namespace korvant::books {
namespace {

// The only key looked up in each ultimo's per-currency Balance map; an account whose ultimo has no
// entry under it adds nothing.
const store::Currency kDKK("DKK");

// A figure's text and flag from its net sum in minor units.
void setFigure(std::int64_t minor_units, std::string& text, bool& display) {
  text = DanishInt(minor_units / 100);  // C++ division truncates toward zero
  display = minor_units != 0;
}

// The sum over several sections with one sign.
Result<std::int64_t> sumSections(ServiceHandler& s, std::initializer_list<const char*> sections,
                                 int year, bool creditPositive) {
  std::int64_t total = 0;
  for (const char* section : sections) {
    auto sum = sumSectionBalance(s, store::SectionName(section), year, creditPositive);
    // The first section whose lookup fails ends the loop and its error is returned, so the partial
    // total is dropped.
    if (!sum.ok()) return sum.error();
    total += *sum;
  }
  return total;
}

// Every text and flag of the record is set before it is returned, so a record only comes back
// complete.
Result<BookData> buildYear(ServiceHandler& s, int year) {
  BookData d;
  d.Year = year;

  // Income statement: every line credit-positive.
  struct Line {
    const char* section;
    std::string* text;
    bool* display;
  };
  // Each entry points into d so one loop fills the nine text/flag pairs; the pointers are only
  // valid while this local d lives.
  const Line results[] = {
      {"Revenue", &d.Revenue, &d.RevenueDisplay},
      {"ProductionCost", &d.ProductionCost, &d.ProductionCostDisplay},
      {"OperationCost", &d.OperationCost, &d.OperationCostDisplay},
      {"OtherRevenue", &d.OtherRevenue, &d.OtherRevenueDisplay},
      {"OtherExternalExpenses", &d.OtherExternalExpenses, &d.OtherExternalExpensesDisplay},
      {"StaffExpenses", &d.StaffExpenses, &d.StaffExpensesDisplay},
      {"Depreciation", &d.Depreciation, &d.DepreciationDisplay},
      {"FinancialIncome", &d.FinancialIncome, &d.FinancialIncomeDisplay},
      {"FinancialExpenses", &d.FinancialExpenses, &d.FinancialExpensesDisplay},
  };
  std::int64_t result = 0;
  // Each line's text is truncated on its own, but result adds minor units. Two lines of 150 øre
  // each show "1" and "1", while their total of 300 shows "3".
  for (const Line& line : results) {
    auto sum = sumSectionBalance(s, store::SectionName(line.section), year, true);
    if (!sum.ok()) return sum.error();
    setFigure(*sum, *line.text, *line.display);
    result += *sum;
  }
  // The result is the only figure with no Display flag, and Tax is read after it without entering
  // the sum.
  d.TotalResultat = DanishInt(result / 100);

  auto tax = sumSectionBalance(s, store::SectionName("Tax"), year, true);
  if (!tax.ok()) return tax.error();
  setFigure(*tax, d.Tax, d.TaxDisplay);

  // Asset side: debit-positive, so the acc_dep_ siblings' credits reduce
  // their groups.
  auto fixed = sumSections(s,
                           {"FixedMaterialAssets", "acc_dep_fixed_material",
                            "FixedImaterialAssets", "acc_dep_fixed_imaterial",
                            "FixedFinancialAssets", "acc_dep_fixed_financial"},
                           year, false);
  if (!fixed.ok()) return fixed.error();
  auto current = sumSections(
      s,
      {"CurrentMaterialAssets", "acc_dep_current_material", "CurrentImaterialAssets",
       "acc_dep_current_imaterial", "CurrentFinancialAssets", "acc_dep_current_financial",
       "ResourceStockAssets", "acc_dep_resource", "UnfinishedStockAssets", "acc_dep_unfinished",
       "ProductStockAssets", "acc_dep_product", "Receivables", "acc_dep_Receivables"},
      year, false);
  if (!current.ok()) return current.error();
  // The section name is used exactly as spelled here; a different spelling would look up another
  // section, which sums to 0 if it has no accounts.
  auto liquid = sumSectionBalance(s, store::SectionName("LiquiedAssets"), year, false);
  if (!liquid.ok()) return liquid.error();
  auto receivables = sumSectionBalance(s, store::SectionName("Receivables"), year, false);
  if (!receivables.ok()) return receivables.error();

  // For example, parts of 50, 60 and 0 øre each show "0", but their sum of 110 gives "1".
  setFigure(*fixed + *current + *liquid, d.AktiverIAlt, d.AktiverIAltDisplay);
  setFigure(*fixed, d.Anlægsaktiver, d.AnlægsaktiverDisplay);
  setFigure(*current, d.Omsætningsaktiver, d.OmsætningsaktiverDisplay);
  setFigure(*liquid, d.Likvide, d.LikvideDisplay);
  setFigure(*receivables, d.Tilgode, d.TilgodeDisplay);
  return d;
}

}  // namespace

// One key per field of the header's table, and TotalResultat is the only text without a flag key.
// The report engine reads these spellings, so renaming a key here changes its input.
Json BookDataJson(const BookData& d) {
  Json j = Json::object();
  j["year"] = d.Year;
  j["revenue"] = d.Revenue;
  j["RevenueDisplay"] = d.RevenueDisplay;
  j["production_cost"] = d.ProductionCost;
  j["ProductionCostDisplay"] = d.ProductionCostDisplay;
  j["operation_cost"] = d.OperationCost;
  j["OperationCostDisplay"] = d.OperationCostDisplay;
  j["other_revenue"] = d.OtherRevenue;
  j["OtherRevenueDisplay"] = d.OtherRevenueDisplay;
  j["other_external_expenses"] = d.OtherExternalExpenses;
  j["OtherExternalExpensesDisplay"] = d.OtherExternalExpensesDisplay;
  j["staff_expenses"] = d.StaffExpenses;
  j["StaffExpensesDisplay"] = d.StaffExpensesDisplay;
  j["depreciation"] = d.Depreciation;
  j["DepreciationDisplay"] = d.DepreciationDisplay;
  j["financial_income"] = d.FinancialIncome;
  j["FinancialIncomeDisplay"] = d.FinancialIncomeDisplay;
  j["financial_expenses"] = d.FinancialExpenses;
  j["FinancialExpensesDisplay"] = d.FinancialExpensesDisplay;
  j["result"] = d.TotalResultat;
  j["tax"] = d.Tax;
  j["TaxDisplay"] = d.TaxDisplay;
  j["aktiver_i_alt"] = d.AktiverIAlt;
  j["AktiverIAltDisplay"] = d.AktiverIAltDisplay;
  j["anlægs_aktiver"] = d.Anlægsaktiver;
  j["AnlægsaktiverDisplay"] = d.AnlægsaktiverDisplay;
  j["omsætnings_aktiver"] = d.Omsætningsaktiver;
  j["OmsætningsaktiverDisplay"] = d.OmsætningsaktiverDisplay;
  j["Liquied"] = d.Likvide;
  j["LikvideDisplay"] = d.LikvideDisplay;
  j["tilgode"] = d.Tilgode;
  j["TilgodeDisplay"] = d.TilgodeDisplay;
  return j;
}

// Looks up the section's accounts, then each account's ultimo for the year, and adds the DKK side
// chosen by creditPositive. An ultimo of Credit 500 and Debit 200 adds 300 when creditPositive and
// -300 otherwise. The first failed lookup returns its wrapped error and the partial sum is lost.
Result<std::int64_t> sumSectionBalance(ServiceHandler& s, const store::SectionName& section,
                                       int year, bool creditPositive) {
  auto accounts = store::RetrieveAccountsBySection(s.db, section);
  if (!accounts.ok()) {
    return Error::Wrap("failed to retrieve accounts for section " + section.str(),
                       accounts.error());
  }
  std::int64_t sum = 0;
  for (const store::Account& account : *accounts) {
    auto ultimo = store::RetrieveUltimoByAccountID(s.db, account.ID, year);
    if (!ultimo.ok()) return Error::Wrap("failed to retrieve entries of account", ultimo.error());
    auto it = ultimo->Balance.find(kDKK);
    if (it == ultimo->Balance.end()) continue;
    const store::UltimoBalance& b = it->second;
    sum += creditPositive ? b.Credit - b.Debit : b.Debit - b.Credit;
  }
  return sum;
}

// Fills a fresh map year by year and hands it to SetBook only after every year succeeded, so a
// failure returns before the current Book is touched. A year listed twice in YearRange keeps its
// first record, since std::map::emplace does not replace.
Status BuildBook(ServiceHandler& s) {
  auto book = std::make_shared<std::map<int, BookData>>();
  for (int year : s.YearRange) {
    auto data = buildYear(s, year);
    if (!data.ok()) return data.error();
    book->emplace(year, std::move(*data));
  }
  s.SetBook(std::move(book));
  return Status::Ok();
}

}  // namespace korvant::books
