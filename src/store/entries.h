// Ledger lines (the projected entries table) and their reads.
//
// Invariants of a stored entry (the table's CHECK plus the read-side check):
//   1. Exactly one of Debit and Credit is non-zero.
//   2. Neither is negative.
//   3. Identifier, event, account and currency are not empty.
// Reads return only lines that hold these rules and delete the rows that do
// not, so a broken row is repaired the first time it is read. Lines inside
// event-log records are changes, not stored lines, and are not bound by 1-2.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/error.h"
#include "store/db.h"
#include "store/ids.h"

namespace korvant::store {

struct Entry {
  store::EntryID ID;
  store::EventID EventID;
  store::AccountID AccountID;
  std::int64_t Debit = 0;   // minor units
  std::int64_t Credit = 0;  // minor units
  store::Currency Currency;

  // The identifier and currency formats (amounts are not looked at); a valid
  // entry is written to the log.
  Status Validate() const;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The storage rules 1-3 above, first failure first.
Status validateEntry(const Entry& e);

// The valid lines of an event; invalid rows are logged and deleted.
Result<std::vector<Entry>> RetrieveEntriesByEvent(Db& db, const EventID& id);
// One valid line; an invalid row is deleted and reported as the error.
Result<Entry> RetrieveEntryByID(Db& db, const EntryID& id);

Result<std::int64_t> RetrieveEntryCount(Db& db);
Result<std::int64_t> RetrieveEventCount(Db& db);

// Whether debits equal credits in every currency (true for an empty ledger).
Result<bool> BalancedEntries(Db& db);

}  // namespace korvant::store
