/*
 * Reads and writes the accounts table through connections taken from Db::Acquire, along with the
 * per-account sums and depreciation siblings built on it. List queries go through queryAccounts,
 * and every account row is read by scanAccount. scanAccount takes column indexes because
 * RetrieveAccountByID selects the section before the label. SQLite exceptions are caught and
 * returned as SqlError results, some of them wrapped with context. AccumulatedDepreciationAccount
 * uses RetrieveAccountByID and InsertAccount to find or create an account's sibling in its mapped
 * section.
 */
#include "store/accounts.h"

#include <fmt/format.h>

#include "store/sections.h"

namespace korvant::store {

namespace {

// Fills an account from the columns (account_id, label, section, category)
// in the order given by the indexes.
Result<Account> scanAccount(const SQLite::Statement& q, int id_col, int label_col, int section_col,
                            int category_col) {
  // Columns are read in a fixed order, and the error of the first failing read is returned.
  auto id = ColumnText(q, id_col);
  if (!id.ok()) return id.error();
  auto label = ColumnText(q, label_col);
  if (!label.ok()) return label.error();
  auto section = ColumnText(q, section_col);
  if (!section.ok()) return section.error();
  auto category = ColumnText(q, category_col);
  if (!category.ok()) return category.error();
  return Account{AccountID(*id), SectionName(*section), *label, *category};
}

Result<std::vector<Account>> queryAccounts(Db& db, const std::string& sql,
                                           const SectionName* section) {
  std::vector<Account> accounts;
  try {
    // Failures of the query, a row and the row set are all returned unchanged.
    auto conn = db.Acquire();
    SQLite::Statement q(*conn, sql);
    // A statement with a section filter takes it as its only parameter; a null section means the
    // SQL has no parameter.
    if (section != nullptr) q.bind(1, section->str());
    // No matching rows give an empty vector, not an error.
    while (q.executeStep()) {
      auto account = scanAccount(q, 0, 1, 2, 3);
      if (!account.ok()) return account.error();
      accounts.push_back(std::move(*account));
    }
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return accounts;
}

}  // namespace

Status InsertAccount(Db& db, const Account& account) {
  // One statement, so the uniqueness test and the insert cannot interleave
  // with another writer's.
  try {
    auto conn = db.Acquire();
    // A second account with the same section and label is not inserted, and the call still returns
    // Ok, so callers cannot tell the two cases apart.
    SQLite::Statement q(*conn,
                        "INSERT INTO accounts (account_id, label, section, category) "
                        "SELECT ?, ?, ?, ? "
                        "WHERE NOT EXISTS (SELECT 1 FROM accounts WHERE section = ? AND label = ?)");
    // Parameters 5 and 6 repeat the section and label for the NOT EXISTS test.
    q.bind(1, account.ID.str());
    q.bind(2, account.Label);
    q.bind(3, account.Section.str());
    q.bind(4, account.Category);
    q.bind(5, account.Section.str());
    q.bind(6, account.Label);
    q.exec();
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return Status::Ok();
}

Result<std::vector<Account>> RetrieveALLAccounts(Db& db) {
  return queryAccounts(db, "SELECT account_id, label, section, category FROM accounts", nullptr);
}

Result<std::vector<Account>> RetrieveAccountsBySection(Db& db, const SectionName& name) {
  return queryAccounts(
      db, "SELECT account_id, label, section, category FROM accounts WHERE section = ?", &name);
}

Result<Account> RetrieveAccountByID(Db& db, const AccountID& id) {
  try {
    auto conn = db.Acquire();
    SQLite::Statement q(*conn,
                        "SELECT account_id, section, label, category FROM accounts "
                        "WHERE account_id = ?");
    q.bind(1, id.str());
    // A missing row gives NoRows, which callers tell apart from other failures with IsNoRows.
    if (!q.executeStep()) return NoRows();
    // This query selects the section before the label, hence the indexes 2 and 1.
    return scanAccount(q, 0, 2, 1, 3);
  } catch (const std::exception& e) {
    return SqlError(e);
  }
}

Result<std::map<Currency, UltimoBalance>> RetrieveAccountSum(Db& db, const Account& account,
                                                             int year) {
  // Dates begin with the calendar day (YYYY-MM-DD), so comparing the first
  // ten characters counts every event of 31 December, whatever its time.
  const std::string cutoff = fmt::format("{:04d}-12-31", year);
  std::map<Currency, UltimoBalance> sums;
  try {
    auto conn = db.Acquire();
    // The statement is built in an inner try so that a prepare or bind failure gets its own
    // wrapped message; a failure of Acquire reaches the outer catch.
    std::unique_ptr<SQLite::Statement> q;
    try {
      q = std::make_unique<SQLite::Statement>(
          *conn,
          "SELECT eas.currency, SUM(eas.debit_sum), SUM(eas.credit_sum) "
          "FROM event_account_sums eas JOIN events e ON e.id = eas.event_id "
          "WHERE eas.account_id = ? AND substr(e.date, 1, 10) <= ? "
          "GROUP BY eas.currency");
      q->bind(1, account.ID.str());
      q->bind(2, cutoff);
    } catch (const std::exception& e) {
      return Error::Wrap("query account sum", SqlError(e));
    }
    try {
      while (q->executeStep()) {
        auto currency = ColumnText(*q, 0);
        if (!currency.ok()) return Error::Wrap("scan account sum row", currency.error());
        auto debit = ColumnInt64(*q, 1);
        if (!debit.ok()) return Error::Wrap("scan account sum row", debit.error());
        auto credit = ColumnInt64(*q, 2);
        if (!credit.ok()) return Error::Wrap("scan account sum row", credit.error());
        // GROUP BY gives one row per currency, so each key is set once. An account with no events
        // up to the cutoff yields an empty map.
        sums[Currency(*currency)] = UltimoBalance{*debit, *credit};
      }
    } catch (const std::exception& e) {
      return Error::Wrap("iterate account sum rows", SqlError(e));
    }
  } catch (const std::exception& e) {
    return Error::Wrap("query account sum", SqlError(e));
  }
  return sums;
}

Result<std::vector<AccountID>> FetchAllEntriesAccounts(Db& db) {
  std::vector<AccountID> ids;
  try {
    auto conn = db.Acquire();
    // Returns the distinct ids in ascending order, the order in which GetUninitializedAccounts
    // lists them.
    SQLite::Statement q(*conn, "SELECT DISTINCT account_id FROM entries ORDER BY account_id ASC");
    while (q.executeStep()) {
      auto id = ColumnText(q, 0);
      if (!id.ok()) return id.error();
      ids.emplace_back(*id);
    }
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return ids;
}

// Finds or makes the account paired with account in the section that DepMap maps its section to.
// The sibling id comes from SiblingAccountID. When an account already holds that id, the id is
// returned untouched, so repeated calls find the same account. Otherwise a new account is inserted
// under that id in the mapped section, copying the label and category of the asset account.
Result<AccountID> AccumulatedDepreciationAccount(Db& db, const AccountID& account) {
  auto section = AccountIDSection(db, account);
  if (!section.ok()) {
    return Error::Wrap("failed to resolve section by the account id", section.error());
  }
  const SectionName* dep_section = DepMap().Find(*section);
  if (dep_section == nullptr) return Error("no sibling section mapped for " + section->str());

  // Fetched before the sibling is checked, because a new sibling copies this account's label and
  // category.
  auto asset = RetrieveAccountByID(db, account);
  if (!asset.ok()) return Error::Wrap("invalid account " + account.str(), asset.error());

  auto sibling_id = SiblingAccountID(account);
  if (!sibling_id.ok()) {
    return Error::Wrap("failed to derive sibling id for " + account.str(), sibling_id.error());
  }

  auto existing = RetrieveAccountByID(db, *sibling_id);
  if (existing.ok()) return *sibling_id;
  // Only a missing row leads to creating the sibling; any other lookup error is returned wrapped.
  if (!existing.error().IsNoRows()) {
    return Error::Wrap("failed to check for existing sibling account " + sibling_id->str(),
                       existing.error());
  }
  Account sibling{*sibling_id, *dep_section, asset->Label, asset->Category};
  Status inserted = InsertAccount(db, sibling);
  if (!inserted.ok()) {
    return Error::Wrap("failed to insert sibling account " + sibling_id->str(), inserted.error());
  }
  return *sibling_id;
}

}  // namespace korvant::store
