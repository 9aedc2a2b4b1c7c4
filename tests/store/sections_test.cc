/*
 * Pins the fixed section tables. Sectionmap maps sections to a report type, SectionShorthand and
 * shorthandToSection map sections and short codes both ways, and DepMap pairs asset sections with
 * their depreciation sections. The tests check sizes, row order, round trips through the lookup
 * functions, and the error texts for unknown names.
 */
#include "store/sections.h"

#include <gtest/gtest.h>

#include <set>

namespace korvant::store {
namespace {

TEST(SectionTables, SizesAndFixedOrder) {
  EXPECT_EQ(Sectionmap().size(), 33u);
  // SectionShorthand has one more row than Sectionmap; acc_dep_Receivables has a shorthand yet
  // fails ValidSections below.
  EXPECT_EQ(SectionShorthand().size(), 34u);
  EXPECT_EQ(shorthandToSection().size(), 34u);
  EXPECT_EQ(DepMap().size(), 10u);

  // Rows keeps the declared order, so indexes 10 and 11 pin FixedMaterialAssets followed directly
  // by its depreciation section.
  const auto& rows = SectionShorthand().Rows();
  EXPECT_EQ(rows.front().first.str(), "Revenue");
  EXPECT_EQ(rows[10].first.str(), "FixedMaterialAssets");
  EXPECT_EQ(rows[11].first.str(), "acc_dep_fixed_material");
  EXPECT_EQ(rows.back().first.str(), "acc_dep_Receivables");
  EXPECT_EQ(Sectionmap().Rows().back().first.str(), "Receivables");
  EXPECT_EQ(DepMap().Rows().front().second.str(), "acc_dep_fixed_material");
  EXPECT_EQ(DepMap().Rows().back().second.str(), "acc_dep_Receivables");
}

TEST(SectionTables, ReportTypesSplitTenResultsFromBalance) {
  int results = 0;
  for (const auto& [section, type] : Sectionmap()) {
    ASSERT_TRUE(type == kResults || type == kBalance) << section.str();
    if (type == kResults) ++results;
  }
  // Ten of the 33 sections are results, which leaves 23 balance sections.
  EXPECT_EQ(results, 10);
  EXPECT_EQ(*Sectionmap().Find(SectionName("Tax")), kResults);
  EXPECT_EQ(*Sectionmap().Find(SectionName("LiquiedAssets")), kBalance);
}

TEST(SectionTables, EveryShorthandMapsBackAndEveryDepSectionHasOne) {
  std::set<std::string> codes;
  for (const auto& [section, code] : SectionShorthand()) {
    codes.insert(code);
    auto back = SectionForShorthand(code);
    ASSERT_TRUE(back.ok()) << code;
    EXPECT_EQ(*back, section);
  }
  EXPECT_EQ(codes.size(), 34u);  // all distinct
  for (const auto& [asset, dep] : DepMap()) {
    EXPECT_TRUE(ValidSections(asset)) << asset.str();
    auto code = ShorthandForSection(dep);
    ASSERT_TRUE(code.ok()) << dep.str();
    // A depreciation section's code is its asset's code with -D added.
    EXPECT_EQ(*code, *ShorthandForSection(asset) + "-D");
  }
}

TEST(SectionTables, ReceivablesDepreciationIsNotAValidSection) {
  EXPECT_FALSE(ValidSections(SectionName("acc_dep_Receivables")));
  EXPECT_EQ(*ShorthandForSection(SectionName("acc_dep_Receivables")), "REC-D");
  EXPECT_TRUE(ValidSections(SectionName("acc_dep_fixed_material")));
  EXPECT_FALSE(ValidSections(SectionName("revenue")));  // names compare exactly
}

TEST(SectionTables, LookupFailures) {
  auto code = ShorthandForSection(SectionName("Nope"));
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().message(), "no shorthand mapped for section Nope");
  auto section = SectionForShorthand("XYZ");
  ASSERT_FALSE(section.ok());
  EXPECT_EQ(section.error().message(), "no section mapped for shorthand XYZ");
  // Find returns a null pointer, not an error, for a section that has no depreciation partner.
  EXPECT_EQ(DepMap().Find(SectionName("Revenue")), nullptr);
}

}  // namespace
}  // namespace korvant::store
