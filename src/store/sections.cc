/*
 * Builds lookup tables over one fixed list of accounting sections, giving each section its
 * shorthand code, its report type and, for most asset sections, the section that holds its
 * accumulated depreciation. Each accessor builds its SectionTable from kSectionRows on its first
 * call and returns that same instance afterwards. shorthandToSection is derived from the finished
 * SectionShorthand table rather than from the rows. ShorthandForSection, SectionForShorthand and
 * ValidSections are thin lookups over these tables that turn a miss into an error or into false.
 */
#include "store/sections.h"

#include <string_view>

namespace korvant::store {

namespace {

// One row per section; name and shorthand are set on every row.
struct SectionRow {
  std::string_view name;
  std::string_view shorthand;
  std::string_view report_type;  // empty: not a valid section
  std::string_view dep_section;  // empty: no accumulated-depreciation sibling
};

// All sections in display order.
constexpr SectionRow kSectionRows[] = {
    {"Revenue", "REV", "Results", ""},
    {"ProductionCost", "PRC", "Results", ""},
    {"OperationCost", "OPC", "Results", ""},
    {"OtherRevenue", "ORV", "Results", ""},
    {"OtherExternalExpenses", "OEE", "Results", ""},
    {"StaffExpenses", "STE", "Results", ""},
    {"Depreciation", "DEP", "Results", ""},
    {"FinancialIncome", "FIN", "Results", ""},
    {"FinancialExpenses", "FEX", "Results", ""},
    {"Tax", "TAX", "Results", ""},
    {"FixedMaterialAssets", "FMA", "Balance", "acc_dep_fixed_material"},
    {"acc_dep_fixed_material", "FMA-D", "Balance", ""},
    {"FixedImaterialAssets", "FIA", "Balance", "acc_dep_fixed_imaterial"},
    {"acc_dep_fixed_imaterial", "FIA-D", "Balance", ""},
    {"CurrentMaterialAssets", "CMA", "Balance", "acc_dep_current_material"},
    {"acc_dep_current_material", "CMA-D", "Balance", ""},
    {"CurrentImaterialAssets", "CIA", "Balance", "acc_dep_current_imaterial"},
    {"acc_dep_current_imaterial", "CIA-D", "Balance", ""},
    {"FixedFinancialAssets", "FFA", "Balance", "acc_dep_fixed_financial"},
    {"acc_dep_fixed_financial", "FFA-D", "Balance", ""},
    {"CurrentFinancialAssets", "CFA", "Balance", "acc_dep_current_financial"},
    {"acc_dep_current_financial", "CFA-D", "Balance", ""},
    {"ResourceStockAssets", "RSA", "Balance", "acc_dep_resource"},
    {"acc_dep_resource", "RSA-D", "Balance", ""},
    {"UnfinishedStockAssets", "USA", "Balance", "acc_dep_unfinished"},
    {"acc_dep_unfinished", "USA-D", "Balance", ""},
    {"ProductStockAssets", "PSA", "Balance", "acc_dep_product"},
    {"acc_dep_product", "PSA-D", "Balance", ""},
    {"LiquiedAssets", "LIQ", "Balance", ""},
    {"Equity", "EQY", "Balance", ""},
    {"LongtermDebt", "LTD", "Balance", ""},
    {"ShorttermDebt", "STD", "Balance", ""},
    {"Receivables", "REC", "Balance", "acc_dep_Receivables"},
    {"acc_dep_Receivables", "REC-D", "", ""},
};

}  // namespace

const SectionTable<SectionName, ReportType>& Sectionmap() {
  // A function-local static is built on first use, and the language runs that initialisation only
  // once, even with concurrent callers.
  static const SectionTable<SectionName, ReportType> table([] {
    std::vector<std::pair<SectionName, ReportType>> rows;
    for (const auto& r : kSectionRows) {
      // Rows with an empty report type are left out, so acc_dep_Receivables has no entry here and
      // ValidSections returns false for it, although it still has a shorthand and is Receivables'
      // depreciation sibling.
      if (!r.report_type.empty()) rows.emplace_back(SectionName(r.name), ReportType(r.report_type));
    }
    return rows;
  }());
  return table;
}

const SectionTable<SectionName, std::string>& SectionShorthand() {
  static const SectionTable<SectionName, std::string> table([] {
    std::vector<std::pair<SectionName, std::string>> rows;
    // Every row is taken, including the one left out of Sectionmap.
    for (const auto& r : kSectionRows) rows.emplace_back(SectionName(r.name), std::string(r.shorthand));
    return rows;
  }());
  return table;
}

const SectionTable<std::string, SectionName>& shorthandToSection() {
  static const SectionTable<std::string, SectionName> table([] {
    std::vector<std::pair<std::string, SectionName>> rows;
    // Built by inverting the shorthand table, e.g. "FMA-D" maps back to acc_dep_fixed_material;
    // calling SectionShorthand here builds that table first if it does not exist yet.
    for (const auto& [section, shorthand] : SectionShorthand()) rows.emplace_back(shorthand, section);
    return rows;
  }());
  return table;
}

const SectionTable<SectionName, SectionName>& DepMap() {
  static const SectionTable<SectionName, SectionName> table([] {
    std::vector<std::pair<SectionName, SectionName>> rows;
    for (const auto& r : kSectionRows) {
      // Ten rows name a sibling, e.g. FixedMaterialAssets to acc_dep_fixed_material; the sibling
      // rows themselves map to nothing.
      if (!r.dep_section.empty()) rows.emplace_back(SectionName(r.name), SectionName(r.dep_section));
    }
    return rows;
  }());
  return table;
}

Result<std::string> ShorthandForSection(const SectionName& section) {
  // A miss becomes an error that names the section instead of an empty code.
  if (const std::string* code = SectionShorthand().Find(section)) return *code;
  return Error("no shorthand mapped for section " + section.str());
}

Result<SectionName> SectionForShorthand(const std::string& code) {
  if (const SectionName* section = shorthandToSection().Find(code)) return *section;
  return Error("no section mapped for shorthand " + code);
}

// Checks membership in Sectionmap only, that is, whether the row has a non-empty report type.
bool ValidSections(const SectionName& section) { return Sectionmap().Contains(section); }

}  // namespace korvant::store
