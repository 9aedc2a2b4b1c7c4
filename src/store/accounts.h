// The account register: the accounts ledger lines may be posted to.
//
// Invariants:
//   1. account_id is unique (the primary key).
//   2. No two accounts share a section and a label: InsertAccount skips a
//      duplicate atomically (one conditional insert), so concurrent additions
//      of the same account leave one row.
//   3. The section is stored as given; callers check ValidSections first
//      where it matters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"
#include "store/db.h"
#include "store/ids.h"

namespace korvant::store {

struct Account {
  AccountID ID;
  SectionName Section;
  std::string Label;
  std::string Category;
};

// A debit/credit pair in minor units.
struct UltimoBalance {
  std::int64_t Debit = 0;
  std::int64_t Credit = 0;
  friend bool operator==(const UltimoBalance&, const UltimoBalance&) = default;
};

// Adds the account unless its section already has one with the same label
// (a skipped duplicate is success).
Status InsertAccount(Db& db, const Account& account);

Result<std::vector<Account>> RetrieveALLAccounts(Db& db);
// No such account: the no-rows error, unchanged.
Result<Account> RetrieveAccountByID(Db& db, const AccountID& id);
Result<std::vector<Account>> RetrieveAccountsBySection(Db& db, const SectionName& name);

// Debit and credit totals per currency over every event dated on or before
// 31 December of year.
Result<std::map<Currency, UltimoBalance>> RetrieveAccountSum(Db& db, const Account& account,
                                                             int year);

// The distinct accounts ledger lines use, ascending.
Result<std::vector<AccountID>> FetchAllEntriesAccounts(Db& db);

// The accumulated-depreciation account of an asset account, created in the
// register when missing.
Result<AccountID> AccumulatedDepreciationAccount(Db& db, const AccountID& account);

}  // namespace korvant::store
