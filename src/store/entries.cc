/*
 * Reads ledger lines from the entries table, checks each against the storage rules and deletes the
 * rows that fail. It also counts rows and checks that debits and credits balance per currency.
 * scanEntry turns a result row into an Entry, validateEntry checks it, and deleteEntryRow removes
 * a bad row on its own borrowed connection. The readers collect the bad ids first and delete them
 * only once the reading connection has gone back to the pool. The two count queries share
 * countRows.
 */
#include "store/entries.h"

#include <fmt/format.h>

#include <string>

#include "platform/log.h"
#include "platform/strings.h"

namespace korvant::store {

namespace {

// The trailing space lets callers append a WHERE clause directly.
constexpr const char* kEntryColumns =
    "SELECT id, event_id, account_id, debit, credit, currency FROM entries ";

// Any NULL column fails the whole row, so validateEntry never sees a NULL disguised as an empty
// string or zero.
Result<Entry> scanEntry(const SQLite::Statement& q) {
  auto id = ColumnText(q, 0);
  if (!id.ok()) return id.error();
  auto event_id = ColumnText(q, 1);
  if (!event_id.ok()) return event_id.error();
  auto account_id = ColumnText(q, 2);
  if (!account_id.ok()) return account_id.error();
  auto debit = ColumnInt64(q, 3);
  if (!debit.ok()) return debit.error();
  auto credit = ColumnInt64(q, 4);
  if (!credit.ok()) return credit.error();
  auto currency = ColumnText(q, 5);
  if (!currency.ok()) return currency.error();
  return Entry{EntryID(*id), EventID(*event_id), AccountID(*account_id), *debit, *credit,
               Currency(*currency)};
}

// Each call borrows its own connection in autocommit, so every deletion commits on its own. A
// later failure leaves the earlier deletions in place.
Status deleteEntryRow(Db& db, const std::string& id) {
  try {
    auto conn = db.Acquire();
    SQLite::Statement q(*conn, "DELETE FROM entries WHERE id = ?");
    q.bind(1, id);
    q.exec();
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return Status::Ok();
}

Result<std::int64_t> countRows(Db& db, const char* sql, const char* context) {
  try {
    auto conn = db.Acquire();
    SQLite::Statement q(*conn, sql);
    // COUNT(*) without GROUP BY always yields one row, so this branch only guards.
    if (!q.executeStep()) return Error::Wrap(context, NoRows());
    auto count = ColumnInt64(q, 0);
    if (!count.ok()) return Error::Wrap(context, count.error());
    return *count;
  } catch (const std::exception& e) {
    return Error::Wrap(context, SqlError(e));
  }
}

}  // namespace

// The checks run in this order, and the first failure decides the message.
Status validateEntry(const Entry& e) {
  if (e.ID.empty()) return Error("empty entry id");
  if (e.EventID.empty()) return Error("empty event id");
  if (e.AccountID.empty()) return Error("empty account id");
  if (e.Currency.empty()) return Error("empty currency");
  // This is true when both amounts are zero or both are non-zero. For example, debit=500 and
  // credit=0 gives false==true, which passes; debit=0 and credit=0 gives true==true, which fails.
  if ((e.Debit == 0) == (e.Credit == 0)) {
    return Error(fmt::format("debit/credit both zero or both non-zero (debit={} credit={})",
                             e.Debit, e.Credit));
  }
  // A line such as debit=-5, credit=0 passes the check above and is caught here.
  if (e.Debit < 0 || e.Credit < 0) {
    return Error(fmt::format("negative debit/credit not allowed (debit={} credit={})", e.Debit,
                             e.Credit));
  }
  return Status::Ok();
}

// Only the identifier and currency formats are checked, through each type's own Validate; the
// amounts are ignored. On success, the whole entry is logged in braces at info level.
Status Entry::Validate() const {
  if (!ID.Validate()) return Error("id is invalid");
  if (!EventID.Validate()) return Error("no event is set");
  if (!AccountID.Validate()) return Error("no account is set");
  if (!Currency.Validate()) return Error("invalid currency");
  LOG_INFO("{{{} {} {} {} {} {}}}", ID, EventID, AccountID, Debit, Credit, Currency);
  return Status::Ok();
}

Result<std::vector<Entry>> RetrieveEntriesByEvent(Db& db, const EventID& id) {
  std::vector<Entry> valid;
  std::vector<std::string> to_delete;
  try {
    // The connection lives only inside this try block, so it is back in the pool before any
    // deletion borrows one.
    auto conn = db.Acquire();
    std::unique_ptr<SQLite::Statement> q;
    try {
      q = std::make_unique<SQLite::Statement>(*conn,
                                              std::string(kEntryColumns) + "WHERE event_id = ?");
      q->bind(1, id.str());
    } catch (const std::exception& e) {
      return Error::Wrap("failed to query entries", SqlError(e));
    }
    while (q->executeStep()) {
      auto entry = scanEntry(*q);
      if (!entry.ok()) return Error::Wrap("failed to scan entry row", entry.error());
      Status check = validateEntry(*entry);
      if (check.ok()) {
        valid.push_back(std::move(*entry));
        continue;
      }
      LOG_WARN("dropping invalid entry {} (event {}): {}", GoQuote(entry->ID.str()),
               GoQuote(id.str()), check.error().message());
      // A row with an empty id cannot be deleted by id, so it is only left out of the result and
      // stays in the table.
      if (!entry->ID.empty()) to_delete.push_back(entry->ID.str());
    }
  } catch (const std::exception& e) {
    return SqlError(e);  // reading the row set failed
  }
  // The repair runs after the row set is closed, one statement per row.
  for (const auto& bad : to_delete) {
    Status deleted = deleteEntryRow(db, bad);
    if (!deleted.ok()) {
      return Error::Wrap("failed to delete invalid entry " + GoQuote(bad), deleted.error());
    }
  }
  return valid;
}

// A missing row gives a plain error, not NoRows(), so it is not recognised as the no-rows error.
Result<Entry> RetrieveEntryByID(Db& db, const EntryID& id) {
  Entry entry;
  try {
    auto conn = db.Acquire();
    SQLite::Statement q(*conn, std::string(kEntryColumns) + "WHERE id = ?");
    q.bind(1, id.str());
    if (!q.executeStep()) return Error("entry " + GoQuote(id.str()) + " not found");
    auto scanned = scanEntry(q);
    if (!scanned.ok()) return Error::Wrap("failed to scan entry row", scanned.error());
    entry = std::move(*scanned);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to scan entry row", SqlError(e));
  }
  // Validation runs after the connection is released, so deleteEntryRow can borrow one.
  Status check = validateEntry(entry);
  if (check.ok()) return entry;

  LOG_WARN("entry {} failed validation: {}", GoQuote(entry.ID.str()), check.error().message());
  Status deleted = deleteEntryRow(db, entry.ID.str());
  // Even a successful repair returns an error, so the caller never gets the invalid entry. The
  // validation error is kept as the cause.
  if (deleted.ok()) {
    return Error::WithCause("entry " + GoQuote(entry.ID.str()) + " was invalid (" +
                                check.error().message() + ") and has been deleted",
                            check.error());
  }
  return Error::WithCause("entry " + GoQuote(id.str()) + " is invalid (" +
                              check.error().message() +
                              ") and could not be deleted: " + deleted.error().message(),
                          check.error());
}

Result<std::int64_t> RetrieveEntryCount(Db& db) {
  return countRows(db, "SELECT COUNT(*) FROM entries", "count entries");
}

Result<std::int64_t> RetrieveEventCount(Db& db) {
  return countRows(db, "SELECT COUNT(*) FROM events", "count events");
}

// This stops at the first currency whose sums differ and returns false. An empty table produces no
// groups and so yields true.
Result<bool> BalancedEntries(Db& db) {
  try {
    auto conn = db.Acquire();
    std::unique_ptr<SQLite::Statement> q;
    try {
      q = std::make_unique<SQLite::Statement>(
          *conn, "SELECT currency, SUM(debit), SUM(credit) FROM entries GROUP BY currency");
    } catch (const std::exception& e) {
      return Error::Wrap("query entry sums", SqlError(e));
    }
    try {
      while (q->executeStep()) {
        auto debit = ColumnInt64(*q, 1);
        if (!debit.ok()) return Error::Wrap("scan entry sum row", debit.error());
        auto credit = ColumnInt64(*q, 2);
        if (!credit.ok()) return Error::Wrap("scan entry sum row", credit.error());
        if (*debit != *credit) return false;
      }
    } catch (const std::exception& e) {
      return Error::Wrap("iterate entry sum rows", SqlError(e));
    }
  } catch (const std::exception& e) {
    return Error::Wrap("query entry sums", SqlError(e));
  }
  return true;
}

}  // namespace korvant::store
