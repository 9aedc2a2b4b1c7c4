// The sections of the Danish annual-report layout.
//
// Four constant tables, built on first use and never changed afterwards, so
// they are read without a lock:
//   Sectionmap          section -> report type, 33 rows; its keys are the
//                       valid sections.
//   SectionShorthand    section -> shorthand, 34 rows ("acc_dep_Receivables"
//                       has a shorthand but is not a valid section).
//   shorthandToSection  the reverse of SectionShorthand, 34 rows.
//   DepMap              asset section -> accumulated-depreciation section,
//                       10 rows.
// Every table keeps its rows in the fixed display order; lookups are by key.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "store/ids.h"

namespace korvant::store {

inline const ReportType kResults{"Results"};  // income-statement sections
inline const ReportType kBalance{"Balance"};  // balance-sheet sections

// An ordered key -> value table with lookup by key.
template <class K, class V>
class SectionTable {
 public:
  using Row = std::pair<K, V>;

  explicit SectionTable(std::vector<Row> rows) : rows_(std::move(rows)) {
    for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].first, i);
  }

  // The value for key, or nullptr when the key is not in the table.
  const V* Find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &rows_[it->second].second;
  }
  bool Contains(const K& key) const { return index_.count(key) > 0; }

  // Rows in their fixed order.
  const std::vector<Row>& Rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }

 private:
  std::vector<Row> rows_;
  std::map<K, std::size_t> index_;
};

const SectionTable<SectionName, ReportType>& Sectionmap();
const SectionTable<SectionName, std::string>& SectionShorthand();
const SectionTable<std::string, SectionName>& shorthandToSection();
const SectionTable<SectionName, SectionName>& DepMap();

// "no shorthand mapped for section %s" for an unknown section.
Result<std::string> ShorthandForSection(const SectionName& section);
// "no section mapped for shorthand %s" for an unknown code.
Result<SectionName> SectionForShorthand(const std::string& code);
// Whether the section is a key of Sectionmap.
bool ValidSections(const SectionName& section);

}  // namespace korvant::store
